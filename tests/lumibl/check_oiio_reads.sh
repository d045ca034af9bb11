#!/usr/bin/env bash
# Every OpenEXR and PNG file a bake with chains writes is read by
# OpenImageIO's oiiotool (an independent reader), with the size and channel
# count our own reader gives. Skips (77) without oiiotool.
set -euo pipefail
exe=$1
probe=$2
work=$3
if ! command -v oiiotool >/dev/null; then
  echo "skipped: oiiotool (Debian openimageio-tools) is not installed"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
"$exe" -q bake "$probe" -o "$work/out" --chain filament --chain gltf --chain-size 64
checked=0
for f in "$work"/out/*.exr "$work"/out/*.png; do
  info=$(oiiotool --info "$f" 2>&1) || {
    echo "oiiotool cannot read $f: $info" >&2
    exit 1
  }
  # "NAME : W x H, C channel, TYPE FORMAT"
  theirs=$(sed -n 's/.*: *\([0-9]*\) x *\([0-9]*\), \([0-9]*\) channel.*/\1 x \2 \3/p' <<<"$info")
  ours=$("$exe" info "$f" | sed -n 's/^size: *\([0-9]*\) x \([0-9]*\).*/\1 x \2 3/p')
  if [[ -z "$theirs" || "$theirs" != "$ours" ]]; then
    echo "$f: oiiotool reads '$theirs', lumibl '$ours'" >&2
    echo "$info" >&2
    exit 1
  fi
  checked=$((checked + 1))
done
if ((checked < 4)); then
  echo "only $checked files were checked" >&2
  exit 1
fi
rm -rf "$work"
echo "oiiotool reads all $checked OpenEXR and PNG files of the bake as lumibl does"
