#!/usr/bin/env bash
# Long fuzzing runs: every libFuzzer target for N minutes each, one after the
# other, on a corpus kept between runs (build/native/corpus/<target>, which
# scripts/test.sh's short runs start from too). Prints the executions each target
# reached; stops at the first finding, leaving the crashing input in
# build/native/findings/<target>/.
#   usage: scripts/fuzz.sh --minutes N [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=${2:-}; shift 2 ;;
    --minutes=*) minutes=${1#--minutes=}; shift ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[[ "$minutes" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/fuzz.sh --minutes N [target...]" >&2; exit 2; }

"$root/scripts/setup.sh"
CC=clang CXX=clang++ cmake -S . -B build/native -DVELMOR_NATIVE_CORE=ON -DVELMOR_BUILD_FUZZERS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j2 >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
  for fuzzer in build/native/bin/fuzz_*; do targets+=("$(basename "$fuzzer")"); done
fi

for name in "${targets[@]}"; do
  fuzzer=build/native/bin/$name
  [ -x "$fuzzer" ] || { echo "no fuzz target $name" >&2; exit 2; }
  corpus=build/native/corpus/$name
  findings=build/native/findings/$name
  mkdir -p "$corpus" "$findings"
  [ -d "fuzz/corpus/$name" ] && cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  echo "== $name for $minutes min"
  if ! "$fuzzer" -max_total_time=$((minutes * 60)) -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" \
      >build/native/"$name".long.log 2>&1; then
    tail -40 build/native/"$name".long.log
    echo "fuzzer $name found a fault; input in $findings/"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' build/native/"$name".long.log | tail -1)
  echo "$name: $runs executions in $minutes min, no finding ($(ls "$corpus" | wc -l) corpus inputs)"
done
