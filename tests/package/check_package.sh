#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a small
# host program against it, once through find_package and once through
# pkg-config.
set -euo pipefail
build_dir=$1
consumer_dir=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

cmake -S "$consumer_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$work/cmake-build/consumer"

libdir=$(dirname "$(find "$prefix" -name lumImage.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs lumImage)
# shellcheck disable=SC2086
c++ "$consumer_dir/main.cpp" -o "$work/consumer-pc" $flags
LD_LIBRARY_PATH="$prefix/lib" "$work/consumer-pc"
echo "package ok"
