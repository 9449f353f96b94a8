#!/usr/bin/env bash
# Builds both architectures and makes the release zip, build/velmor-<version>-windows.zip:
#   README.md              the Windows quick start (docs/quick-start.md)
#   x86/, x64/             stripped DLLs and programs; .debug/<name>.debug beside them holds
#                          each one's debug information, linked with --add-gnu-debuglink
#   include/               public headers
#   lib/x86/, lib/x64/     libvelmor.dll.a (MinGW), velmor.lib (MSVC), velmor.def
#   lib/cmake/velmor/      find_package(velmor), picking the caller's architecture
#   docs/, examples/       docs/velmor-agent.md is the loopback agent's README
# The 64-bit folder carries the 32-bit loopback agent and qv_acmd.exe: both
# architectures talk to the same agent.
# usage: package.sh [--no-build]   (--no-build: package build/win and build/win64 as they are)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = "--no-build" ] || ./scripts/build.sh all >/dev/null
version=$(sed -n 's/^project(velmor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=velmor-$version-windows
stage=build/stage/$name
rm -rf build/stage && mkdir -p "$stage"

# <tree> <folder> <tool prefix>: install one build, then move its binaries into the
# architecture's folder stripped, with their debug information beside them.
stage_arch() {
  local tree=$1 arch=$2 tools=$3 install=build/stage/install-$2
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

cp -r build/stage/install-x86/include "$stage/"
cp -r build/stage/install-x86/lib/cmake "$stage/lib/"
cp -r docs "$stage/docs"
cp -r examples "$stage/examples"
cp docs/quick-start.md "$stage/README.md"
# The loopback agent's options and settings (AgentLog, its pipe), which the quick start uses.
cp tools/velmor-agent/README.md "$stage/docs/velmor-agent.md"
rm -rf build/stage/install-x86 build/stage/install-x64

rm -f "build/$name.zip"
(cd build/stage && cmake -E tar cf "../$name.zip" --format=zip "$name")
echo "build/$name.zip"
