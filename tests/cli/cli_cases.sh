#!/usr/bin/env bash
# The korvane tool's command lines and what each must give: exit status and
# a pattern its standard output (or, where named, standard error) must match.
# Usage: cli_cases.sh KORVANE WORKDIR CASE
set -uo pipefail
korvane=$1 work=$2 name=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "${work:?}/$name"
mkdir -p "$work/$name" && cd "$work/$name" || exit 1
export KORVANE_PASSWORD=
unset KORVANE_PASSWORD KORVANE_PIN

# expect STATUS PATTERN [stderr] -- COMMAND...
expect() {
    local status=$1 pattern=$2 stream=stdout
    shift 2
    if [[ $1 == stderr ]]; then stream=stderr; shift; fi
    [[ $1 == -- ]] && shift
    "$@" > out.txt 2> err.txt
    local got=$?
    local text
    text=$(cat "$([[ $stream == stdout ]] && echo out.txt || echo err.txt)")
    if [[ $got -ne $status ]] || ! grep -Eq -- "$pattern" <<<"$text"; then
        echo "FAILED: $*"
        echo "  exit $got (wanted $status); $stream must match: $pattern"
        echo "  stdout: $(head -c 2000 out.txt)"
        echo "  stderr: $(head -c 2000 err.txt)"
        exit 1
    fi
}

identity() {  # a PKCS#12 identity of our own, password "secret"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 \
        -subj "/CN=Korvane CLI Test/O=Korvane" 2>/dev/null
    openssl pkcs12 -export -inkey key.pem -in cert.pem -out id.p12 -passout pass:secret
    echo secret > password.txt
}

window_file() {  # FILE DIGITS: a first range, the window, a second range
    { printf 'first range of the file\n<'; head -c "$2" /dev/zero | tr '\0' '0'; printf '>\nsecond range\n'; } > "$1"
    echo "0,24,$((24 + $2 + 2)),13"
}

case_digest_prints_hex() {
    printf abc > abc.txt
    expect 0 '^A9993E364706816ABA3E25717850C26C9CD0D89D$' -- "$korvane" digest abc.txt
}
case_digest_json() {
    printf abc > abc.txt
    expect 0 '"sha1": "A9993E364706816ABA3E25717850C26C9CD0D89D"' -- "$korvane" --json digest abc.txt --length 3
}
case_digest_missing_file() {
    expect 2 'cannot find' stderr -- "$korvane" digest missing.txt
}
case_usage_error() {
    expect 64 'required|Error' stderr -- "$korvane" verify
}
case_help_names_an_example() {
    expect 0 'example: korvane sign' -- "$korvane" sign --help
}
case_sign_verifies_with_openssl() {
    identity
    printf 'content to sign\n' > doc.txt
    expect 0 'signature_bytes' -- "$korvane" sign doc.txt --pfx id.p12 --password-file password.txt -o doc.p7s
    expect 0 'Verification successful' stderr -- openssl cms -verify -binary -inform DER -in doc.p7s \
        -content doc.txt -noverify -out /dev/null
}
case_sign_prefix_hex() {
    identity
    printf 'content to sign\n' > doc.txt
    expect 0 'output' -- "$korvane" sign doc.txt --length 7 --hex --pfx id.p12 --password-file password.txt -o doc.hex
    xxd -r -p doc.hex > doc.p7s
    head -c 7 doc.txt > prefix.txt
    expect 0 'Verification successful' stderr -- openssl cms -verify -binary -inform DER -in doc.p7s \
        -content prefix.txt -noverify -out /dev/null
}
case_sign_wrong_password() {
    identity
    echo wrong > wrong.txt
    printf 'x' > doc.txt
    expect 2 'password is wrong' stderr -- "$korvane" sign doc.txt --pfx id.p12 --password-file wrong.txt
}
case_embed_then_verify() {
    identity
    ranges=$(window_file doc.txt 6000)
    expect 0 'embedded' -- "$korvane" sign doc.txt --embed --ranges "$ranges" --pfx id.p12 --password-file password.txt
    expect 0 'verified: true' -- "$korvane" verify doc.txt --ranges "$ranges" --trust cert.pem
    expect 0 'subject: .*Korvane CLI Test' -- "$korvane" verify doc.txt --ranges "$ranges" --trust cert.pem --chunk 7
}
case_tampered_file_does_not_verify() {
    identity
    ranges=$(window_file doc.txt 6000)
    "$korvane" sign doc.txt --embed --ranges "$ranges" --pfx id.p12 --password-file password.txt >/dev/null 2>&1
    printf 'F' | dd of=doc.txt bs=1 seek=0 conv=notrunc 2>/dev/null
    expect 1 '"verified": false' -- "$korvane" --json verify doc.txt --ranges "$ranges"
}
case_window_too_small_leaves_file_unchanged() {
    identity
    ranges=$(window_file doc.txt 100)
    before=$(sha1sum doc.txt)
    expect 2 'window too small: the signature needs [0-9]+ hex digits, the window holds 100' stderr -- \
        "$korvane" sign doc.txt --embed --ranges "$ranges" --pfx id.p12 --password-file password.txt
    [[ $(sha1sum doc.txt) == "$before" ]] || { echo "FAILED: the file changed"; exit 1; }
}
case_verify_prefix_and_content() {
    identity
    printf 'the signed content\n' > content.txt
    "$korvane" sign content.txt --pfx id.p12 --password-file password.txt -o content.p7s >/dev/null 2>&1
    hex=$(xxd -p content.p7s | tr -d '\n' | tr a-f A-F)
    { printf 'the signed content\n<%s>\n' "$hex"; } > holder.txt
    r1=19 r2=$((19 + ${#hex} + 2))
    expect 0 'verified: true' -- "$korvane" verify holder.txt --ranges "0,$r1,$r2,0" --prefix 19 --trust cert.pem
    expect 0 'verified: true' -- "$korvane" verify holder.txt --ranges "0,$r1,$r2,0" --content content.txt --trust cert.pem
    expect 1 'verified: false' -- "$korvane" verify holder.txt --ranges "0,$r1,$r2,0" --prefix 18
}
case_verify_missing_file() {
    expect 2 'could not be opened' stderr -- "$korvane" verify missing.txt --ranges 0,1,2,3
}
case_extract_text_and_der() {
    identity
    ranges=$(window_file doc.txt 6000)
    "$korvane" sign doc.txt --embed --ranges "$ranges" --pfx id.p12 --password-file password.txt >/dev/null 2>&1
    expect 0 '^3082' -- "$korvane" extract doc.txt --ranges "$ranges"
    expect 0 'output' -- "$korvane" extract doc.txt --ranges "$ranges" --der -o sig.der
    expect 0 'signedData' -- openssl cms -cmsout -print -inform DER -in sig.der
}
case_pdf_signed_by_openssl_verifies_like_pdfsig() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 \
        -subj "/CN=Korvane PDF Test" 2>/dev/null
    python3 "$here/make_pdf.py" signed.pdf --sign-with key.pem cert.pem > /dev/null
    expect 0 'verified: true' -- "$korvane" verify signed.pdf --byterange --trust cert.pem
    if command -v pdfsig >/dev/null; then
        expect 0 'Signature is Valid' -- pdfsig signed.pdf
    fi
    LC_ALL=C sed -i 's/MediaBox \[0 0 200 200\]/MediaBox [0 0 200 201]/' signed.pdf  # same length
    expect 1 'verified: false' -- "$korvane" verify signed.pdf --byterange
    if command -v pdfsig >/dev/null; then
        expect 0 'Signature is Invalid|Digest Mismatch' -- pdfsig signed.pdf
    fi
}
case_pdf_signed_by_korvane_passes_pdfsig() {
    identity
    python3 "$here/make_pdf.py" doc.pdf > /dev/null
    expect 0 'embedded' -- "$korvane" sign doc.pdf --embed --byterange --pfx id.p12 --password-file password.txt
    expect 0 'verified: true' -- "$korvane" verify doc.pdf --byterange --trust cert.pem
    if command -v pdfsig >/dev/null; then
        expect 0 'Signature is Valid' -- pdfsig doc.pdf
    fi
}
case_sign_with_token_key() {
    local module=/usr/lib/softhsm/libsofthsm2.so
    if ! command -v softhsm2-util >/dev/null || ! command -v pkcs11-tool >/dev/null || [[ ! -e $module ]]; then
        echo "skipped: softhsm2 or opensc is not installed"
        return
    fi
    identity
    mkdir -p tokens
    printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$PWD/tokens" > softhsm2.conf
    export SOFTHSM2_CONF=$PWD/softhsm2.conf KORVANE_PKCS11_MODULE=$module
    softhsm2-util --init-token --free --label korvane-cli --pin 1234 --so-pin 5678 >/dev/null
    openssl pkcs8 -topk8 -nocrypt -in key.pem -out key8.pem
    softhsm2-util --import key8.pem --token korvane-cli --label signer --id 01 --pin 1234 >/dev/null
    openssl x509 -in cert.pem -outform DER -out cert.der
    pkcs11-tool --module "$module" --token-label korvane-cli --login --pin 1234 \
        --write-object cert.der --type cert --id 01 --label signer >/dev/null 2>&1
    printf 'content on a token\n' > doc.txt
    echo 1234 > pin.txt
    echo 9999 > wrong-pin.txt
    expect 0 'signature_bytes' -- "$korvane" sign doc.txt --token --subject "CLI Test" --pin-file pin.txt -o doc.p7s
    expect 0 'Verification successful' stderr -- openssl cms -verify -binary -inform DER -in doc.p7s \
        -content doc.txt -noverify -out /dev/null
    expect 2 'PIN' stderr -- "$korvane" sign doc.txt --token --pin-file wrong-pin.txt -o bad.p7s
    expect 0 'signature_bytes' -- "$korvane" sign doc.txt --token --length 7 --pin-file pin.txt -o head.p7s
    expect 2 'refused the PIN' stderr -- "$korvane" sign doc.txt --token --length 7 --pin-file wrong-pin.txt
}
case_demo_runs() {
    expect 0 'Demo done' -- "$korvane" demo
}

# --- Certificate checks: validity at the time, key usage, trust -------------

# A small authority made with `openssl ca`: a root and an intermediate under
# it; leaves get chosen dates and extensions.
authority() {
    mkdir -p ca/new && : > ca/index.txt && echo 1000 > ca/serial
    cat > ca/ca.cnf <<'CNF'
[ca]
default_ca = cli_ca
[cli_ca]
database = ca/index.txt
new_certs_dir = ca/new
serial = ca/serial
default_md = sha256
default_days = 365
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[signer_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
[encryption_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,keyEncipherment
CNF
    openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
        -subj "/CN=Korvane CLI Root" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    issue intermediate root ca_ext "Korvane CLI Intermediate"
}

# issue NAME ISSUER EXTENSIONS COMMON_NAME [START END]: NAME.pem and NAME.key
issue() {
    local dates=()
    [[ $# -ge 6 ]] && dates=(-startdate "$5" -enddate "$6")
    openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$4" 2>/dev/null
    openssl ca -batch -config ca/ca.cnf -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" -out "$1.pem" \
        -extensions "$3" -notext "${dates[@]}" 2>/dev/null || { echo "FAILED: openssl ca for $1"; exit 1; }
}

# signed_by NAME: holder.txt carries NAME's signature of its first range (with
# the intermediate among the message's certificates); prints the ranges.
signed_by() {
    printf 'the signed content\n' > content.txt
    openssl cms -sign -binary -md sha256 -in content.txt -signer "$1.pem" -inkey "$1.key" \
        -certfile intermediate.pem -outform DER -out sig.der || { echo "FAILED: openssl cms -sign"; exit 1; }
    local hex
    hex=$(xxd -p sig.der | tr -d '\n' | tr a-f A-F)
    printf 'the signed content\n<%s>\n' "$hex" > holder.txt
    echo "0,19,$((19 + ${#hex} + 2)),0"
}

case_certificate_trusted_chain_through_intermediate() {
    authority
    issue signer intermediate signer_ext "Chain Signer"
    ranges=$(signed_by signer)
    expect 0 'certificate_checks.chain: Chain Signer <- Korvane CLI Intermediate <- Korvane CLI Root' -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
    expect 0 'trust.detail: chains to "Korvane CLI Root", a trust anchor given with --trust' -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
    expect 0 '"certificate_checks": \{"passed": true' -- \
        "$korvane" --json verify holder.txt --ranges "$ranges" --trust intermediate.pem --trust root.pem
}
case_certificate_untrusted_signer() {
    authority
    issue signer intermediate signer_ext "Chain Signer"
    ranges=$(signed_by signer)
    expect 3 'certificate_checks.trust.verdict: failed' -- "$korvane" verify holder.txt --ranges "$ranges"
    expect 3 'the chain ends at "Korvane CLI Intermediate", which is not a trust anchor|no issuer found for "Korvane CLI Intermediate"' \
        stderr -- "$korvane" verify holder.txt --ranges "$ranges"
    expect 3 'verified: true' -- "$korvane" verify holder.txt --ranges "$ranges"  # intact, apart from trust
    # A self-signed signer that nobody trusts.
    identity
    ranges=$(window_file doc.txt 6000)
    "$korvane" sign doc.txt --embed --ranges "$ranges" --pfx id.p12 --password-file password.txt >/dev/null 2>&1
    expect 3 'is self-signed and not a trust anchor; trust it with --trust FILE' stderr -- \
        "$korvane" verify doc.txt --ranges "$ranges"
    openssl x509 -in root.pem -outform DER -out other-root.der
    expect 3 'trust.verdict: failed' -- "$korvane" verify doc.txt --ranges "$ranges" --trust other-root.der
}
case_certificate_expired_signer() {
    authority
    issue signer intermediate signer_ext "Old Signer" 200101000000Z 210101000000Z
    ranges=$(signed_by signer)
    expect 3 'validity.detail: expired: valid from 2020-01-01 00:00:00 UTC to 2021-01-01 00:00:00 UTC' -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
    expect 3 'korvane: the signature is intact, but its certificate did not pass: validity: expired' stderr -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
    expect 3 'trust.verdict: passed' -- "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
}
case_certificate_not_yet_valid_signer() {
    authority
    issue signer intermediate signer_ext "Future Signer" 20990101000000Z 20991231000000Z
    ranges=$(signed_by signer)
    expect 3 'validity.detail: not yet valid: valid from 2099-01-01' -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
}
case_certificate_key_usage_not_for_signing() {
    authority
    issue signer intermediate encryption_ext "Encryption Key"
    ranges=$(signed_by signer)
    expect 3 'key_usage.detail: the key usage \(keyEncipherment\) allows neither digitalSignature nor nonRepudiation' -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
}
case_certificate_no_trust_check() {
    authority
    issue signer intermediate signer_ext "Chain Signer"
    ranges=$(signed_by signer)
    expect 0 'certificate_checks.trust.detail: not checked \(--no-trust-check\)' -- \
        "$korvane" verify holder.txt --ranges "$ranges" --no-trust-check
    expect 0 '"trust": \{"verdict": "skipped"' -- "$korvane" --json verify holder.txt --ranges "$ranges" --no-trust-check
    expect 64 'excludes|Error' stderr -- "$korvane" verify holder.txt --ranges "$ranges" --no-trust-check --trust root.pem
}
case_certificate_unusable_trust_file() {
    authority
    issue signer intermediate signer_ext "Chain Signer"
    ranges=$(signed_by signer)
    echo 'not a certificate' > junk.pem
    expect 2 'junk.pem holds no certificate' stderr -- "$korvane" verify holder.txt --ranges "$ranges" --trust junk.pem
    expect 2 'cannot read the trust anchor file missing.pem' stderr -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust missing.pem
}

"case_$name"
echo "passed: $name"
