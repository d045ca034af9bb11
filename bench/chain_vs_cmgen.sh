#!/usr/bin/env bash
# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# Times a whole bake of a prefiltered chain against cmgen (Filament's tool,
# Debian package libfilament-tools) making the same chain from the same
# probe: fresh processes pinned to the same cores, in pairs (ours, then
# cmgen, RUNS times after one warm-up pair), wall and CPU seconds and peak
# memory from GNU time, and the ratio pair by pair.
#
#   bench/chain_vs_cmgen.sh LUMIBL PROBE [RUNS] [CPUS] [SIZE]
#
#   ours:   lumibl bake PROBE --chain S --chain-size SIZE --no-preview --threads N
#           for S = filament and gltf
#   cmgen:  cmgen --format=ktx --size=SIZE --ibl-ld=DIR PROBE
#
# RUNS defaults to 5, CPUS (a taskset list) to 0-7 and N is the number of
# cores in it, SIZE to 256. cmgen 1.9.25 cannot read DWA-compressed OpenEXR,
# so both tools read the same copy of the probe, written by `lumibl convert`
# (float pixels, ZIP). Without --chain in the lumibl given, cmgen alone is
# timed. The outputs go to a temporary folder that is removed at the end.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 LUMIBL PROBE [RUNS] [CPUS] [SIZE]" >&2
    exit 2
fi
lumibl=$1
probe=$2
runs=${3:-5}
cpus=${4:-0-7}
size=${5:-256}

command -v cmgen >/dev/null || { echo "cmgen not found: apt-get install libfilament-tools" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time not found: apt-get install time" >&2; exit 2; }

# The number of cores in the taskset list, for --threads.
threads=$(taskset -c "$cpus" nproc)

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

copy="$work/probe.exr"
"$lumibl" -q convert -- "$probe" "$copy"

# One run of a command: "wall user sys peakKiB" on stdout.
run() {
    local out="$work/time.txt"
    /usr/bin/time -o "$out" -f '%e %U %S %M' taskset -c "$cpus" "$@" >/dev/null 2>&1
    cat -- "$out"
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

cmgen_cmd=(cmgen --format=ktx --size="$size" --ibl-ld="$work/cmgen" "$copy")

has_chain=0
if "$lumibl" bake --help 2>/dev/null | grep -q -- '--chain'; then
    has_chain=1
fi

echo "probe $probe ($("$lumibl" info -- "$probe" 2>/dev/null | sed -n 's/^size: *//p' || true))"
echo "cores $cpus ($threads), $runs pairs after one warm-up, size $size"

if [ "$has_chain" = 0 ]; then
    echo "this lumibl has no --chain: cmgen alone"
    run "${cmgen_cmd[@]}" >/dev/null
    : >"$work/cmgen.txt"
    for _ in $(seq "$runs"); do
        run "${cmgen_cmd[@]}" >>"$work/cmgen.txt"
    done
    printf 'cmgen: wall %s s, user %s s, sys %s s, peak %s MiB (medians)\n' \
        "$(cut -d' ' -f1 "$work/cmgen.txt" | median)" "$(cut -d' ' -f2 "$work/cmgen.txt" | median)" \
        "$(cut -d' ' -f3 "$work/cmgen.txt" | median)" \
        "$(awk '{ print $4 / 1024 }' "$work/cmgen.txt" | median)"
    exit 0
fi

for schedule in filament gltf; do
    ours_cmd=("$lumibl" -q bake "$copy" --chain "$schedule" --chain-size "$size" --no-preview
        --threads "$threads" -o "$work/ours")
    run "${ours_cmd[@]}" >/dev/null
    run "${cmgen_cmd[@]}" >/dev/null
    : >"$work/pairs.txt"
    for _ in $(seq "$runs"); do
        a=$(run "${ours_cmd[@]}")
        b=$(run "${cmgen_cmd[@]}")
        echo "$a $b" >>"$work/pairs.txt"
    done
    echo "--- $schedule chain vs cmgen (wall s, user s, sys s, peak KiB; ours then cmgen)"
    cat -- "$work/pairs.txt"
    printf '%s: ours wall %s s (peak %s MiB), cmgen wall %s s (peak %s MiB), cmgen / ours %s (median of pairs)\n' \
        "$schedule" "$(cut -d' ' -f1 "$work/pairs.txt" | median)" \
        "$(awk '{ print $4 / 1024 }' "$work/pairs.txt" | median)" \
        "$(cut -d' ' -f5 "$work/pairs.txt" | median)" \
        "$(awk '{ print $8 / 1024 }' "$work/pairs.txt" | median)" \
        "$(awk '{ print $5 / $1 }' "$work/pairs.txt" | median)"
done
