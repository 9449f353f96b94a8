#!/usr/bin/env bash
# Configures and builds velmor.dll, its components, tools and tests for Windows:
# 32-bit in build/win (the default), 64-bit in build/win64, or both.
# usage: build.sh [x86|x64|all]
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
build() {  # tree, toolchain file
  cmake -S . -B "$1" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="cmake/$2" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$1" -j"$jobs"
}
case "${1:-x86}" in
  x86) build build/win mingw-i686.cmake ;;
  x64) build build/win64 mingw-x86_64.cmake ;;
  all) build build/win mingw-i686.cmake && build build/win64 mingw-x86_64.cmake ;;
  *) echo "usage: build.sh [x86|x64|all]" >&2; exit 2 ;;
esac
