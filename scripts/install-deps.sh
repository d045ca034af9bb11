#!/usr/bin/env bash
# Installs the Debian packages lumImage needs to build, test and run, when
# they are missing. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  zlib1g-dev libopenexr-dev libstb-dev libfast-float-dev nlohmann-json3-dev libcli11-dev
  libgtest-dev libbenchmark-dev
  # The Python module and its tests (the test command runs pytest).
  pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest
  python3-dask python3-distributed
)
# Fuzzing, sanitizer runtimes and the format check (CI only).
if [[ "${1:-}" == "--ci" ]]; then
  packages+=(clang libclang-rt-dev clang-format)
  # Headless Chromium for the three.js test in a real browser.
  packages+=(chromium)
  # Filament's cmgen and loader, which the cmgen files of --chain filament
  # are checked against (the tests skip without them).
  packages+=(libfilament-tools libfilament-dev)
  # OpenImageIO's oiiotool, an independent reader of the OpenEXR and PNG
  # outputs.
  packages+=(openimageio-tools)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "lumImage: installing missing packages: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "lumImage: these Debian packages are missing and this user cannot install them:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  echo "Run that as root, then try again." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
