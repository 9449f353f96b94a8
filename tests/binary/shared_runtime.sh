#!/bin/sh
# Builds the VELMOR_SHARED_RUNTIME variant of velmor.dll and a C++ caller linked
# against it, and runs the caller under Wine with the runtime DLLs beside it: an
# exception thrown inside the DLL must reach the caller's catch.
# usage: shared_runtime.sh <source dir> <work dir>
set -eu
src=$1 work=$2
cmake -S "$src" -B "$work" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVELMOR_SHARED_RUNTIME=ON -DVELMOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$work" --target velmor >/dev/null
mkdir -p "$work/run"
i686-w64-mingw32-g++-posix -std=c++20 -I"$src/include" "$src/tests/binary/catch_across_boundary.cpp" \
  -L"$work/lib" -lvelmor -o "$work/run/catch_across_boundary.exe"
cp "$work/bin/velmor.dll" "$work/run/"
for dll in libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll; do
  found=$(i686-w64-mingw32-g++-posix -print-file-name="$dll")
  [ -f "$found" ] || found=$(find /usr/lib/gcc/i686-w64-mingw32 /usr/i686-w64-mingw32 -name "$dll" 2>/dev/null | head -1)
  cp "$found" "$work/run/"
done
wine "$work/run/catch_across_boundary.exe"
