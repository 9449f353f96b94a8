#!/bin/sh
# The build id: velmorctl --version --json names the commit the source tree is at
# ("<version>+g<short commit>", "+unknown" outside a git checkout) for itself,
# velmor.dll and each component; and cmake/build_id.cmake gives "+unknown" for a
# tree that is not the top of a checkout.
# usage: build_id.sh <build dir> <source dir> <version>
set -eu
build=$1 src=$2 version=$3
top=$(git -C "$src" rev-parse --show-toplevel 2>/dev/null || true)
if [ -n "$top" ] && [ "$(cd "$top" && pwd -P)" = "$(cd "$src" && pwd -P)" ]; then
  expected="$version+g$(git -C "$src" rev-parse --short=7 HEAD)"
else
  expected="$version+unknown"
fi

out=$(wine "$build/bin/velmorctl.exe" --version --json 2>&1 | tr -d '\r') || { echo "$out"; echo "FAIL: --version --json exited non-zero"; exit 1; }
python3 - "$expected" "$out" <<'PY'
import json, sys
expected, text = sys.argv[1], sys.argv[2]
result = json.loads(text)
found = [("velmorctl", result["version"]), ("velmor.dll", result["library"]["version"])]
found += [(c["name"], c["version"]) for c in result["components"]]
wrong = [f"{name} {version}" for name, version in found if version != expected]
if result["command"] != "--version" or result["status"] != 0 or result["name"] != "VELMOR_OK" or len(found) != 5 or wrong:
    sys.exit(f"FAIL: expected {expected} everywhere; got {text}")
PY
echo "ok: every module is $expected"

work=$(mktemp -d /tmp/velmor-build-id.XXXXXX)
trap 'rm -rf "$work"' EXIT
for tree in "$work" "$src/docs"; do
  cmake -DSOURCE_DIR="$tree" -DVERSION="$version" -DOUTPUT="$work/build_id.h" -P "$src/cmake/build_id.cmake"
  grep -q "#define VELMOR_BUILD_TEXT \"$version+unknown\"" "$work/build_id.h" || { cat "$work/build_id.h"; echo "FAIL: $tree"; exit 1; }
done
echo "ok: +unknown outside the top of a checkout"
