#!/bin/sh
# A signed release made as the docs tell: a throw-away self-signed code-signing
# certificate (openssl), scripts/package.sh --sign with its password in
# VELMOR_SIGN_PASSWORD. Every DLL and program of the zip must carry a signature of
# that signer that verifies against it, the checksums must hold for the signed
# files, the README must name the signer, and signed programs must still run. A
# wrong password must make no zip.
# usage: package_signing.sh <source dir>
set -eu
src=$1
if [ ! -f "$src/build/win/bin/velmor.dll" ] || [ ! -f "$src/build/win64/bin/velmor.dll" ]; then
  echo "both build trees are needed (scripts/build.sh all)"
  [ -n "${VELMOR_REQUIRE_PACKAGE:-}" ] && exit 1
  exit 77
fi
work=$(mktemp -d /tmp/velmor-signing.XXXXXX)
trap 'rm -rf "$work"' EXIT
subject="/CN=Velmor Test Signer $$/O=Velmor test"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "$subject" -addext extendedKeyUsage=codeSigning 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/signer.pfx" -passout pass:"pw $$"

if VELMOR_SIGN_PASSWORD="wrong" "$src/scripts/package.sh" --no-build --sign "$work/signer.pfx" --out "$work/bad.zip" \
     >"$work/bad.out" 2>&1 || [ -e "$work/bad.zip" ]; then
  cat "$work/bad.out"; echo "FAIL: a wrong password made a zip"; exit 1
fi
VELMOR_SIGN_PASSWORD="pw $$" "$src/scripts/package.sh" --no-build --sign "$work/signer.pfx" --out "$work/signed.zip" >/dev/null
(cd "$work" && cmake -E tar xf signed.zip)
root=$(echo "$work"/velmor-*-windows)

status=0
count=0
for f in "$root"/x86/*.dll "$root"/x86/*.exe "$root"/x64/*.dll "$root"/x64/*.exe; do
  count=$((count + 1))
  name=${f#"$root"/}
  if ! osslsigncode verify -CAfile "$work/cert.pem" -in "$f" > "$work/verify.out" 2>&1; then
    echo "FAIL: $name: no signature that verifies"; status=1; continue
  fi
  grep -q "Subject: $subject\$" "$work/verify.out" || { echo "FAIL: $name is not signed by $subject"; status=1; }
done
[ "$count" -ge 14 ] || { echo "FAIL: only $count binaries"; status=1; }
(cd "$root" && sha256sum -c --quiet SHA256SUMS) || { echo "FAIL: checksums of the signed files"; status=1; }
grep -q "signed (Authenticode, SHA-256) by \`$subject\`" "$root/README.md" || { echo "FAIL: README does not name the signer"; status=1; }
grep -q "not signed" "$root/README.md" && { echo "FAIL: README of a signed zip says unsigned"; status=1; }
[ $status -eq 0 ] || exit 1
echo "ok: $count binaries signed by $subject, checksums and README"

for arch in x86 x64; do
  wine "$root/$arch/velmorctl.exe" --version > "$work/run.out" 2>&1 || { cat "$work/run.out"; echo "FAIL: signed $arch/velmorctl"; exit 1; }
done
echo "ok: signed programs run"
