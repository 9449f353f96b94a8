#!/bin/sh
# Builds examples/msvc/msvc_caller.c (C) or msvc_cpp_caller.cpp (C++) as an MSVC
# project would (MSVC ABI, lld-link, velmor.lib, no C runtime), runs it under Wine
# beside this build's velmor.dll and checks what it did: its exit code, its output
# and the record lines it appended.
# usage: msvc_caller.sh <build dir> <source dir> <x86|x64> <c|c++>
set -eu
build=$1 src=$2 arch=$3 language=$4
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
case $language in
  c) compile=clang source=msvc_caller.c said="msvc caller: ok" ;;
  c++) compile="clang++ -std=c++17" source=msvc_cpp_caller.cpp said="msvc c++ caller: ok" ;;
  *) echo "unknown language $language"; exit 2 ;;
esac
$compile --target="$target" -ffreestanding -fno-stack-protector -O1 -Wall -Werror -isystem "$work/sdk" -I"$src/include" \
  -c "$src/examples/msvc/$source" -o "$work/caller.obj"
"$lld_link" -nologo -nodefaultlib -subsystem:console -entry:caller_start -out:"$work/caller.exe" \
  "$work/caller.obj" "$build/lib/velmor.lib" "$work/kernel32.lib"
cp "$build/bin/velmor.dll" "$work/"

mkdir -p "$work/agent/work/ivm/conf" "$work/agent/targets/local"
printf '[Agent]\r\nWorkDirectory=%s\r\n[Framework]\r\nTargetRoot=%s\r\n[Targets]\r\n.=local\r\n' \
  "$(win "$work/agent/work")" "$(win "$work/agent/targets")" > "$work/agent/agent.ini"
export VELMOR_AGENT_CONFIG="$(win "$work/agent/agent.ini")"

status=0
out=$(wine "$work/caller.exe" 2>&1) || status=$?
[ "$status" -eq 0 ] && echo "$out" | grep -qx "$said" || { echo "$out"; echo "FAIL: caller exited $status"; exit 1; }

# <record file> <expected line without its identifier>: the one line the library
# wrote there, every field where the caller put it.
check_line() {
  [ -f "$1" ] || { echo "FAIL: no record file $1"; exit 1; }
  line=$(tr -d '\r' < "$1")
  case $line in
    "$2"????????-????-????-????-????????????) ;;
    *) echo "record line: $line"; echo "FAIL: expected $2<identifier> in $1"; exit 1 ;;
  esac
}
if [ "$language" = c ]; then
  check_line "$work/agent/work/ivm/conf/detfile.swd" \
    "$(printf '2602 = MsvcApp\t1.0\tSetup\t\t2009-03-07\t09:05:00\tfour\tfive\t\t\t\t\tsix\t')"
else
  expected=$(printf '2602 = MsvcCppApp\t2.0\tSetup\t\t2026-12-13\t14:07:00\tfour\t\t\t\t\t\tsix\t')
  check_line "$work/agent/work/ivm/conf/detfile.swd" "$expected"
  check_line "$work/agent/targets/local/kvd/detfile.swd" "$expected"
fi
echo "ok: $arch MSVC-ABI $language caller (velmor.lib, no C runtime)"
