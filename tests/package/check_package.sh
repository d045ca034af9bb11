#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a small
# host program against it, once with the README's CMake lines and once with
# its pkg-config line. Neither build is given a library path to run with, nor
# the program a rotation table: the package must carry both.
set -euo pipefail
build_dir=$1
consumer_dir=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
unset LD_LIBRARY_PATH

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

echo "== find_package"
cmake -S "$consumer_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

echo "== pkg-config"
pcdir=$(dirname "$(find "$prefix" -name lumImage.pc | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
table=$(pkg-config --variable=rotationtable lumImage)
test -f "$table" || { echo "rotationtable names no file: $table"; exit 1; }
if pkg-config --cflags lumImage | grep -q -- '-std='; then
  echo "the package forces a language standard on the host"
  exit 1
fi
# The README's line, as written.
cd "$work"
cp "$consumer_dir/main.cpp" host.cpp
# shellcheck disable=SC2046
c++ host.cpp $(pkg-config --cflags --libs lumImage)
./a.out
echo "package ok"
