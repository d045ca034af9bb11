#!/usr/bin/env bash
# The peak memory (resident set, /usr/bin/time -v) of bakes of large valid
# probes against what they must keep within: the decoded probe (12 bytes a
# pixel) plus 200 MB, whatever the layout, and an 8192 x 8192 sphere map under
# 1.1 GB; then a batch of eight such sphere maps with --jobs 8 against the
# memory the machine has available.
#
#   bash bench/memory_bake.sh [LUMIBL]
#
# The probes are mostly constant skies with one small bright lamp, written as
# PFM and converted to half-float OpenEXR (a few hundred KB each), in a
# temporary folder removed at the end. Exits 1 when a limit is passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lumibl=${1:-$root/build/tools/lumibl/lumibl}
[[ -x $lumibl ]] || { echo "no lumibl at $lumibl (build it, or name it)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (GNU time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lumibl-memory-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A W x H PFM (bottom row first) of a constant sky, a 3 x 3 lamp at (W/3, 7H/10).
make_pfm() {
  python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
sky = struct.pack('<3f', 0.5, 0.45, 0.4)
row = sky * w
lamp = struct.pack('<3f', 2000.0, 1900.0, 1800.0) * 3
with open(out, 'wb') as f:
    f.write(b"PF\n%d %d\n-1.0\n" % (w, h))
    for y in range(h):
        if abs(y - h * 7 // 10) <= 1:
            x = w // 3 - 1
            f.write(row[:12 * x] + lamp + row[12 * (x + 3):])
        else:
            f.write(row)
PY
}

make_probe() { # NAME W H
  make_pfm "$2" "$3" "$work/$1.pfm"
  "$lumibl" -q convert "$work/$1.pfm" "$work/$1.exr" --half
  rm -f "$work/$1.pfm"
}

peak_mb() { # peak resident MB of a command
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || { cat "$work/time.txt" >&2; return 1; }
  awk '/Maximum resident set size/ { printf "%d", $NF / 1024 }' "$work/time.txt"
}

status=0
check() { # LABEL PEAK LIMIT
  local verdict=ok
  (($2 <= $3)) || { verdict=OVER; status=1; }
  printf "%-44s %6d MB  (limit %6d MB)  %s\n" "$1" "$2" "$3" "$verdict"
}

make_probe sphere 8192 8192
make_probe latlong 8192 4096
make_probe cross 6144 8192
make_probe hcross 8192 6144
ls -l "$work"/*.exr | awk '{ printf "probe %s: %d KB on disk\n", $NF, $5 / 1024 }'
for p in sphere latlong cross hcross; do
  size=$("$lumibl" info "$work/$p.exr" | awk '/^size:/ { print $2 * $4 }')
  limit=$((size * 12 / 1048576 + 200))
  for opts in "" "--check --up +Y"; do
    # shellcheck disable=SC2086
    mb=$(peak_mb "$lumibl" -q bake "$work/$p.exr" -o "$work/out-$p" $opts)
    check "bake $p $opts" "$mb" "$limit"
  done
done
mb=$(peak_mb "$lumibl" -q bake "$work/sphere.exr" -o "$work/out-sphere")
check "bake 8192 x 8192 sphere map (1.1 GB)" "$mb" 1126

mkdir -p "$work/eight"
for i in 1 2 3 4 5 6 7 8; do cp "$work/sphere.exr" "$work/eight/sphere$i.exr"; done
available=$(awk '/^MemAvailable:/ { printf "%d", $2 / 1024 }' /proc/meminfo)
mb=$(peak_mb "$lumibl" -q bake "$work/eight" -o "$work/out-eight" --jobs 8)
check "batch of 8 sphere maps, --jobs 8" "$mb" "$available"
exit $status
