#!/bin/sh
# Checks the shipped binaries themselves: every DLL and program imports Windows
# system DLLs only (an installer loading velmor.dll from a temporary folder finds
# no runtime DLL beside it), and velmor.dll exports the functions built so far
# under their plain, undecorated names.
# usage: check_binaries.sh <bin dir> <velmor.def> <objdump>
set -eu
bin=$1 def=$2 objdump=$3
status=0
allowed='^(kernel32|advapi32|user32|shell32|ole32|oleaut32|msvcrt|wtsapi32|ws2_32|rpcrt4|shlwapi|version|userenv|gdi32|comdlg32|msxml[36]|ntdll|velmor|zq[a-z]+)\.dll$'
for f in "$bin"/*.dll "$bin"/*.exe; do
  [ -e "$f" ] || continue
  case "$(basename "$f")" in velmor-demo-setup.exe) continue ;; esac  # the NSIS stub is not ours
  for dll in $("$objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    if ! echo "$dll" | grep -Eq "$allowed"; then
      echo "FAIL: $(basename "$f") imports $dll"
      status=1
    fi
  done
done
exports=$("$objdump" -p "$bin/velmor.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p')
for name in $(sed -n 's/^  \([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' "$def"); do
  echo "$exports" | grep -qx "$name" || { echo "FAIL: velmor.dll does not export $name"; status=1; }
done
if echo "$exports" | grep -q '^VELMOR_.*@'; then
  echo "FAIL: decorated export names"; status=1
fi
count=$(echo "$exports" | grep -c '^VELMOR_' || true)
echo "velmor.dll exports $count VELMOR_ functions under plain names"
exit $status
