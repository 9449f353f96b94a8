#!/usr/bin/env bash
# Configures and builds velmor.dll, its components, tools and tests for 32-bit
# Windows in build/win.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/win --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win -j"$jobs"
