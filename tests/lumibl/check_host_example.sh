#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the hosts of
# examples/host against it: with the example's CMake project and its
# pkg-config script, and the bake host also with the README's lines for the
# bake component as written there. Each build runs with neither a library path
# nor a rotation table: the package carries both. Every build of bake_probe
# bakes PROBE, and its files must be, byte for byte, those the installed
# `lumibl bake PROBE` writes.
#   check_host_example.sh BUILD_DIR EXAMPLE_DIR WORK PROBE README
set -euo pipefail
build_dir=$1
example_dir=$2
work=$3
probe=$4
readme=$5
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
unset LD_LIBRARY_PATH

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
test -f "$prefix/share/lumImage/rotations.txt"
pcdir=$(dirname "$(find "$prefix" -name lumImage-bake.pc | head -n 1)")

echo "== find_package"
cmake -S "$example_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/host_example" "$work/lighting-cmake.lum"

echo "== pkg-config"
PKG_CONFIG_PATH="$pcdir" bash "$example_dir/build-with-pkg-config.sh" "$work/pc-build" >/dev/null
"$work/pc-build/host_example"

# The README's lines for the bake component, taken from the README itself: the
# CMake block that finds the component, around the bake host as my_host, and
# the pkg-config line, which must read as below.
echo "== the README's lines"
mkdir -p "$work/readme-cmake" "$work/readme-pc"
cp "$example_dir/bake_probe.cpp" "$work/readme-cmake/host.cpp"
cp "$example_dir/bake_probe.cpp" "$work/readme-pc/host.cpp"
readme_cmake=$(awk '/^```cmake$/ { block = ""; inside = 1; next }
                    /^```$/ && inside { if (block ~ /COMPONENTS bake/) printf "%s", block; inside = 0; next }
                    inside { block = block $0 "\n" }' "$readme")
if [[ -z $readme_cmake ]]; then
  echo "$readme: no CMake block with find_package(... COMPONENTS bake)"
  exit 1
fi
{
  echo "cmake_minimum_required(VERSION 3.16)"
  echo "project(readme_host LANGUAGES CXX)"
  echo "add_executable(my_host host.cpp)"
  echo "$readme_cmake"
} >"$work/readme-cmake/CMakeLists.txt"
cmake -S "$work/readme-cmake" -B "$work/readme-cmake/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/readme-cmake/build" >/dev/null
# shellcheck disable=SC2016 # the line as text, expanded below as written
readme_pc='c++ host.cpp $(pkg-config --cflags --libs lumImage-bake)'
if ! grep -qxF -- "$readme_pc" "$readme"; then
  echo "$readme: no line '$readme_pc'"
  exit 1
fi
# The README's line, as written.
(
  cd "$work/readme-pc"
  export PKG_CONFIG_PATH="$pcdir"
  # shellcheck disable=SC2046
  c++ host.cpp $(pkg-config --cflags --libs lumImage-bake)
)

echo "== bake_probe against lumibl bake"
# Sibling folders of one parent: the record names the probe relative to its
# own folder and each map by its file name alone, so all of it, the record
# included, is the same bytes in each.
out="$work/out"
"$prefix/bin/lumibl" --quiet bake "$probe" -o "$out/lumibl"
hosts=("cmake=$work/cmake-build/bake_probe" "pc=$work/pc-build/bake_probe"
       "readme-cmake=$work/readme-cmake/build/my_host" "readme-pc=$work/readme-pc/a.out")
test -n "$(ls -A "$out/lumibl")"
for entry in "${hosts[@]}"; do
  name=${entry%%=*}
  "${entry#*=}" "$probe" "$out/$name" >"$work/$name.log" 2>&1 || {
    cat "$work/$name.log"
    exit 1
  }
  if ! diff <(ls "$out/lumibl") <(ls "$out/$name"); then
    echo "$name wrote other files than lumibl bake (< lumibl, > $name)"
    exit 1
  fi
  for file in "$out/lumibl"/*; do
    cmp -- "$file" "$out/$name/${file##*/}" || {
      echo "$name: ${file##*/} differs from lumibl bake's"
      exit 1
    }
  done
  files=("$out/$name"/*)
  echo "$name: ${#files[@]} files, each the same bytes as lumibl bake's"
done

echo "== installed tool"
"$prefix/bin/lumibl" --quiet bake -o "$work/baked" --brdf lambert --no-preview
test -f "$work/baked/sunset-1024.lambert.exr"
test -f "$work/baked/sunset-1024.irradiance.json"
echo "host example ok"
