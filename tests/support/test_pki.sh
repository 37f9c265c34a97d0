# A small PKI for the time and revocation cases, sourced by the case table:
# a root CA with an `openssl ca` database (its CRLs and an OCSP responder's
# certificate), signers issued by it, a timestamp authority under a root of
# its own, and the loopback services (loopback_services.py) that answer for
# them. Every certificate names the services' CRL and OCSP addresses.
#
#   start_services DIR     starts the services for DIR; sets $port, stopped on exit
#   make_pki DIR           the CA, the OCSP responder and the TSA, whose CRL is
#                          served and DIR/www/tsa.crl (after start_services)
#   make_signer DIR NAME [ENDDATE [STARTDATE]]  DIR/NAME.p12 (password in DIR/password.txt), in the CA's index
#   make_unknown_signer DIR NAME    a signer the CA issued outside its index
#   revoke DIR NAME [REASON]        revokes NAME now (in the index; CRLs made later list it)
#   make_crl DIR OUT [LAST NEXT]    a CRL of the index (LAST/NEXT: YYYYMMDDHHMMSSZ), DER, also served
#   revoke_tsa DIR OUT              revokes the TSA's certificate now; OUT: its root's new CRL, also served
#   renew_tsa_crl DIR               the TSA root's next CRL, issued now, served
pki_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

start_services() {
    local dir=$1
    mkdir -p "$dir/www"
    python3 "$pki_support/loopback_services.py" "$dir" "$dir/port" 2>"$dir/services.log" &
    services_pid=$!
    trap 'kill "$services_pid" 2>/dev/null' EXIT
    for _ in $(seq 100); do [[ -s $dir/port ]] && break; sleep 0.05; done
    port=$(cat "$dir/port") || { echo "the loopback services did not start"; exit 1; }
}

pki_conf() {  # DIR: the CA's configuration, with the services' addresses
    cat <<EOF
[ca]
default_ca = root
[root]
dir = $1/ca
database = \$dir/index.txt
serial = \$dir/serial
crlnumber = \$dir/crlnumber
new_certs_dir = \$dir/issued
certificate = \$dir/ca.pem
private_key = \$dir/ca.key
default_md = sha256
default_days = 30
default_crl_days = 7
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
organizationName = optional
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = emailProtection
crlDistributionPoints = URI:http://127.0.0.1:$port/root.crl
authorityInfoAccess = OCSP;URI:http://127.0.0.1:$port/ocsp
[responder]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, OCSPSigning
[tsa_cert]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
crlDistributionPoints = URI:http://127.0.0.1:$port/tsa.crl
[tsa_root]
dir = $1/tsa
database = \$dir/index.txt
serial = \$dir/certserial
crlnumber = \$dir/crlnumber
new_certs_dir = \$dir
certificate = \$dir/root.pem
private_key = \$dir/root.key
default_md = sha256
default_days = 30
default_crl_days = 7
policy = any
unique_subject = no
[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[tsa]
default_tsa = tsa_section
[tsa_section]
dir = $1/tsa
serial = \$dir/serial
signer_cert = \$dir/tsa.pem
certs = \$dir/root.pem
signer_key = \$dir/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
ess_cert_id_chain = no
EOF
}

make_pki() {
    local dir=$1
    mkdir -p "$dir/ca/issued" "$dir/tsa"
    : > "$dir/ca/index.txt"
    echo 1000 > "$dir/ca/serial"
    echo 01 > "$dir/ca/crlnumber"
    echo 01 > "$dir/tsa/serial"
    : > "$dir/tsa/index.txt"
    echo 07 > "$dir/tsa/certserial"
    echo 01 > "$dir/tsa/crlnumber"
    echo secret > "$dir/password.txt"
    pki_conf "$dir" > "$dir/ca.cnf"
    cp "$dir/ca.cnf" "$dir/tsa.cnf"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca/ca.key" -out "$dir/ca/ca.pem" -days 60 \
        -subj "/CN=Korvane Revocation Test Root" -config "$dir/ca.cnf" -extensions v3_ca 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/ca/ocsp.key" -out "$dir/ca/ocsp.csr" \
        -subj "/CN=Korvane Test OCSP Responder" 2>/dev/null
    openssl ca -batch -config "$dir/ca.cnf" -extensions responder -in "$dir/ca/ocsp.csr" -out "$dir/ca/ocsp.pem" \
        2>/dev/null
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/tsa/root.key" -out "$dir/tsa/root.pem" -days 60 \
        -subj "/CN=Korvane Test TSA Root" -config "$dir/ca.cnf" -extensions v3_ca 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/tsa/tsa.key" -out "$dir/tsa/tsa.csr" \
        -subj "/CN=Korvane Test Timestamp Authority" 2>/dev/null
    openssl ca -batch -config "$dir/ca.cnf" -name tsa_root -extensions tsa_cert -in "$dir/tsa/tsa.csr" \
        -out "$dir/tsa/tsa.pem" 2>/dev/null
    openssl ca -config "$dir/ca.cnf" -name tsa_root -gencrl -out "$dir/tsa/crl.pem" 2>/dev/null
    openssl crl -in "$dir/tsa/crl.pem" -outform DER -out "$dir/www/tsa.crl"
    [[ -s $dir/ca/ocsp.pem && -s $dir/tsa/tsa.pem ]] || { echo "the test PKI could not be made"; exit 1; }
}

pkcs12_of() {  # DIR NAME
    openssl pkcs12 -export -inkey "$1/$2.key" -in "$1/$2.pem" -certfile "$1/ca/ca.pem" -out "$1/$2.p12" \
        -passout pass:secret
}

make_signer() {  # DIR NAME [ENDDATE [STARTDATE], YYYYMMDDHHMMSSZ]
    local dir=$1 name=$2
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/$name.key" -out "$dir/$name.csr" \
        -subj "/CN=Korvane Test Signer $name/O=Korvane" 2>/dev/null
    openssl ca -batch -config "$dir/ca.cnf" -extensions signer -in "$dir/$name.csr" -out "$dir/$name.pem" \
        ${3:+-enddate "$3"} ${4:+-startdate "$4"} 2>/dev/null
    [[ -s $dir/$name.pem ]] || { echo "signer $name could not be issued"; exit 1; }
    pkcs12_of "$dir" "$name"
}

make_unknown_signer() {  # DIR NAME
    local dir=$1 name=$2
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/$name.key" -out "$dir/$name.csr" \
        -subj "/CN=Korvane Test Signer $name/O=Korvane" 2>/dev/null
    openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca/ca.pem" -CAkey "$dir/ca/ca.key" -set_serial 0x7777 \
        -days 30 -extfile "$dir/ca.cnf" -extensions signer -out "$dir/$name.pem" 2>/dev/null
    pkcs12_of "$dir" "$name"
}

revoke() {  # DIR NAME [REASON]
    openssl ca -config "$1/ca.cnf" -revoke "$1/$2.pem" -crl_reason "${3:-keyCompromise}" 2>/dev/null ||
        { echo "$2 could not be revoked"; exit 1; }
}

make_crl() {  # DIR OUT [LAST NEXT]
    local dir=$1 out=$2
    openssl ca -config "$dir/ca.cnf" -gencrl -out "$dir/crl.pem" \
        ${3:+-crl_lastupdate "$3" -crl_nextupdate "$4"} 2>/dev/null || { echo "no CRL"; exit 1; }
    openssl crl -in "$dir/crl.pem" -outform DER -out "$out"
    cp "$out" "$dir/www/root.crl"
}

revoke_tsa() {  # DIR OUT
    openssl ca -config "$1/ca.cnf" -name tsa_root -revoke "$1/tsa/tsa.pem" -crl_reason keyCompromise 2>/dev/null &&
        openssl ca -config "$1/ca.cnf" -name tsa_root -gencrl -out "$1/tsa/crl.pem" 2>/dev/null ||
        { echo "the TSA could not be revoked"; exit 1; }
    openssl crl -in "$1/tsa/crl.pem" -outform DER -out "$2"
    cp "$2" "$1/www/tsa.crl"
}

renew_tsa_crl() {  # DIR
    openssl ca -config "$1/ca.cnf" -name tsa_root -gencrl -out "$1/tsa/crl.pem" 2>/dev/null &&
        openssl crl -in "$1/tsa/crl.pem" -outform DER -out "$1/www/tsa.crl" || { echo "no TSA CRL"; exit 1; }
}
