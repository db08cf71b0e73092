#!/usr/bin/env bash
# Installs the Debian packages that a task needs, when missing.
#   scripts/setup.sh build    the compiler, CMake and make: enough to build
#                             and run the programs (scripts/run-sample.sh)
#   scripts/setup.sh [test]   everything the tests, the fuzz targets and the
#                             benchmarks use (scripts/test.sh)
# As root it installs them with apt-get; otherwise it prints the one
# command to run and fails.
set -euo pipefail

# The cross compiler, Wine, GoogleTest's sources, zip and unzip are for the
# Windows build and its tests (scripts/build-windows.sh).
build_packages=(cmake g++ make libxxhash-dev)
test_packages=("${build_packages[@]}" libgtest-dev nlohmann-json3-dev libbenchmark-dev clang
  libclang-rt-dev groff-base man-db dpkg-dev file lintian hyperfine time g++-mingw-w64-x86-64
  wine64 googletest zip unzip exfat-fuse exfatprogs ntfs-3g fuse3)
case ${1:-test} in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [build|test]" >&2; exit 2 ;;
esac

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
  echo "Missing Debian packages; install them with:"
  echo "  sudo apt-get install ${missing[*]}"
  exit 1
fi
