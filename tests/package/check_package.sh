#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a small
# host program against it, once with the README's CMake lines and once with
# its pkg-config line. Neither build is given a library path to run with, nor
# the program a rotation table: the package must carry both. The core stays
# free of OpenEXR: the host's builds read none of its headers, and neither the
# core library nor the host needs its libraries; the bake layer's library
# (when BAKE is ON) is the one that does.
set -euo pipefail
build_dir=$1
consumer_dir=$2
work=$3
bake=${4:-OFF}
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
unset LD_LIBRARY_PATH

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

echo "== find_package"
cmake -S "$consumer_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

# OpenEXR's headers (in OpenEXR/ and Imath/ folders) and libraries (OpenEXR,
# OpenEXRCore, Iex, IlmThread, Imath), which this machine has for the bake
# layer.
exr_headers='/(OpenEXR|Imath)/'
exr_libraries='lib(OpenEXR|OpenEXRCore|Iex|IlmThread|Imath)[-.0-9_]*\.so'
deps="$work/cmake-build/CMakeFiles/consumer.dir/main.cpp.o.d"
test -f "$deps" || { echo "no dependency file of the consumer's build: $deps"; exit 1; }
if grep -Eq "$exr_headers" "$deps"; then
  echo "a host of the core alone reads OpenEXR headers:"
  grep -Eo "[^ ]*${exr_headers}[^ ]*" "$deps"
  exit 1
fi

echo "== libraries"
core=$(find "$prefix" -name liblumImage.so | head -n 1)
test -n "$core" || { echo "no liblumImage.so in $prefix"; exit 1; }
if readelf -d "$core" | grep NEEDED | grep -Eq "$exr_libraries"; then
  echo "the core library needs OpenEXR:"
  readelf -d "$core" | grep NEEDED
  exit 1
fi
# Everything the host loads, libraries of libraries too.
if ldd "$work/cmake-build/consumer" | grep -Eq "$exr_libraries|liblumImageBake"; then
  echo "a host of the core alone loads OpenEXR or the bake layer:"
  ldd "$work/cmake-build/consumer"
  exit 1
fi
if [[ $bake == ON ]]; then
  bakelib="$(dirname "$core")/liblumImageBake.so"
  test -f "$bakelib" || { echo "the bake layer is not installed: $bakelib"; exit 1; }
  if ! readelf -d "$bakelib" | grep NEEDED | grep -Eq "$exr_libraries"; then
    echo "liblumImageBake.so needs no OpenEXR library (where are its readers?):"
    readelf -d "$bakelib" | grep NEEDED
    exit 1
  fi
fi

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
# shellcheck disable=SC2046
if c++ -M host.cpp $(pkg-config --cflags lumImage) | grep -Eq "$exr_headers"; then
  echo "the core's pkg-config flags lead to OpenEXR headers"
  exit 1
fi

# The Python module, when the build has it: imported from the installed site
# folder alone, it bakes a probe and returns what the installed lumibl wrote.
module=$(find "$prefix" -name 'lumimage*.so' | head -n 1)
if [[ -n "$module" ]]; then
  echo "== python"
  site=$(dirname "$module")
  "$prefix/bin/lumibl" -q bake -o "$work/tool" --brdf phong:32 --no-preview
  PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$work" "$prefix" <<'PY'
import json, os, sys
import numpy as np
import lumimage
work, prefix = sys.argv[1:]
assert os.path.dirname(lumimage.__file__).startswith(prefix), lumimage.__file__
probe = os.path.join(prefix, "share", "lumImage", "probes", "sunset-1024.exr")
document = lumimage.bake(probe, os.path.join(work, "py"), brdfs=["phong:32"], preview=False)
with open(os.path.join(work, "tool", "sunset-1024.irradiance.json")) as f:
    record = json.load(f)
assert document["irradiance"]["matrices"] == record["irradiance"]["matrices"]
lighting = lumimage.Lighting(probe)
tool_map = lumimage.load_probe(os.path.join(work, "tool", "sunset-1024.phong-32.exr"))
assert np.array_equal(lighting.specular("phong:32"), tool_map)
coefficients = record["irradiance"]["coefficients"]
expected = np.array([coefficients[c] for c in ("red", "green", "blue")]).T
assert np.array_equal(lighting.sh9(), expected), (lighting.sh9(), expected)
print("python module ok:", lumimage.__file__)
PY
fi
echo "package ok"
