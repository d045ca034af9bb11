#!/usr/bin/env bash
# Probes per second of one batch bake (lumibl bake DIR --jobs N) against the
# same probes baked by one lumibl process each, one after another, both with
# the default thread count; then checks that both wrote the same bytes.
#
#   bash bench/batch_bake.sh [LUMIBL] [PROBES] [JOBS...]
#
# LUMIBL: the tool (default build/tools/lumibl/lumibl); PROBES: how many
# distinct 1024 x 512 probes to make from data/probes/ (default 64); JOBS: the
# --jobs values to time (default: the tool's default, then 1 2 4 8). The
# probes are made in a temporary folder, removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lumibl=${1:-$root/build/tools/lumibl/lumibl}
count=${2:-64}
shift $(($# > 2 ? 2 : $#))
jobs_list=("$@")
[[ ${#jobs_list[@]} -gt 0 ]] || jobs_list=(default 1 2 4 8)
[[ -x $lumibl ]] || { echo "no lumibl at $lumibl (build it, or name it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumibl-batch-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/probes" "$work/tmp"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Distinct probes: each source probe as it is, as halves, and through other
# sizes and layouts and back to a 1024 x 512 panorama (each round trip
# filters the light differently).
variants=("" "half")
for size in 480 768 1200 1536; do
  for layout in latlong cross sphere; do
    variants+=("$layout:$size")
  done
done
made=0
for v in "${variants[@]}"; do
  for src in "$root"/data/probes/*.exr; do
    [[ $made -lt $count ]] || break 2
    name=$(basename "$src" .exr)-$(printf %02d "$made")
    out="$work/probes/$name.exr"
    case $v in
      "") cp "$src" "$out" ;;
      half) "$lumibl" -q convert "$src" "$out" --half ;;
      *)
        layout=${v%:*}
        size=${v#*:}
        mid="$work/tmp/mid.exr"
        "$lumibl" -q convert "$src" "$mid" --layout "$layout" --size "$size"
        "$lumibl" -q convert "$mid" "$out" --layout latlong --size 1024
        ;;
    esac
    made=$((made + 1))
  done
done
echo "probes: $made of 1024 x 512 in $work/probes; nproc: $(nproc)"

# Warm the rotation table's page cache, so that neither side pays the disk.
"$lumibl" -q bake "$work/probes/$(ls "$work/probes" | head -n 1)" -o "$work/warm" >/dev/null

start=$(now)
for p in "$work"/probes/*.exr; do
  name=$(basename "$p" .exr)
  "$lumibl" -q bake "$p" -o "$work/single/$name"
done
end=$(now)
single=$(elapsed "$start" "$end")
awk -v s="$single" -v n="$made" \
  'BEGIN { printf "separate processes: %.3f s, %.2f probes/s\n", s, n / s }'

status=0
for jobs in "${jobs_list[@]}"; do
  args=()
  [[ $jobs == default ]] || args=(--jobs "$jobs")
  rm -rf "$work/batch"
  start=$(now)
  "$lumibl" -q bake "$work/probes" -o "$work/batch" "${args[@]}"
  end=$(now)
  batch=$(elapsed "$start" "$end")
  # Every file of the separate bakes, byte for byte.
  files=0
  differ=0
  for f in "$work"/single/*/*; do
    rel=${f#"$work"/single/}
    files=$((files + 1))
    cmp -s "$f" "$work/batch/$rel" || { differ=$((differ + 1)); echo "differs: $rel" >&2; }
  done
  extra=$(find "$work/batch" -type f | wc -l)
  [[ $extra -eq $files && $differ -eq 0 ]] || status=1
  awk -v s="$single" -v b="$batch" -v n="$made" -v j="$jobs" -v f="$files" -v d="$differ" \
    'BEGIN { printf "batch --jobs %-7s: %.3f s, %.2f probes/s, %.2fx faster; %d files, %d differ\n",
             j, b, n / b, s / b, f, d }'
done
exit $status
