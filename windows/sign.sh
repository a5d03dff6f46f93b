#!/usr/bin/env bash
# Signs PE files in place with osslsigncode (SHA-256), with the PKCS#12 certificate and key in
# the file HALLIX_SIGN_CERT, whose password is HALLIX_SIGN_PASSWORD (none when unset). The
# password goes to osslsigncode through a file only this user can read, never on a command line.
# Usage: sign.sh OSSLSIGNCODE FILE...
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
   sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
   exit 0
fi
signer=$1
shift
cert=${HALLIX_SIGN_CERT:?HALLIX_SIGN_CERT names no certificate}
if [ ! -x "$signer" ]; then
   echo "sign.sh: no osslsigncode ('$signer'); it is needed to sign with $cert" >&2
   exit 1
fi
if [ ! -r "$cert" ]; then
   echo "sign.sh: cannot read the certificate $cert" >&2
   exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(umask 077 && printf '%s' "${HALLIX_SIGN_PASSWORD-}" >"$work/password")
for file in "$@"; do
   if ! "$signer" sign -pkcs12 "$cert" -readpass "$work/password" -h sha256 -n "Korvane Tools" \
         -in "$file" -out "$work/signed" >"$work/log" 2>&1; then
      echo "sign.sh: signing $file with $cert failed:" >&2
      cat "$work/log" >&2
      exit 1
   fi
   # Replacing keeps the file's place and mode.
   cat "$work/signed" >"$file"
   rm -f "$work/signed"
   echo "Signed $file"
done
