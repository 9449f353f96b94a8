#!/usr/bin/env bash
# Configures and builds velmor.dll, its components, tools and tests for Windows:
# 32-bit in build/win (the default), 64-bit in build/win64, or both. With the
# 32-bit tree comes the shared-runtime variant of velmor.dll and its C++ caller in
# build/win-shared-runtime, which the 32-bit tree's shared_runtime_check runs.
# usage: build.sh [x86|x64|all]
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
build() {  # tree, toolchain file
  cmake -S . -B "$1" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="cmake/$2" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$1" -j"$jobs"
}
x86() {
  build build/win mingw-i686.cmake
  sh tests/binary/shared_runtime.sh build "$PWD" build/win-shared-runtime
}
case "${1:-x86}" in
  x86) x86 ;;
  x64) build build/win64 mingw-x86_64.cmake ;;
  all) x86 && build build/win64 mingw-x86_64.cmake ;;
  *) echo "usage: build.sh [x86|x64|all]" >&2; exit 2 ;;
esac
