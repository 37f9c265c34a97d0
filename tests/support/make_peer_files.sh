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

# A signer under an intermediate and a root, in PKCS#12 files of the layouts
# people have (password "pw"): the leaf alone; with its chain, the
# intermediate then the root and the other way round (openssl pkcs12 -export
# -certfile); with the root alone; every certificate with a key identifier
# and the leaf last (GnuTLS certtool); and NSS's export of the imported file
# (pk12util). chain-leaf.der is the leaf's certificate.
cat >chain-ca.ext <<'EXT'
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
EXT
cat >chain-leaf.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
EXT
"$make_key" chain-root.key
"$make_key" chain-int.key
"$make_key" chain-leaf.key
openssl req -x509 -key chain-root.key -subj '/CN=Korvane Chain Root' -days 30 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out chain-root.pem
openssl req -new -key chain-int.key -subj '/CN=Korvane Chain Intermediate' |
    openssl x509 -req -CA chain-root.pem -CAkey chain-root.key -set_serial 2 -days 30 -extfile chain-ca.ext \
        -out chain-int.pem 2>/dev/null
openssl req -new -key chain-leaf.key -subj '/CN=Korvane Chain Signer' |
    openssl x509 -req -CA chain-int.pem -CAkey chain-int.key -set_serial 3 -days 30 -extfile chain-leaf.ext \
        -out chain-leaf.pem 2>/dev/null
openssl x509 -in chain-leaf.pem -outform DER -out chain-leaf.der
cat chain-int.pem chain-root.pem >chain-up.pem
cat chain-root.pem chain-int.pem >chain-down.pem
export_leaf() {
    out=$1
    shift
    openssl pkcs12 -export -in chain-leaf.pem -inkey chain-leaf.key -name 'Korvane chain signer' -passout pass:pw \
        -out "$out" "$@"
}
export_leaf chain-leaf-only.p12
export_leaf chain-up.p12 -certfile chain-up.pem
export_leaf chain-down.p12 -certfile chain-down.pem
export_leaf chain-root.p12 -certfile chain-root.pem
if command -v certtool >/dev/null; then
    cat chain-root.pem chain-int.pem chain-leaf.pem >chain-leaf-last.pem
    certtool --to-p12 --load-certificate chain-leaf-last.pem --load-privkey chain-leaf.key --p12-name signer \
        --password pw --outder --outfile chain-leaf-last.p12 >/dev/null 2>&1
else
    echo "certtool is not installed: no chain-leaf-last.p12" >&2
fi
if command -v pk12util >/dev/null; then
    rm -rf chain-nssdb && mkdir chain-nssdb
    certutil -N -d chain-nssdb --empty-password
    pk12util -i chain-up.p12 -d chain-nssdb -W pw -K '' >/dev/null
    pk12util -o chain-nss.p12 -n 'Korvane chain signer' -d chain-nssdb -W pw -K '' >/dev/null
else
    echo "pk12util is not installed: no chain-nss.p12" >&2
fi
