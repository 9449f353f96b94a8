#!/usr/bin/env bash
# Builds and runs every benchmark under Wine (bench/bench_*.cpp), each with its
# own throw-away files; prints their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
export WINEPREFIX="$PWD/build/win/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"; wineserver -p 2>/dev/null || true
wineboot -i >/dev/null 2>&1 || true
for bench in build/win/bin/bench_*.exe; do
  echo "== $(basename "$bench" .exe)"
  wine "$bench" "$@"
done
wineserver -k 2>/dev/null || true
