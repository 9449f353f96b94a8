#!/bin/sh
# The VELMOR_SHARED_RUNTIME variant of velmor.dll and a C++ caller linked against
# it: an exception thrown inside the DLL must reach the caller's catch.
#   build <source dir> <work dir>: configures and builds the variant (a 32-bit build
#     of its own, made by scripts/build.sh), links the caller against it and puts
#     both with the runtime DLLs in <work dir>/run
#   run <work dir> <velmor.dll of the main build>: runs the caller under Wine. Exit
#     77 (skipped) when the variant was not built, or was built before that DLL (its
#     sources may have changed since), unless VELMOR_REQUIRE_SHARED_RUNTIME is set.
set -eu
mode=${1:-}
case $mode in
  build)
    src=$2 work=$3
    cmake -S "$src" -B "$work" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DVELMOR_SHARED_RUNTIME=ON -DVELMOR_BUILD_TESTS=OFF >/dev/null
    cmake --build "$work" -j"$(nproc 2>/dev/null || echo 2)" --target velmor
    mkdir -p "$work/run"
    caller=$work/run/catch_across_boundary.exe
    if [ ! -f "$caller" ] || [ "$work/lib/libvelmor.dll.a" -nt "$caller" ] ||
       [ "$src/tests/binary/catch_across_boundary.cpp" -nt "$caller" ]; then
      i686-w64-mingw32-g++-posix -std=c++20 -I"$src/include" \
        "$src/tests/binary/catch_across_boundary.cpp" -L"$work/lib" -lvelmor -o "$caller"
    fi
    cp "$work/bin/velmor.dll" "$work/run/"
    for dll in libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll; do
      found=$(i686-w64-mingw32-g++-posix -print-file-name="$dll")
      [ -f "$found" ] || found=$(find /usr/lib/gcc/i686-w64-mingw32 /usr/i686-w64-mingw32 -name "$dll" 2>/dev/null | head -1)
      cp "$found" "$work/run/"
    done
    ;;
  run)
    work=$2 main_dll=$3
    caller=$work/run/catch_across_boundary.exe
    if [ ! -f "$caller" ] || [ "$work/run/velmor.dll" -ot "$main_dll" ]; then
      echo "the shared-runtime variant in $work is missing or older than $main_dll: scripts/build.sh builds it"
      [ -n "${VELMOR_REQUIRE_SHARED_RUNTIME:-}" ] && exit 1
      exit 77
    fi
    wine "$caller"
    ;;
  *)
    echo "usage: shared_runtime.sh build <source dir> <work dir> | run <work dir> <velmor.dll>" >&2
    exit 2
    ;;
esac
