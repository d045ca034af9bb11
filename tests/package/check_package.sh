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
