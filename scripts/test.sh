#!/usr/bin/env bash
# Fresh machine to green suite: installs what is missing, builds with the
# tests on in their own folder (build-test, or LUMIMAGE_TEST_BUILD_DIR), runs
# every test through CTest and fails when none ran. LUMIMAGE_WERROR=ON in the
# environment (as CI sets it) makes build warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh "$@"
build_dir=${LUMIMAGE_TEST_BUILD_DIR:-build-test}
LUMIMAGE_BUILD_DIR=$build_dir scripts/build.sh -DLUMIMAGE_BUILD_TESTS=ON \
  -DLUMIMAGE_WERROR="${LUMIMAGE_WERROR:-OFF}"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$(nproc)"
