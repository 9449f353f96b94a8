#!/bin/sh
# Unpacks the release zip and checks what a Windows user gets: the layout, that every
# DLL and program is stripped and linked to its debug file, the checksums of every
# file, that an unsigned zip says so, and that the README's quick start works as
# written, run from the unpacked tree under Wine.
# usage: package_check.sh <zip> <objdump that reads PE32 and PE32+>
set -eu
zip=$1 objdump=$2
if [ ! -f "$zip" ]; then
  echo "no release zip at $zip (scripts/package.sh makes it)"
  [ -n "${VELMOR_REQUIRE_PACKAGE:-}" ] && exit 1
  exit 77
fi
work=$(mktemp -d /tmp/velmor-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
root=$(echo "$work"/velmor-*-windows)
status=0
fail() { echo "FAIL: $*"; status=1; }

for f in README.md LICENSE CHANGELOG.md SHA256SUMS include/velmor.h include/velmor/qvstrbuf.h docs/reference.md docs/quick-start.md \
         docs/velmor-agent.md examples/c/velmor_example.c examples/msvc/msvc_caller.c examples/msvc/msvc_cpp_caller.cpp \
         examples/nsis/velmor-demo-installer.nsi examples/msi/velmor-demo-app.wxs examples/msi/velmor_custom_action.c \
         lib/cmake/velmor/velmorConfig.cmake; do
  [ -f "$root/$f" ] || fail "missing $f"
done
for arch in x86 x64; do
  for f in velmor.dll zqTrace.dll zqKelApi.dll zqXMLParser.dll velmorctl.exe velmor-agent.exe qv_acmd.exe; do
    [ -f "$root/$arch/$f" ] || fail "missing $arch/$f"
  done
  for f in libvelmor.dll.a velmor.lib velmor.def; do
    [ -f "$root/lib/$arch/$f" ] || fail "missing lib/$arch/$f"
  done
done
# The architecture of each folder's library, as the loader sees it.
"$objdump" -f "$root/x86/velmor.dll" | grep -q 'file format pei-i386' || fail "x86/velmor.dll is not 32-bit"
"$objdump" -f "$root/x64/velmor.dll" | grep -q 'file format pei-x86-64' || fail "x64/velmor.dll is not 64-bit"

for f in "$root"/x86/*.dll "$root"/x86/*.exe "$root"/x64/*.dll "$root"/x64/*.exe; do
  name=${f#"$root"/}
  sections=$("$objdump" -h "$f")
  echo "$sections" | grep -q ' \.debug_' && fail "$name keeps debug sections"
  echo "$sections" | grep -q ' \.gnu_debuglink' || fail "$name has no debug link"
  "$objdump" -t "$f" | grep -q '^\[' && fail "$name keeps its symbol table"
  [ -s "$(dirname "$f")/.debug/$(basename "$f").debug" ] || fail "$name has no debug file"
done
# The loopback agent's settings that the quick start's agent.ini uses are documented in the zip.
grep -q 'AgentLog' "$root/docs/velmor-agent.md" 2>/dev/null || fail "docs/velmor-agent.md does not document AgentLog"
# SHA256SUMS covers every other file, and each sum holds.
listed=$(wc -l < "$root/SHA256SUMS")
files=$(cd "$root" && find . -type f ! -name SHA256SUMS | wc -l)
[ "$listed" -eq "$files" ] || fail "SHA256SUMS lists $listed files of $files"
(cd "$root" && sha256sum -c --quiet SHA256SUMS) || fail "a checksum does not hold"
# This zip is made unsigned: its binaries carry no signature and its README says so.
osslsigncode verify -in "$root/x86/velmor.dll" >/dev/null 2>&1 && fail "x86/velmor.dll is signed"
sed -n 3p "$root/README.md" | grep -q '^> \*\*This build is not signed.\*\*' || fail "the README does not say the build is unsigned"
[ $status -eq 0 ] || exit 1
echo "ok: layout, stripped binaries with debug links, checksums, unsigned notice"

# The quick start: agent.ini as shown, then every line of the command block, each in
# cmd.exe from the unpacked folder. C:\ is the test prefix's own drive.
drive_c="$WINEPREFIX/drive_c"
rm -rf "$drive_c/Velmor"
trap 'wine "$drive_c/Velmor/bin/velmorctl.exe" agent stop >/dev/null 2>&1 || true; rm -rf "$work" "$drive_c/Velmor"' EXIT
block() { awk -v lang="$1" '$0 == "```" lang { on = 1; next } $0 == "```" { on = 0 } on' "$root/README.md"; }
mkdir -p "$drive_c/Velmor"
block ini | sed 's/$/\r/' > "$drive_c/Velmor/agent.ini"
grep -q '^WorkDirectory=' "$drive_c/Velmor/agent.ini" || { echo "FAIL: no agent.ini in the README"; exit 1; }
block bat | tr -d '\r' > "$work/commands"
[ -s "$work/commands" ] || { echo "FAIL: no command block in the README"; exit 1; }
# doctor checks the installation right after agent.ini is written and the agent started,
# before any other call.
doctor_at=$(grep -n 'velmorctl doctor' "$work/commands" | head -n 1 | cut -d: -f1)
call_at=$(grep -nE 'velmorctl (progress|record|userinfo|exitmsg|signal|execute|method|server|jobcheck|remove)' "$work/commands" | head -n 1 | cut -d: -f1)
[ -n "$doctor_at" ] || { echo "FAIL: the quick start does not run doctor"; exit 1; }
[ -z "$call_at" ] || [ "$doctor_at" -lt "$call_at" ] || { echo "FAIL: the quick start calls the library before it runs doctor"; exit 1; }
cd "$root"
n=0
while IFS= read -r line; do
  case $line in
    "set "*=*) assignment=${line#set }; export "${assignment%%=*}=${assignment#*=}"; continue ;;
  esac
  # One batch file per line keeps cmd.exe's own quoting; output goes to a file, not a
  # pipe, since the agent that "agent start" leaves running inherits it.
  n=$((n + 1))
  printf '@%s\r\n' "$line" > "$work/step$n.bat"
  printf '> %s\n' "$line"
  wine cmd /c "$(printf 'Z:%s' "$work/step$n.bat" | sed 's|/|\\|g')" > "$work/step$n.out" 2>&1 \
    || { cat "$work/step$n.out"; echo "FAIL: '$line' exited non-zero"; exit 1; }
  cat "$work/step$n.out"
  case $line in
    *"velmorctl progress "*)
      # The agent takes messages from its mailslot every 50 ms: wait for it to log
      # this one before it is stopped.
      tries=0
      until grep -q 'progress: \[40\]copying files' "$drive_c/Velmor/agent.log" 2>/dev/null; do
        tries=$((tries + 1)); [ $tries -le 100 ] || { echo "FAIL: the agent did not log the progress message"; exit 1; }
        sleep 0.1
      done ;;
    "type "*agent.log)
      grep -q 'progress: \[40\]copying files' "$work/step$n.out" || { echo "FAIL: the log shows no progress message"; exit 1; } ;;
    *"velmorctl doctor"*)
      # The quick start's agent.ini passes every check (the loop already required exit code 0).
      ! grep -qE '^(FAIL|WARN)' "$work/step$n.out" || { echo "FAIL: doctor is not content with the quick start's agent.ini"; exit 1; } ;;
  esac
done < "$work/commands"
[ -e "$drive_c/Velmor/bin/velmor.dll" ] || { echo "FAIL: the DLLs were not put in place"; exit 1; }
grep -q '^2602 = Demo App' "$drive_c/Velmor/work/ivm/conf/detfile.swd" 2>/dev/null || { echo "FAIL: the quick start's record was not written"; exit 1; }
grep -q 'Alice Example' "$drive_c/Velmor/targets/local/userdata.xml" 2>/dev/null || { echo "FAIL: the quick start's user facts were not stored"; exit 1; }
echo "ok: the quick start works from the unpacked tree"

# The stripped 64-bit folder works too, on the same agent files as the 32-bit one.
wine x64/velmorctl.exe exitmsg set "left by x64" > "$work/x64.out" 2>&1 || { cat "$work/x64.out"; echo "FAIL: x64/velmorctl"; exit 1; }
wine x86/velmorctl.exe exitmsg read > "$work/x86.out" 2>&1 || { cat "$work/x86.out"; echo "FAIL: x86/velmorctl"; exit 1; }
tr -d '\r' < "$work/x86.out" | grep -qx 'left by x64' || { cat "$work/x86.out"; echo "FAIL: message not read back"; exit 1; }
echo "ok: x64 and x86 programs from the unpacked tree"
