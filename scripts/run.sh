#!/usr/bin/env bash
# Fresh machine to baked lighting: installs what is missing, builds, and bakes
# the bundled default probe into ./out/ (irradiance JSON, specular maps,
# preview). The build's own output goes to BUILD/build.log, shown whole only
# when the build fails; what is printed is the bake: the files it wrote, and
# where they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${LUMIMAGE_BUILD_DIR:-build}
mkdir -p "$build_dir"
log=$build_dir/build.log
echo "lumImage: building in $build_dir/ (log: $log)"
if ! scripts/build.sh -DLUMIMAGE_BUILD_TESTS=OFF -DLUMIMAGE_BUILD_BENCH=OFF >"$log" 2>&1; then
  cat "$log" >&2
  echo "lumImage: the build failed (the log above is $log)" >&2
  exit 1
fi
lumibl=$build_dir/tools/lumibl/lumibl
# The bake's lines (the probe, then "wrote PATH" per file) as it prints them,
# kept to name the folder at the end.
lines=$("$lumibl" bake -o out "$@")
printf '%s\n' "$lines"
written=$(printf '%s\n' "$lines" | grep -c '^wrote ' || true)
folder=$(printf '%s\n' "$lines" | sed -n 's/^wrote \(.*\)\/[^/]*$/\1/p' | head -n 1)
if [[ $written -gt 0 ]]; then
  echo "lumImage: baked $written files into $(cd "$folder" && pwd)/ with $lumibl" \
       "(docs/lumibl.md tells its options)"
fi
