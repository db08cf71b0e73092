#!/usr/bin/env bash
# Builds the Debian package of klvuconv and prints the path of the .deb.
#
#   scripts/package.sh [BUILD_DIR]      (default: build-package)
#
# Configures a Release build without the tests in BUILD_DIR, builds it and
# runs cpack there. Progress goes to standard error; standard output gets
# only the path of the package, BUILD_DIR/klvuconv_VERSION-RELEASE_ARCH.deb.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, caps the parallel jobs. The files
# in the package are dated at scripts/source-date-epoch.sh's time, so two
# builds of one commit give the same package (cmake/cpack_epoch.cmake).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-package}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DKLV_SANITIZE=OFF -DKLV_FUZZ=OFF -DKLV_BENCHMARKS=OFF >&2
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >&2
build=$(cd "$build" && pwd)
rm -f "$build"/klvuconv_*.deb
(cd "$build" && cpack -G DEB) >&2

packages=("$build"/klvuconv_*.deb)
if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
  echo "package.sh: cpack made no single klvuconv_*.deb in $build" >&2
  exit 1
fi
echo "${packages[0]}"
