#!/usr/bin/env bash
# Builds the host example with pkg-config instead of CMake:
#   PKG_CONFIG_PATH=<prefix>/lib/pkgconfig examples/host/build-with-pkg-config.sh OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-host_example}
prefix=$(pkg-config --variable=prefix lumImage)
libdir=$(pkg-config --variable=libdir lumImage)
# shellcheck disable=SC2046
c++ -O2 "$here/main.cpp" -o "$out" $(pkg-config --cflags --libs lumImage) \
  -Wl,-rpath,"$libdir" \
  -DLUMIMAGE_ROTATION_TABLE="\"$prefix/share/lumImage/rotations.txt\""
echo "$out"
