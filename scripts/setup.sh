#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# As root it installs them with apt-get; otherwise it names the command to run.
set -euo pipefail

# The cross compiler, Wine and GoogleTest's sources are for the Windows build
# and its tests (scripts/build-windows.sh).
packages=(cmake g++ make libgtest-dev libbenchmark-dev clang libclang-rt-dev groff-base man-db
  dpkg-dev file hyperfine time g++-mingw-w64-x86-64 wine64 googletest)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "These Debian packages are missing: ${missing[*]}"
  echo "Install them with:  sudo apt-get install ${missing[*]}"
  exit 1
fi
