#!/usr/bin/env bash
# Fresh machine to baked lighting: installs what is missing, builds, and bakes
# the bundled default probe into ./out/ (irradiance JSON, specular maps,
# preview), printing the files it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DLUMIMAGE_BUILD_TESTS=OFF -DLUMIMAGE_BUILD_BENCH=OFF
"${LUMIMAGE_BUILD_DIR:-build}/tools/lumibl/lumibl" bake -o out "$@"
