#!/usr/bin/env bash
# Builds and makes the release zip: build/velmor-<version>-win32.zip, holding the
# install tree (bin/, include/, lib/, lib/cmake/velmor/, docs/, README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
version=$(sed -n 's/^project(velmor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage=build/stage/velmor-$version-win32
rm -rf build/stage && mkdir -p build/stage
cmake --install build/win --prefix "$stage" >/dev/null
(cd build/stage && cmake -E tar cf "../velmor-$version-win32.zip" --format=zip "velmor-$version-win32")
echo "build/velmor-$version-win32.zip"
