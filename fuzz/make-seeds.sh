#!/usr/bin/env bash
# Makes the seeds of the structure-aware verification targets with openssl:
# signed files laid out as first range, '<', the detached message in hex,
# '0' padding, '>', second range.
#   corpus_structured/  signatures over both ranges (_ALL and _Hash)
#   corpus_leading/     signatures over the first range only (_D)
# Each seed is one kind of message: RSA with SHA-1/256/384/512 with and
# without signed attributes, several attribute sets (the usual one with the
# signing time, without the capabilities, with an ESS signing-certificate
# attribute, with a receipt request), ECDSA on P-256, P-384 and P-521 with
# and without attributes, RSA-PSS (SHA-256; SHA-384 with salt 32; SHA-512
# with MGF1 SHA-256; without attributes), two signers, no certificates,
# key-identifier signers (RSA and EC), BER (indefinite lengths).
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
identity p521 -algorithm EC -pkeyopt ec_paramgen_curve:P-521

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
p256=(-signer "$work/p256.pem" -inkey "$work/p256.key")
p384=(-signer "$work/p384.pem" -inkey "$work/p384.key")
p521=(-signer "$work/p521.pem" -inkey "$work/p521.key")
for dir in corpus_structured corpus_leading; do
    # Each seed is written again; inputs kept from findings, which this
    # script does not make, stay.
    mkdir -p "$dir"
    seed "$dir" sha1_no_attributes "$work/content" "${rsa[@]}" -md sha1 -noattr
    seed "$dir" sha1_signed_attributes "$work/content" "${rsa[@]}" -md sha1
    seed "$dir" sha256_signed_attributes "$work/content" "${rsa[@]}" -md sha256
    seed "$dir" sha256_no_attributes "$work/content" "${rsa[@]}" -md sha256 -noattr
    seed "$dir" sha384_signed_attributes "$work/content" "${rsa[@]}" -md sha384
    seed "$dir" sha512_signed_attributes "$work/content" "${rsa[@]}" -md sha512
    seed "$dir" sha256_no_capabilities "$work/content" "${rsa[@]}" -md sha256 -nosmimecap
    seed "$dir" sha256_signing_certificate "$work/content" "${rsa[@]}" -md sha256 -cades
    seed "$dir" sha384_receipt_request "$work/content" "${rsa[@]}" -md sha384 -receipt_request_all \
        -receipt_request_to fuzz@korvane.invalid
    seed "$dir" ec_p256 "$work/content" "${p256[@]}" -md sha256
    seed "$dir" ec_p256_sha1 "$work/content" "${p256[@]}" -md sha1
    seed "$dir" ec_p256_no_attributes "$work/content" "${p256[@]}" -md sha256 -noattr
    seed "$dir" ec_p384 "$work/content" "${p384[@]}" -md sha384
    seed "$dir" ec_p384_no_attributes "$work/content" "${p384[@]}" -md sha384 -noattr
    seed "$dir" ec_p521 "$work/content" "${p521[@]}" -md sha512
    seed "$dir" ec_p521_no_attributes "$work/content" "${p521[@]}" -md sha512 -noattr
    seed "$dir" rsa_pss "$work/content" "${rsa[@]}" -md sha256 -keyopt rsa_padding_mode:pss
    seed "$dir" rsa_pss_sha384_salt32 "$work/content" "${rsa[@]}" -md sha384 -keyopt rsa_padding_mode:pss \
        -keyopt rsa_pss_saltlen:32
    seed "$dir" rsa_pss_sha512_mgf1_sha256 "$work/content" "${rsa[@]}" -md sha512 -keyopt rsa_padding_mode:pss \
        -keyopt rsa_mgf1_md:sha256
    seed "$dir" rsa_pss_no_attributes "$work/content" "${rsa[@]}" -md sha256 -noattr -keyopt rsa_padding_mode:pss
    seed "$dir" two_signers "$work/content" "${rsa[@]}" -signer "$work/rsa2.pem" -inkey "$work/rsa2.key" -md sha256
    seed "$dir" no_certificates "$work/content" "${rsa[@]}" -md sha256 -nocerts
    seed "$dir" key_identifier_signer "$work/content" "${rsa[@]}" -md sha256 -keyid
    seed "$dir" ec_key_identifier_signer "$work/content" "${p256[@]}" -md sha256 -keyid
    seed "$dir" ber_indefinite "$work/content" "${rsa[@]}" -md sha256 -stream
done
