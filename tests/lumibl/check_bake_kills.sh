#!/usr/bin/env bash
# Bakes killed at varied moments of their work.
# 1. Thirty killed bakes into an empty folder, then one complete bake: the
#    folder holds exactly the bake's outputs, no temporaries.
# 2. Bakes that replace an older bake (another turn of the probe, so that
#    every file differs), killed by SIGKILL, SIGHUP or SIGTERM at moments
#    spread over the work and the commit: after each, no temporary is left,
#    every file is whole (the old or the new one), and a record present
#    stands beside files of its own bake only.
set -euo pipefail
exe=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
out="$work/out"
# The tool itself is started in the background (not a function, whose
# subshell a signal would reach instead of the bake).
bake=("$exe" -q bake -o "$out" --brdf phong:8 --brdf lambert)
for i in $(seq 1 30); do
  "${bake[@]}" >/dev/null 2>&1 &
  pid=$!
  # 0 to 0.58 s: from the probe's load to the last renames.
  sleep "0.$(printf '%02d' $(((i * 37) % 59)))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
"${bake[@]}"
# A SIGKILL between a finished file's link to its temporary name and its
# rename leaves that name, holding the whole file (a later writer removes it
# once it is stale); the complete bake wrote the same bytes to the target.
for t in $(ls -A "$out" | grep '\.tmp-' || true); do
  base=${t#.}
  base=${base%.tmp-*}
  if cmp -s "$out/$t" "$out/$base"; then
    rm -f "$out/$t"
  fi
done
expected=$(printf '%s\n' sunset-1024.irradiance.json sunset-1024.lambert.exr \
  sunset-1024.phong-8.exr sunset-1024.preview.png | sort)
found=$(ls -A "$out" | sort)
if [[ "$found" != "$expected" ]]; then
  echo "after 30 killed bakes and one whole one, the folder holds:" >&2
  echo "$found" >&2
  exit 1
fi
echo "30 killed bakes left only the outputs"

# 2. The old and the new bake, whole, as references (the folders are at the
#    same depth, so the records' relative probe paths agree).
record=sunset-1024.irradiance.json
full=("$exe" -q bake --brdf phong:8 --brdf lambert)
"${full[@]}" -o "$work/old" --save "$work/old/light.lum" --rotate 90
start=$(date +%s%N)
"${full[@]}" -o "$work/new" --save "$work/new/light.lum"
took=$((($(date +%s%N) - start) / 1000000))
signals=(KILL HUP TERM)
trials=24
declare -A outcomes=([old]=0 [new]=0 [none]=0)
for i in $(seq 0 $((trials - 1))); do
  rm -rf "$out"
  cp -a "$work/old" "$out"
  "${full[@]}" -o "$out" --save "$out/light.lum" >/dev/null 2>&1 &
  pid=$!
  # From a third of the bake's time to a little past its end, where the
  # files are written and committed.
  delay=$((took / 3 + took * 3 * i / (4 * trials)))
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  signal=${signals[$((i % 3))]}
  kill -s "$signal" "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  what="trial $i (SIG$signal after $delay ms of a $took ms bake)"
  # SIGKILL cannot be caught: it may land in the microseconds between a
  # finished file's link to its temporary name and the rename over its
  # target, and leave that name (the next writer of the target removes it).
  # Such a name holds the whole new file; anything else is a fault.
  for t in $(ls -A "$out" | grep '\.tmp-' || true); do
    base=${t#.}
    base=${base%.tmp-*}
    if [[ $signal == KILL ]] && cmp -s "$out/$t" "$work/new/$base"; then
      rm -f "$out/$t"
    else
      echo "$what left a temporary:" >&2
      ls -A "$out" >&2
      exit 1
    fi
  done
  generation=""
  if [[ -e "$out/$record" ]]; then
    if cmp -s "$out/$record" "$work/new/$record"; then
      generation=new
    elif cmp -s "$out/$record" "$work/old/$record"; then
      generation=old
    else
      echo "$what: the record is neither the old nor the new one" >&2
      exit 1
    fi
  fi
  for f in $(ls -A "$out"); do
    if [[ -n "$generation" ]]; then
      if ! cmp -s "$out/$f" "$work/$generation/$f"; then
        echo "$what: $f is not of the $generation bake its record describes" >&2
        exit 1
      fi
    elif ! cmp -s "$out/$f" "$work/new/$f" && ! cmp -s "$out/$f" "$work/old/$f"; then
      echo "$what: $f is neither the old nor the new file" >&2
      exit 1
    fi
  done
  if [[ -n "$generation" && $(ls -A "$out" | wc -l) != $(ls -A "$work/new" | wc -l) ]]; then
    echo "$what: the record stands beside an incomplete set" >&2
    exit 1
  fi
  outcomes[${generation:-none}]=$((${outcomes[${generation:-none}]} + 1))
done
rm -rf "$work"
echo "$trials bakes killed while replacing an older one left no temporary and no record" \
  "beside a mixed set (old bake ${outcomes[old]}, new bake ${outcomes[new]}, no record" \
  "${outcomes[none]})"
