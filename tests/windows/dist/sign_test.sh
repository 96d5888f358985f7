#!/usr/bin/env bash
# Signed builds: with a certificate that this test makes and throws away, the packaging step
# (the one that scripts/build-windows.sh --sign runs) signs every program of the zip and the
# MSI, and osslsigncode verifies each against the test's own root; a wrong password fails the
# step without showing the password. The build's own zip and MSI, made without --sign, carry no
# signature. Bad --sign arguments stop build-windows.sh before it builds anything.
#   sign_test.sh SOURCE_DIR STAGED_ZIP STAGED_MSI -- PACKAGE_ARGS...
set -uo pipefail
src=$1 zip=$2 msi=$3
shift 4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A root, and a code-signing certificate under it, in a PKCS#12 file with a password.
cd "$work" || exit 1
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
  -subj "/CN=kivRtcUtil test root" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign 2>/dev/null || { echo "openssl cannot make a root"; exit 1; }
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=kivRtcUtil test signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >signer.ext
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 \
  -extfile signer.ext -out signer.pem 2>/dev/null
printf 'not-a-real-secret-42\n' >password.txt
printf 'wrong-password\n' >wrong.txt
openssl pkcs12 -export -inkey signer.key -in signer.pem -out signer.pfx \
  -passout file:password.txt 2>/dev/null || { echo "openssl cannot write the pfx"; exit 1; }

package() { # package OUT_DIR PASSWORD_FILE CMAKE_ARGS...: the packaging step, signing
  local dir=$1 password=$2
  shift 2
  cmake -DSTAGE="$dir/stage" -DZIP="$dir/kivRtcUtil-windows.zip" -DMSI="$dir/kivRtcUtil-windows.msi" \
    -DSIGN_PFX="$work/signer.pfx" -DSIGN_PASSWORD_FILE="$password" -DOSSLSIGNCODE="$(command -v osslsigncode)" \
    "$@" 2>&1
}
args=("$@")
verify() { osslsigncode verify -CAfile "$work/root.pem" -in "$1" 2>&1; }

echo "== signed"
out=$(package "$work/signed" "$work/password.txt" "${args[@]}") || fail "the signing step failed: $out"
mkdir -p unpacked && unzip -q -o "$work/signed/kivRtcUtil-windows.zip" -d unpacked ||
  fail "cannot unpack the signed zip"
signed=0
for file in unpacked/*.exe "$work/signed/kivRtcUtil-windows.msi"; do
  said=$(verify "$file")
  if grep -q '^Signature verification: ok' <<<"$said" &&
      grep -q 'kivRtcUtil test signer' <<<"$said"; then
    signed=$((signed + 1))
    echo "signed and verified: $(basename "$file")"
  else
    fail "$(basename "$file") is not signed by the test's signer: $said"
  fi
  grep -q 'Timestamp time' <<<"$said" &&
    fail "$(basename "$file") has a time stamp, though no server was named"
done
[ "$signed" = 5 ] || fail "$signed of 4 programs and the MSI are signed"

echo "== a wrong password"
out=$(package "$work/wrong" "$work/wrong.txt" "${args[@]}") && fail "signing with a wrong password succeeded"
grep -q 'osslsigncode cannot sign' <<<"$out" || fail "the failure does not say what failed: $out"
grep -q 'not-a-real-secret\|wrong-password' <<<"$out" && fail "the failure shows the password: $out"

echo "== the build's own, unsigned"
mkdir -p plain && unzip -q -o "$zip" -d plain || fail "cannot unpack $zip"
for file in plain/*.exe "$msi"; do
  verify "$file" | grep -q '^Signature verification: ok' && fail "$(basename "$file") is signed"
done

echo "== build-windows.sh refuses bad signing arguments at once"
for bad in "--sign $work/missing.pfx" "--sign-password-file $work/password.txt" \
    "--sign-timestamp http://127.0.0.1:9/" "--sign"; do
  # shellcheck disable=SC2086
  out=$(timeout 20 bash "$src/scripts/build-windows.sh" $bad 2>&1)
  code=$?
  [ "$code" = 2 ] || fail "build-windows.sh $bad: exit $code, not 2: $out"
  grep -q '^usage: build-windows.sh' <<<"$out" || fail "build-windows.sh $bad says no usage: $out"
done

[ "$failures" = 0 ] && echo "sign: all checks passed"
exit $((failures > 0))
