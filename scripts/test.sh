#!/usr/bin/env bash
# Fresh machine to green suite: installs what is missing, builds, runs every
# test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh "$@"
scripts/build.sh
ctest --test-dir "${LUMIMAGE_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
