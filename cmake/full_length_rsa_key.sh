#!/bin/sh
# Writes an RSA private key (PEM) none of whose private parts has a leading
# zero byte. Wine's PKCS#12 import misplaces such a shorter part and then
# signs with a broken key (signatures that never verify, different each
# time), so the keys the Windows suite signs with are made here.
# Usage: full_length_rsa_key.sh OUT [BITS]
set -eu
out=$1 bits=${2:-2048}
while :; do
    openssl genrsa -out "$out" "$bits" 2>/dev/null
    lengths=$(openssl rsa -in "$out" -traditional -outform DER 2>/dev/null | openssl asn1parse -inform DER |
        sed -n 's/.*INTEGER *:\([0-9A-F]*\).*/\1/p' | awk '{ printf "%d ", length($0) / 2 }')
    # version, modulus, public and private exponents, the primes, their exponents, the coefficient
    # shellcheck disable=SC2086 # the lengths are words
    set -- $lengths
    half=$((bits / 16))
    [ $# -eq 9 ] && [ "$4" -eq $((bits / 8)) ] && [ "$5" -eq $half ] && [ "$6" -eq $half ] &&
        [ "$7" -eq $half ] && [ "$8" -eq $half ] && [ "$9" -eq $half ] && exit 0
done
