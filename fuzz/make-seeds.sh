#!/usr/bin/env bash
# Makes the seeds of the structure-aware verification targets with openssl:
# signed files laid out as first range, '<', the detached message in hex,
# '0' padding, '>', second range.
#   corpus_structured/  signatures over both ranges (_ALL and _Hash)
#   corpus_leading/     signatures over the first range only (_D)
# Each seed is one kind of message: SHA-1 without attributes, SHA-256 with
# signed attributes, EC P-256 and P-384, RSA-PSS, two signers, no
# certificates, a key-identifier signer, BER (indefinite lengths).
# Usage: fuzz/make-seeds.sh   (writes into fuzz/, replacing those seeds)
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

identity() {  # identity NAME KEY-OPTIONS...
    local name=$1
    shift
    openssl genpkey "$@" -out "$work/$name.key" 2>/dev/null
    openssl req -new -x509 -key "$work/$name.key" -subj "/CN=Korvane fuzz seed $name" -days 3650 \
        -out "$work/$name.pem" 2>/dev/null
}
identity rsa -algorithm RSA -pkeyopt rsa_keygen_bits:2048
identity rsa2 -algorithm RSA -pkeyopt rsa_keygen_bits:1024
identity p256 -algorithm EC -pkeyopt ec_paramgen_curve:P-256
identity p384 -algorithm EC -pkeyopt ec_paramgen_curve:P-384

# seed DIR NAME CONTENT-FILE cms-sign-options...: the message over CONTENT-FILE
seed() {
    local dir=$1 name=$2 content=$3
    shift 3
    openssl cms -sign -binary -in "$content" -outform DER -out "$work/$name.der" "$@"
    python3 - "$work/$name.der" "$dir/$name" "$content" "$dir" <<'EOF'
import sys
message, out, content, kind = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
der = open(message, 'rb').read()
body = open(content, 'rb').read()
split = len(body) // 3 if kind.endswith('corpus_structured') else len(body)
extra = b'' if kind.endswith('corpus_structured') else b' trailer outside the signature\n'
window = b'<' + der.hex().upper().encode() + b'0' * 16 + b'>'
open(out, 'wb').write(body[:split] + window + body[split:] + extra)
EOF
}

printf 'Korvane fuzz seed content: a short signed document.\n%.0s' {1..6} >"$work/content"
rsa=(-signer "$work/rsa.pem" -inkey "$work/rsa.key")
for dir in corpus_structured corpus_leading; do
    rm -rf "$dir"
    mkdir -p "$dir"
    seed "$dir" sha1_no_attributes "$work/content" "${rsa[@]}" -md sha1 -noattr
    seed "$dir" sha256_signed_attributes "$work/content" "${rsa[@]}" -md sha256
    seed "$dir" sha512_signed_attributes "$work/content" "${rsa[@]}" -md sha512
    seed "$dir" ec_p256 "$work/content" -signer "$work/p256.pem" -inkey "$work/p256.key" -md sha256
    seed "$dir" ec_p384_no_attributes "$work/content" -signer "$work/p384.pem" -inkey "$work/p384.key" \
        -md sha384 -noattr
    seed "$dir" rsa_pss "$work/content" "${rsa[@]}" -md sha256 -keyopt rsa_padding_mode:pss
    seed "$dir" two_signers "$work/content" "${rsa[@]}" -signer "$work/rsa2.pem" -inkey "$work/rsa2.key" -md sha256
    seed "$dir" no_certificates "$work/content" "${rsa[@]}" -md sha256 -nocerts
    seed "$dir" key_identifier_signer "$work/content" "${rsa[@]}" -md sha256 -keyid
    seed "$dir" ber_indefinite "$work/content" "${rsa[@]}" -md sha256 -stream
done
