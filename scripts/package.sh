#!/usr/bin/env bash
# Builds both architectures and makes the release zip, build/velmor-<version>-windows.zip:
#   README.md              the Windows quick start (docs/quick-start.md), saying whether
#                          the binaries are signed
#   LICENSE, CHANGELOG.md
#   x86/, x64/             stripped DLLs and programs; .debug/<name>.debug beside them holds
#                          each one's debug information, linked with --add-gnu-debuglink
#   include/               public headers
#   lib/x86/, lib/x64/     libvelmor.dll.a (MinGW), velmor.lib (MSVC), velmor.def
#   lib/cmake/velmor/      find_package(velmor), picking the caller's architecture
#   docs/, examples/       docs/velmor-agent.md is the loopback agent's README
#   SHA256SUMS             the SHA-256 of every other file (sha256sum -c SHA256SUMS)
# The 64-bit folder carries the 32-bit loopback agent and qv_acmd.exe: both
# architectures talk to the same agent.
#
# usage: package.sh [--no-build] [--sign <certificate.pfx> [--timestamp <url>]] [--out <zip>]
#   --no-build    package build/win and build/win64 as they are
#   --sign        Authenticode-sign every DLL and program with osslsigncode (SHA-256),
#                 before the checksums are made; the certificate's password is read
#                 from the environment variable VELMOR_SIGN_PASSWORD (never from the
#                 command line, which other users of the machine can see)
#   --timestamp   an RFC 3161 time-stamp server, so that signatures outlive the certificate
#   --out         where the zip goes (default build/velmor-<version>-windows.zip)
set -euo pipefail
build=1 pfx="" timestamp="" out=""
while [ $# -gt 0 ]; do
  case $1 in
    --no-build) build=0 ;;
    --sign) pfx=${2:?--sign needs a .pfx file}; shift ;;
    --timestamp) timestamp=${2:?--timestamp needs a URL}; shift ;;
    --out) out=${2:?--out needs a file name}; shift ;;
    *) echo "usage: package.sh [--no-build] [--sign <certificate.pfx> [--timestamp <url>]] [--out <zip>]" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$pfx" ]; then
  [ -f "$pfx" ] || { echo "package.sh: no certificate file $pfx" >&2; exit 2; }
  [ -n "${VELMOR_SIGN_PASSWORD+set}" ] || { echo "package.sh: set VELMOR_SIGN_PASSWORD to the certificate's password" >&2; exit 2; }
  pfx=$(cd "$(dirname "$pfx")" && pwd)/$(basename "$pfx")
fi
[ -z "$timestamp" ] || [ -n "$pfx" ] || { echo "package.sh: --timestamp goes with --sign" >&2; exit 2; }
[ -z "$out" ] || out=$(mkdir -p "$(dirname "$out")" && cd "$(dirname "$out")" && pwd)/$(basename "$out")
cd "$(dirname "$0")/.."
[ "$build" = 0 ] || ./scripts/build.sh all >/dev/null
version=$(sed -n 's/^project(velmor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=velmor-$version-windows
out=${out:-$PWD/build/$name.zip}
mkdir -p build
# A folder of this run's own: packaging runs may overlap (the tests make one).
work=$(mktemp -d "$PWD/build/stage.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/$name
mkdir -p "$stage"

# <tree> <folder> <tool prefix>: install one build, then move its binaries into the
# architecture's folder stripped, with their debug information beside them.
stage_arch() {
  local tree=$1 arch=$2 tools=$3 install=$work/install-$2
  cmake --install "$tree" --prefix "$install" >/dev/null
  mkdir -p "$stage/$arch/.debug" "$stage/lib/$arch"
  for f in "$install"/bin/*.dll "$install"/bin/*.exe; do
    local base
    base=$(basename "$f")
    "$tools-objcopy" --only-keep-debug "$f" "$stage/$arch/.debug/$base.debug"
    "$tools-strip" --strip-all "$f" -o "$stage/$arch/$base"
    # The link records the debug file's name and checksum; objcopy reads it from here.
    (cd "$stage/$arch" && "$tools-objcopy" --add-gnu-debuglink=".debug/$base.debug" "$base")
  done
  cp "$install"/lib/libvelmor.dll.a "$install"/lib/velmor.lib "$install"/lib/velmor.def "$stage/lib/$arch/"
}
stage_arch build/win x86 i686-w64-mingw32
stage_arch build/win64 x64 x86_64-w64-mingw32
for program in velmor-agent.exe qv_acmd.exe; do
  [ -e "$stage/x64/$program" ] || { cp "$stage/x86/$program" "$stage/x64/"; cp "$stage/x86/.debug/$program.debug" "$stage/x64/.debug/"; }
done

cp -r "$work/install-x86/include" "$stage/"
cp -r "$work/install-x86/lib/cmake" "$stage/lib/"
cp -r docs "$stage/docs"
cp -r examples "$stage/examples"
# The loopback agent's options and settings (AgentLog, its pipe), which the quick start uses.
cp tools/velmor-agent/README.md "$stage/docs/velmor-agent.md"
cp LICENSE CHANGELOG.md "$stage/"

# Signing changes the binaries, so it comes after stripping and before the sums.
if [ -n "$pfx" ]; then
  # The password goes to osslsigncode through a file only this user can read.
  (umask 077 && printf '%s' "$VELMOR_SIGN_PASSWORD" > "$work/password")
  for f in "$stage"/x86/*.dll "$stage"/x86/*.exe "$stage"/x64/*.dll "$stage"/x64/*.exe; do
    osslsigncode sign -pkcs12 "$pfx" -readpass "$work/password" -h sha256 -n "Velmor agent API" \
      ${timestamp:+-ts "$timestamp"} -in "$f" -out "$f.signed" >/dev/null \
      || { echo "package.sh: signing ${f#"$stage"/} failed" >&2; exit 1; }
    mv "$f.signed" "$f"
  done
  rm -f "$work/password"
  # The signer as the signature names it (verification of its chain is the user's).
  signer=$(osslsigncode verify -in "$stage/x86/velmor.dll" 2>/dev/null |
           sed -n '/Signer.s certificate:/,/Subject:/s/^[[:space:]]*Subject: //p' | head -1 || true)
  notice="The DLLs and programs in \`x86\\\` and \`x64\\\` are signed (Authenticode, SHA-256) by \`${signer:-the release certificate}\`: check one with \`signtool verify /pa /v x86\\velmor.dll\` or in its Properties > Digital Signatures."
else
  notice="**This build is not signed.** Its DLLs and programs carry no Authenticode signature: where only signed code may run (AppLocker or Application Control policies), use a release signed with your company's certificate (\`scripts/package.sh --sign\`; \`docs\\reference.md\`, \"Signing with the company's certificate\")."
fi
notice="$notice \`SHA256SUMS\` holds the SHA-256 checksum of every file: \`Get-FileHash x86\\velmor.dll\` in PowerShell (or \`sha256sum -c SHA256SUMS\`) must show the same."
# The quick start with the notice under its title.
NOTICE=$notice awk 'NR == 1 { print; print ""; print "> " ENVIRON["NOTICE"]; next } { print }' docs/quick-start.md > "$stage/README.md"

(cd "$stage" && find . -type f ! -name SHA256SUMS -print0 | LC_ALL=C sort -z | sed -z 's|^\./||' |
  xargs -0 sha256sum > SHA256SUMS)

rm -f "$out"
(cd "$work" && cmake -E tar cf zip.zip --format=zip "$name")
mv "$work/zip.zip" "$out"
echo "$out"
