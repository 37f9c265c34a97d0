#!/bin/sh
# Detached signatures of content.bin as other signers' tools make them, one
# file each, for the suites' table of peer messages, and PKCS#12 files as
# older tools write them:
#   make_peer_files.sh DIR
# DIR may hold key.pem and cert.pem (RSA), signer.p12 (password "pw", friendly
# name "Korvane test") and content.bin; what is missing is made here. A
# message whose tool is not installed is left out, with a line on stderr.
set -eu
make_key=$(cd "$(dirname "$0")/../../cmake" && pwd)/full_length_rsa_key.sh
cd "$1"
[ -f key.pem ] || "$make_key" key.pem
[ -f cert.pem ] || openssl req -x509 -key key.pem -out cert.pem -subj '/CN=Korvane Test Signer' -days 30 2>/dev/null
[ -f signer.p12 ] || openssl pkcs12 -export -in cert.pem -inkey key.pem -name 'Korvane test' \
    -passout pass:pw -out signer.p12
[ -f content.bin ] || head -c 20000 /dev/urandom >content.bin

sign() {
    out=$1
    shift
    openssl cms -sign -binary -outform DER -in content.bin -out "$out" "$@"
}
signer="-signer cert.pem -inkey key.pem"

sign sha1-noattr.der $signer -noattr -md sha1
sign sha256-attr.der $signer -md sha256
sign pss-sha256-attr.der $signer -md sha256 -keyopt rsa_padding_mode:pss
sign pss-sha384-noattr.der $signer -noattr -md sha384 -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32
sign pss-sha512-mgf256.der $signer -md sha512 -keyopt rsa_padding_mode:pss -keyopt rsa_mgf1_md:sha256
# A version 3 signer names its certificate by subject key identifier, which
# a certificate made by openssl req carries.
openssl req -x509 -new -key key.pem -subj '/CN=Korvane Test Signer' -days 30 -out keyid.pem
sign keyid.der -signer keyid.pem -inkey key.pem -keyid -md sha256
# Ninety certificates carried along: a message over 64 KiB.
: >chain.pem
for i in $(seq 90); do
    openssl req -x509 -new -key key.pem -subj "/CN=Chain $i" -days 30 >>chain.pem
done
sign chain.der $signer -certfile chain.pem
# P-256 without certificates: a message under 256 bytes.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.pem -subj /CN=E -days 30 \
    -out ec-cert.pem 2>/dev/null
sign short.der -signer ec-cert.pem -inkey ec.pem -nocerts -noattr -md sha256

if command -v certtool >/dev/null; then
    certtool --p7-detached-sign --load-privkey key.pem --load-certificate cert.pem --infile content.bin \
        --outder --outfile certtool.der >/dev/null 2>&1
else
    echo "certtool is not installed: no certtool.der" >&2
fi
# NSS knows the certificate by the PKCS#12 friendly name; it writes
# indefinite lengths.
if command -v cmsutil >/dev/null; then
    rm -rf nssdb && mkdir nssdb
    certutil -N -d nssdb --empty-password
    pk12util -i signer.p12 -d nssdb -W pw -K '' >/dev/null
    certutil -M -n 'Korvane test' -t CT,CT,CT -d nssdb
    cmsutil -S -T -N 'Korvane test' -d nssdb -p '' -i content.bin -o nss.ber
else
    echo "cmsutil is not installed: no nss.ber" >&2
fi

# Key files: the legacy ciphers (RC2-40 certificate bags, 3DES key), and an
# EC key; password "pw".
openssl pkcs12 -export -legacy -in cert.pem -inkey key.pem -passout pass:pw -out legacy.p12
openssl pkcs12 -export -in ec-cert.pem -inkey ec.pem -passout pass:pw -out ec.p12
