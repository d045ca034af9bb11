#!/usr/bin/env bash
# Builds the two host examples with pkg-config instead of CMake, with the
# lines the README gives (the flags carry the libraries' run paths):
#   PKG_CONFIG_PATH=<prefix>/lib/pkgconfig examples/host/build-with-pkg-config.sh [OUT_DIR]
# writes OUT_DIR/host_example (the core, lumImage) and OUT_DIR/bake_probe (the
# file and bake layer, lumImage-bake).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-.}
mkdir -p -- "$out"
# shellcheck disable=SC2046
c++ -O2 "$here/main.cpp" -o "$out/host_example" $(pkg-config --cflags --libs lumImage)
# shellcheck disable=SC2046
c++ -O2 "$here/bake_probe.cpp" -o "$out/bake_probe" $(pkg-config --cflags --libs lumImage-bake)
echo "$out/host_example"
echo "$out/bake_probe"
