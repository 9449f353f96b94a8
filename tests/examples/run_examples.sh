#!/bin/sh
# usage: run_examples.sh <build dir> <source dir> [toolchain file of that build]
set -eu
build=$1 src=$2 toolchain=${3:-$2/cmake/mingw-i686.cmake}
work=$(mktemp -d /tmp/velmor-examples.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Linux path -> Wine path (printf, not echo: dash's echo would expand "\t").
win() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }

mkdir -p "$work/agent/work"
printf '[Agent]\r\nWorkDirectory=%s\r\n' "$(win "$work/agent/work")" > "$work/agent/agent.ini"
export VELMOR_AGENT_CONFIG="$(win "$work/agent/agent.ini")"

expect_output() {  # program, label
  out=$(wine "$1" 2>&1) || { echo "$out"; echo "FAIL: $2 exited non-zero"; exit 1; }
  echo "$out" | grep -q "exit-code message: done in C" || { echo "$out"; echo "FAIL: $2 output"; exit 1; }
  echo "ok: $2"
}

expect_output "$build/bin/velmor_example_c.exe" "C example built with the project"

cmake --install "$build" --prefix "$work/install" >/dev/null
for f in bin/velmor.dll lib/libvelmor.dll.a lib/velmor.lib lib/velmor.def include/velmor.h lib/cmake/velmor/velmorConfig.cmake; do
  [ -e "$work/install/$f" ] || { echo "FAIL: install tree lacks $f"; exit 1; }
done
cmake -S "$src/examples/consumer" -B "$work/consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$work/install" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
cp "$work/install/bin/velmor.dll" "$work/consumer/"
expect_output "$work/consumer/consumer.exe" "find_package(velmor) consumer against the install tree"
