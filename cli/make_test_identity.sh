#!/usr/bin/env bash
# Makes the test identity: an RSA-2048 key and a self-signed, non-CA
# certificate in a PKCS#12 file, with its password in a setting file beside it.
# Usage: make_test_identity.sh OUTPUT.p12 PASSWORD
set -euo pipefail
out=$1 password=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 077
"$(dirname "$0")/../cmake/full_length_rsa_key.sh" "$work/key.pem"
openssl req -x509 -key "$work/key.pem" -out "$work/cert.pem" -days 3650 \
    -subj "/CN=Korvane Test Signer (not for production use)/O=Korvane test identity" \
    -addext "basicConstraints=critical,CA:FALSE" \
    -addext "keyUsage=critical,digitalSignature,nonRepudiation" 2>/dev/null
printf '%s\n' "$password" > "$out.password"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -name "Korvane test identity" \
    -out "$out" -passout "file:$out.password"
