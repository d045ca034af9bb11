#!/usr/bin/env bash
# Thirty bakes killed at varied moments of their work, then one complete
# bake: the output folder holds exactly the bake's outputs, no temporaries.
set -euo pipefail
exe=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
out="$work/out"
bake() {
  "$exe" -q bake -o "$out" --brdf phong:8 --brdf lambert "$@"
}
for i in $(seq 1 30); do
  bake >/dev/null 2>&1 &
  pid=$!
  # 0 to 0.58 s: from the probe's load to the last renames.
  sleep "0.$(printf '%02d' $(((i * 37) % 59)))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
bake
expected=$(printf '%s\n' sunset-1024.irradiance.json sunset-1024.lambert.exr \
  sunset-1024.phong-8.exr sunset-1024.preview.png | sort)
found=$(ls -A "$out" | sort)
if [[ "$found" != "$expected" ]]; then
  echo "after 30 killed bakes and one whole one, the folder holds:" >&2
  echo "$found" >&2
  exit 1
fi
rm -rf "$work"
echo "30 killed bakes left only the outputs"
