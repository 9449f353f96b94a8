#!/bin/sh
# Checks the shipped binaries themselves: every DLL and program imports Windows
# system DLLs only (an installer loading velmor.dll from a temporary folder finds
# no runtime DLL beside it), the shipped ones import only DLLs on the system's
# known-DLL list (any other is looked for beside the host program first, where a
# planted copy would be loaded: those are loaded at first use from the system
# directory instead), and velmor.dll exports the functions built so far under
# their plain, undecorated names.
# usage: check_binaries.sh <bin dir> <velmor.def> <objdump> [shipped file name...]
set -eu
bin=$1 def=$2 objdump=$3
shift 3
status=0
allowed='^(kernel32|advapi32|user32|shell32|ole32|oleaut32|msvcrt|wtsapi32|ws2_32|rpcrt4|shlwapi|version|userenv|gdi32|comdlg32|msxml[36]|ntdll|velmor|zq[a-z]+)\.dll$'
# Known DLLs of every Windows the library runs on (the list of Windows 7 and of
# Windows 10 and 11 share these), ntdll (mapped into every process before any
# search) and our own modules.
known='^(advapi32|clbcatq|comdlg32|gdi32|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shell32|shlwapi|user32|wldap32|ws2_32|ntdll|velmor|zq[a-z]+)\.dll$'
shipped=" $* "
for f in "$bin"/*.dll "$bin"/*.exe; do
  [ -e "$f" ] || continue
  case "$(basename "$f")" in velmor-demo-setup.exe) continue ;; esac  # the NSIS stub is not ours
  for dll in $("$objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    if ! echo "$dll" | grep -Eq "$allowed"; then
      echo "FAIL: $(basename "$f") imports $dll"
      status=1
    elif [ "${shipped#* $(basename "$f") }" != "$shipped" ] && ! echo "$dll" | grep -Eq "$known"; then
      echo "FAIL: $(basename "$f") imports $dll, which is not a known DLL (load it from the system directory on use)"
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
