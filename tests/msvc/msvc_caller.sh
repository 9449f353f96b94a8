#!/bin/sh
# Builds examples/msvc/msvc_caller.c as an MSVC project would (MSVC ABI, lld-link,
# velmor.lib, no C runtime), runs it under Wine beside this build's velmor.dll and
# checks what it did: its exit code, its output and the record line it appended.
# usage: msvc_caller.sh <build dir> <source dir> <x86|x64>
set -eu
build=$1 src=$2 arch=$3
work=$(mktemp -d /tmp/velmor-msvc.XXXXXX)
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }

case $arch in
  x86) target=i686-pc-windows-msvc machine=i386 kill=-k
       kernel32='GetStdHandle@4\nWriteFile@20\nExitProcess@4' ;;
  x64) target=x86_64-pc-windows-msvc machine=i386:x86-64 kill=
       kernel32='GetStdHandle\nWriteFile\nExitProcess' ;;
  *) echo "unknown architecture $arch"; exit 2 ;;
esac
dlltool=$(command -v llvm-dlltool || command -v llvm-dlltool-14)
lld_link=$(command -v lld-link || command -v lld-link-14)

# kernel32's import library for the three functions the caller uses (no SDK here).
printf "LIBRARY kernel32.dll\nEXPORTS\n$kernel32\n" > "$work/kernel32.def"
"$dlltool" -m "$machine" $kill -d "$work/kernel32.def" -l "$work/kernel32.lib"

# No Windows SDK or MSVC headers here: velmor.h's one C library header, wchar.h,
# is stood in for by the compiler's own stddef.h (all velmor.h needs is wchar_t).
mkdir -p "$work/sdk"
printf '#include <stddef.h>\n' > "$work/sdk/wchar.h"
clang --target="$target" -ffreestanding -fno-stack-protector -O1 -Wall -Werror -isystem "$work/sdk" -I"$src/include" \
  -c "$src/examples/msvc/msvc_caller.c" -o "$work/msvc_caller.obj"
"$lld_link" -nologo -nodefaultlib -subsystem:console -entry:caller_start -out:"$work/msvc_caller.exe" \
  "$work/msvc_caller.obj" "$build/lib/velmor.lib" "$work/kernel32.lib"
cp "$build/bin/velmor.dll" "$work/"

mkdir -p "$work/agent/work/ivm/conf"
printf '[Agent]\r\nWorkDirectory=%s\r\n' "$(win "$work/agent/work")" > "$work/agent/agent.ini"
export VELMOR_AGENT_CONFIG="$(win "$work/agent/agent.ini")"

status=0
out=$(wine "$work/msvc_caller.exe" 2>&1) || status=$?
[ "$status" -eq 0 ] && echo "$out" | grep -qx "msvc caller: ok" || { echo "$out"; echo "FAIL: caller exited $status"; exit 1; }

# The record line as the library wrote it: every field where the caller put it.
expected=$(printf '2602 = MsvcApp\t1.0\tSetup\t\t2009-03-07\t09:05:00\tfour\tfive\t\t\t\t\tsix\t')
line=$(tr -d '\r' < "$work/agent/work/ivm/conf/detfile.swd")
case $line in
  "$expected"????????-????-????-????-????????????) ;;
  *) echo "record line: $line"; echo "FAIL: expected $expected<identifier>"; exit 1 ;;
esac
echo "ok: $arch MSVC-ABI caller (velmor.lib, no C runtime)"
