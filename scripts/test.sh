#!/usr/bin/env bash
# Fresh machine to green suite: installs what is missing, builds, runs every
# test through CTest. LUMIMAGE_WERROR=ON in the environment (as CI sets it)
# makes build warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh "$@"
scripts/build.sh -DLUMIMAGE_WERROR="${LUMIMAGE_WERROR:-OFF}"
ctest --test-dir "${LUMIMAGE_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
