#!/usr/bin/env bash
# `cmake --install` of the Windows build, as an engineer ships it, into scratch prefixes under WORK:
# the layout; every DLL a shipped one imports from what was built (the build's bin/, the GLib
# prefix) shipped in bin/; the DLLs as built and unsigned without a certificate; signed with a
# throw-away certificate (osslsigncode verify against it as CA), the password never on
# osslsigncode's command line nor in the output; a wrong password fails the install.
# Usage: checkInstall.sh WINDOWS_BUILD WORK GLIB_PREFIX OBJDUMP OSSLSIGNCODE OPENSSL SOURCE
set -euo pipefail
build=$1 work=$2 deps=$3 objdump=$4 signer=$5 openssl=$6 source=$7
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expected=(bin/kvtools.dll bin/kvtools.dll.debug bin/libffi-8.dll bin/libglib-2.0-0.dll bin/libgmodule-2.0-0.dll
          bin/libgobject-2.0-0.dll bin/libgthread-2.0-0.dll bin/libpcre2-8.dll lib/libkvtools.dll.a
          licenses/gcc-runtime/copyright licenses/glib2.0/COPYING licenses/libffi/LICENSE licenses/mingw-w64/copyright
          licenses/pcre2/LICENCE plugins/hallix.dll plugins/hallix.dll.debug)
if [ -f "$source/LICENSE" ]; then expected+=(licenses/hallix/LICENSE); fi

# --- unsigned ---
env -u HALLIX_SIGN_CERT -u HALLIX_SIGN_PASSWORD cmake --install "$build" --prefix "$work/plain" >"$work/plain.log"
have=$(cd "$work/plain" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [ "$have" != "$want" ]; then
   fail "the installed files are not the layout:"
   diff <(echo "$want") <(echo "$have") | sed -n 's/^[<>]/  &/p' || true
fi
for f in plugins/hallix.dll plugins/hallix.dll.debug bin/kvtools.dll bin/kvtools.dll.debug; do
   cmp -s "$work/plain/$f" "$build/bin/${f#*/}" || fail "$f is not the DLL as built"
done
# A program loads plugins/hallix.dll with bin/ as its own folder: whatever a shipped DLL imports
# from the build or the GLib prefix must lie in bin/.
for dll in "$work"/plain/bin/*.dll "$work"/plain/plugins/*.dll; do
   while read -r imported; do
      lower=${imported,,}
      built=$(find "$build/bin" "$deps/bin" -maxdepth 1 -iname "$lower" | head -1)
      if [ -n "$built" ] && [ -z "$(find "$work/plain/bin" -maxdepth 1 -iname "$lower")" ]; then
         fail "${dll#"$work"/plain/} imports $imported, which is not shipped in bin/"
      fi
   done < <("$objdump" -p "$dll" | sed -n 's/^\s*DLL Name: //p')
done
for f in "$work"/plain/licenses/*/*; do
   [ -s "$f" ] || fail "${f#"$work"/plain/} is empty"
done
if "$signer" verify -in "$work/plain/plugins/hallix.dll" >"$work/verify-plain.log" 2>&1; then
   fail "hallix.dll installed without a certificate is signed"
fi

# --- a throw-away certificate ---
cert="$work/cert"
mkdir -p "$cert"
(umask 077 && printf '%s' "throw-away $RANDOM$RANDOM" >"$cert/password")
password=$(cat "$cert/password")
"$openssl" req -x509 -newkey rsa:2048 -nodes -keyout "$cert/key.pem" -out "$cert/cert.pem" -days 2 \
   -subj "/CN=Hallix test signer" -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
   >/dev/null 2>&1
"$openssl" pkcs12 -export -inkey "$cert/key.pem" -in "$cert/cert.pem" -out "$cert/signer.p12" \
   -passout "file:$cert/password"

# osslsigncode behind a recorder of its command lines, to show the password is not on them.
cat >"$work/recorder.sh" <<REC
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$work/signer-arguments"
exec "$signer" "\$@"
REC
chmod +x "$work/recorder.sh"
: >"$work/signer-arguments"
mkdir -p "$work/direct"
cp "$build/bin/kvtools.dll" "$work/direct/"
HALLIX_SIGN_CERT="$cert/signer.p12" HALLIX_SIGN_PASSWORD="$password" \
   "$source/windows/sign.sh" "$work/recorder.sh" "$work/direct/kvtools.dll" >"$work/direct.log" 2>&1 ||
   fail "sign.sh failed: $(cat "$work/direct.log")"
grep -q -- "-readpass" "$work/signer-arguments" || fail "osslsigncode was not given the password by file"
if grep -qF -- "$password" "$work/signer-arguments"; then fail "the password is on osslsigncode's command line"; fi

HALLIX_SIGN_CERT="$cert/signer.p12" HALLIX_SIGN_PASSWORD="$password" \
   cmake --install "$build" --prefix "$work/signed" >"$work/signed.log" 2>&1 || fail "the signed install failed: $(cat "$work/signed.log")"
if grep -qF -- "$password" "$work/signed.log"; then fail "the install's output shows the password"; fi
for f in plugins/hallix.dll bin/kvtools.dll; do
   if ! "$signer" verify -CAfile "$cert/cert.pem" -in "$work/signed/$f" >"$work/verify.log" 2>&1; then
      fail "$f: the signature does not verify:"
      sed 's/^/  /' "$work/verify.log"
   elif ! grep -q "Signature verification: ok" "$work/verify.log"; then
      fail "$f: osslsigncode verify said no 'Signature verification: ok'"
   fi
   # Without its signature, the signed DLL is the one built, but for the PE checksum signing sets
   # and the padding that aligns the signature.
   "$signer" remove-signature -in "$work/signed/$f" -out "$work/unsigned.dll" >/dev/null 2>&1
   python3 - "$work/unsigned.dll" "$build/bin/${f#*/}" <<'PY' || fail "$f: signed, it differs from the DLL built in more than its signature"
import sys
def image(path):
    data = bytearray(open(path, "rb").read())
    checksum = int.from_bytes(data[0x3C:0x40], "little") + 24 + 64
    data[checksum:checksum + 4] = bytes(4)
    return data
unsigned, built = image(sys.argv[1]), image(sys.argv[2])
tail = unsigned[len(built):]
sys.exit(0 if unsigned[:len(built)] == built and len(tail) < 8 and not any(tail) else 1)
PY
   rm -f "$work/unsigned.dll"
done
# The GLib DLLs are Debian's builds as they are, not signed by us.
cmp -s "$work/signed/bin/libglib-2.0-0.dll" "$deps/bin/libglib-2.0-0.dll" || fail "libglib-2.0-0.dll changed"

# A wrong password fails the install, and says so.
if HALLIX_SIGN_CERT="$cert/signer.p12" HALLIX_SIGN_PASSWORD="not the password" \
      cmake --install "$build" --prefix "$work/wrong" >"$work/wrong.log" 2>&1; then
   fail "the install with a wrong password succeeded"
fi
grep -q "Signing the DLLs failed" "$work/wrong.log" || fail "the failed install does not say that signing failed"
if "$signer" verify -in "$work/wrong/plugins/hallix.dll" >/dev/null 2>&1; then
   fail "hallix.dll is signed after signing failed"
fi

if [ "$failures" -gt 0 ]; then
   exit 1
fi
rm -rf "$work"
echo "install layout, unsigned and signed: ok"
