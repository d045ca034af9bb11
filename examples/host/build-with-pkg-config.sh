#!/usr/bin/env bash
# Builds the host example with pkg-config instead of CMake, with the line the
# README gives (the flags carry the library's run path):
#   PKG_CONFIG_PATH=<prefix>/lib/pkgconfig examples/host/build-with-pkg-config.sh OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-host_example}
# shellcheck disable=SC2046
c++ -O2 "$here/main.cpp" -o "$out" $(pkg-config --cflags --libs lumImage)
echo "$out"
