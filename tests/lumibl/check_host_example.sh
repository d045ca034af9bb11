#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds examples/host against
# it twice, with find_package and with pkg-config, running each build with
# neither a library path nor a rotation table: the package carries both.
set -euo pipefail
build_dir=$1
example_dir=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
unset LD_LIBRARY_PATH

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
test -f "$prefix/share/lumImage/rotations.txt"

echo "== find_package"
cmake -S "$example_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/host_example" "$work/lighting-cmake.lum"

echo "== pkg-config"
pcdir=$(dirname "$(find "$prefix" -name lumImage.pc | head -n 1)")
PKG_CONFIG_PATH="$pcdir" bash "$example_dir/build-with-pkg-config.sh" "$work/pc-build" >/dev/null
"$work/pc-build/host_example"

echo "== installed tool"
"$prefix/bin/lumibl" --quiet bake -o "$work/baked" --brdf lambert --no-preview
test -f "$work/baked/sunset-1024.lambert.exr"
test -f "$work/baked/sunset-1024.irradiance.json"
echo "host example ok"
