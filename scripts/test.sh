#!/usr/bin/env bash
# Every test: the platform-free core natively with AddressSanitizer and
# UndefinedBehaviorSanitizer, each libFuzzer target for VELMOR_FUZZ_SECONDS
# (default 20), then both Windows builds and the release zip, and everything under
# Wine (64-bit prefix) through velmor.dll's exports: all tests with the 32-bit
# build, the 64-bit build's own set with it. Fuzzers and tests run as many at a
# time as there are processors; tests that use the same process-wide names never
# overlap (their resource locks, cmake/Velmor.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
"$root/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)

echo "== native core (ASan, UBSan, libFuzzer)"
CC=clang CXX=clang++ cmake -S . -B build/native -DVELMOR_NATIVE_CORE=ON -DVELMOR_BUILD_FUZZERS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j"$jobs"
(cd build/native && ctest --output-on-failure -j"$jobs")

# Each fuzzer is one process, all for the same time: $jobs of them at a time. A
# fuzzer that finds a fault fails the script with the end of its log.
fuzz_seconds=${VELMOR_FUZZ_SECONDS:-20}
fuzzers=(build/native/bin/fuzz_*)
[ -x "${fuzzers[0]}" ] || { echo "no fuzz target was built"; exit 1; }
for ((first = 0; first < ${#fuzzers[@]}; first += jobs)); do
  batch=("${fuzzers[@]:first:jobs}")
  pids=()
  for fuzzer in "${batch[@]}"; do
    name=$(basename "$fuzzer")
    corpus="build/native/corpus/$name"
    mkdir -p "$corpus"
    [ -d "fuzz/corpus/$name" ] && cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
    echo "== fuzzing $name for ${fuzz_seconds}s"
    "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" 2>build/native/"$name".log &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    name=$(basename "${batch[i]}")
    if ! wait "${pids[i]}"; then
      tail -40 build/native/"$name".log
      echo "fuzzer $name found a fault"
      kill "${pids[@]}" 2>/dev/null || true
      exit 1
    fi
    echo "$name: $(grep -E '^Done [0-9]+ runs' build/native/"$name".log | tail -1 || true)"
  done
done

echo "== Windows builds (32- and 64-bit), the release zip, and tests under Wine"
"$root/scripts/build.sh" all
"$root/scripts/package.sh" --no-build
echo "test.sh: everything built after $(( $(date +%s) - start ))s"
# The 32-bit tree runs every test (and checks the zip); the 64-bit tree runs its own
# set in the same 64-bit prefix, made once by the first run.
(cd build/win && VELMOR_REQUIRE_PACKAGE=1 VELMOR_REQUIRE_SHARED_RUNTIME=1 ctest --output-on-failure -j"$jobs")
echo "test.sh: 32-bit tests done after $(( $(date +%s) - start ))s"
if [ ! -e build/win64/wineprefix ] || [ -L build/win64/wineprefix ]; then
  ln -sfn ../win/wineprefix build/win64/wineprefix
fi
(cd build/win64 && ctest --output-on-failure -j"$jobs")
echo "test.sh: done after $(( $(date +%s) - start ))s"
