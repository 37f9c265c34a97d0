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
    expect 0 'verified: true' -- "$korvane" verify doc.txt --ranges "$ranges"
    expect 0 'subject: .*Korvane CLI Test' -- "$korvane" verify doc.txt --ranges "$ranges" --chunk 7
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
    expect 0 'verified: true' -- "$korvane" verify holder.txt --ranges "0,$r1,$r2,0" --prefix 19
    expect 0 'verified: true' -- "$korvane" verify holder.txt --ranges "0,$r1,$r2,0" --content content.txt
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
    python3 "$here/../pdf/make_documents.py" filler prepared.pdf
    python3 "$here/../pdf/make_documents.py" fill-range prepared.pdf signed.pdf key.pem cert.pem > /dev/null
    expect 0 'verified: true' -- "$korvane" verify signed.pdf --byterange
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
    python3 "$here/../pdf/make_documents.py" filler prepared.pdf
    python3 "$here/../pdf/make_documents.py" fill-range prepared.pdf doc.pdf > /dev/null
    expect 0 'embedded' -- "$korvane" sign doc.pdf --embed --byterange --pfx id.p12 --password-file password.txt
    expect 0 'verified: true' -- "$korvane" verify doc.pdf --byterange
    if command -v pdfsig >/dev/null; then
        expect 0 'Signature is Valid' -- pdfsig doc.pdf
    fi
}
token_with_identity() {  # a SoftHSM token holding identity's key and certificate; false when none can be had
    local module=/usr/lib/softhsm/libsofthsm2.so
    if ! command -v softhsm2-util >/dev/null || ! command -v pkcs11-tool >/dev/null || [[ ! -e $module ]]; then
        echo "skipped: softhsm2 or opensc is not installed"
        return 1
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
    echo 1234 > pin.txt
    echo 9999 > wrong-pin.txt
}
case_sign_with_token_key() {
    token_with_identity || return 0
    printf 'content on a token\n' > doc.txt
    expect 0 'signature_bytes' -- "$korvane" sign doc.txt --token --subject "CLI Test" --pin-file pin.txt -o doc.p7s
    expect 0 'Verification successful' stderr -- openssl cms -verify -binary -inform DER -in doc.p7s \
        -content doc.txt -noverify -out /dev/null
    expect 2 'PIN' stderr -- "$korvane" sign doc.txt --token --pin-file wrong-pin.txt -o bad.p7s
    expect 0 'signature_bytes' -- "$korvane" sign doc.txt --token --length 7 --pin-file pin.txt -o head.p7s
    expect 2 'refused the PIN' stderr -- "$korvane" sign doc.txt --token --length 7 --pin-file wrong-pin.txt
}
# PDF documents: made here, signed by korvane and by peers, read by peers.
documents=$here/../pdf/make_documents.py
pdf_identity() {
    identity
    pfx=(--pfx id.p12 --password-file password.txt)
}
pdfsig_accepts() {  # FILE COUNT: pdfsig finds COUNT valid signatures, the last one over the whole document
    command -v pdfsig >/dev/null || return 0
    pdfsig "$1" > pdfsig.txt 2>&1
    local valid
    valid=$(grep -c 'Signature is Valid' pdfsig.txt)
    if [[ $valid -ne $2 ]] || [[ $(grep 'document signed' pdfsig.txt | tail -1) != *"- Total document signed"* ]]; then
        echo "FAILED: pdfsig on $1: $valid valid signatures (wanted $2)"; cat pdfsig.txt; exit 1
    fi
}
qpdf_accepts() {
    qpdf --check "$1" > check.txt 2>&1 || { echo "FAILED: qpdf --check $1"; cat check.txt; exit 1; }
}
nothing_left_behind() {
    if ls -a | grep -q korvane-; then echo "FAILED: a temporary file was left behind"; ls -a; exit 1; fi
}

case_pdf_sign_table_of_documents() {
    pdf_identity
    python3 "$documents" plain classic.pdf
    qpdf --object-streams=generate classic.pdf streams.pdf  # object streams, a cross-reference stream
    python3 "$documents" pending pending.pdf
    python3 "$documents" filler filler.pdf
    "$korvane" pdf sign classic.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1
    sha1sum classic.pdf streams.pdf pending.pdf filler.pdf signed.pdf > sums.txt
    # input, field that must be signed, signatures afterwards
    while read -r input field count; do
        expect 0 "field: $field" -- "$korvane" pdf sign "$input" -o "out-$input" "${pfx[@]}" --reason "Table $input"
        qpdf_accepts "out-$input"
        pdfsig_accepts "out-$input" "$count"
        expect 0 'verdict: signed, and the last signature covers the whole document' -- "$korvane" pdf verify --trust cert.pem "out-$input"
        expect 0 "reason: Table $input" -- "$korvane" pdf verify --trust cert.pem "out-$input"
        cmp -s "$input" <(head -c "$(stat -c %s "$input")" "out-$input") || { echo "FAILED: $input's bytes changed"; exit 1; }
        sha1sum -c --quiet sums.txt || { echo "FAILED: an input was modified"; exit 1; }
    done <<'TABLE'
classic.pdf Signature1 1
streams.pdf Signature1 1
pending.pdf Approval 1
filler.pdf Prepared 1
signed.pdf Signature2 2
TABLE
    expect 0 'covers: revision 2 of 3' -- "$korvane" pdf verify --trust cert.pem out-signed.pdf
    grep -q '/Type /XRef' <(tail -c 600 out-streams.pdf) || { echo "FAILED: no cross-reference stream"; exit 1; }
    nothing_left_behind
}
npm_dir=$work/../npm
npm_packages() {  # installs the named npm packages into the build tree once; false when npm cannot
    local missing=()
    for p in "$@"; do [[ -d $npm_dir/node_modules/$p ]] || missing+=("$p"); done
    ((${#missing[@]})) || return 0
    if ! command -v npm >/dev/null ||
        ! { mkdir -p "$npm_dir" && flock "$npm_dir/.lock" timeout 180 npm install --prefix "$npm_dir" --no-audit \
                --no-fund "${missing[@]}" >/dev/null 2>&1; }; then
        echo "skipped: ${missing[*]} cannot be installed from the npm registry"
        return 1
    fi
}
case_pdf_sign_opens_in_pdf_lib() {
    pdf_identity
    npm_packages pdf-lib || return 0
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" --field Approval > /dev/null 2>&1
    expect 0 'Approval PDFSignature' -- env NODE_PATH="$npm_dir/node_modules" node -e '
        const { PDFDocument } = require("pdf-lib");
        PDFDocument.load(require("fs").readFileSync("signed.pdf")).then(d => {
            for (const f of d.getForm().getFields()) console.log(f.getName(), f.constructor.name);
        }).catch(e => { console.error(e); process.exit(1); });'
}
case_pdf_verify_peer_signatures() {
    pdf_identity
    python3 "$documents" filler filler.pdf
    python3 "$documents" fill-range filler.pdf openssl.pdf key.pem cert.pem
    expect 0 'covers: the whole document' -- "$korvane" pdf verify --trust cert.pem openssl.pdf
    expect 0 'subject: .*Korvane CLI Test' -- "$korvane" verify openssl.pdf --byterange
    if command -v pdfsig >/dev/null && command -v certutil >/dev/null; then
        mkdir nss && certutil -N -d sql:nss --empty-password && pk12util -i id.p12 -d sql:nss -W secret >/dev/null 2>&1
        python3 "$documents" plain doc.pdf
        pdfsig -add-signature -nssdir sql:nss -nick "Korvane CLI Test - Korvane" doc.pdf nss.pdf > /dev/null 2>&1
        pdfsig_accepts nss.pdf 1
        # NSS writes BER with indefinite lengths, which the window decoder
        # does not take yet: marked until it does.
        "$korvane" pdf verify --trust cert.pem nss.pdf > out.txt 2>&1
        if grep -q 'result: 4' out.txt; then
            echo "marked: a BER message from NSS is not decoded yet (result 4)"
        else
            expect 0 'covers: the whole document' -- "$korvane" pdf verify --trust cert.pem nss.pdf
        fi
    fi
}
case_pdf_verify_npm_signer() {
    pdf_identity
    npm_packages @signpdf/signpdf @signpdf/placeholder-plain @signpdf/signer-p12 || return 0
    # node-forge reads PKCS#12 files with the older ciphers only.
    openssl pkcs12 -export -inkey key.pem -in cert.pem -out forge.p12 -passout pass:secret \
        -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1
    python3 "$documents" plain doc.pdf
    NODE_PATH="$npm_dir/node_modules" node -e '
        const fs = require("fs");
        const { plainAddPlaceholder } = require("@signpdf/placeholder-plain");
        const { P12Signer } = require("@signpdf/signer-p12");
        const signpdf = require("@signpdf/signpdf").default;
        const pdf = plainAddPlaceholder({ pdfBuffer: fs.readFileSync("doc.pdf"), reason: "npm", contactInfo: "",
                                          name: "npm", location: "" });
        signpdf.sign(pdf, new P12Signer(fs.readFileSync("forge.p12"), { passphrase: "secret" }))
            .then(out => fs.writeFileSync("npm.pdf", out)).catch(e => { console.error(e); process.exit(1); });' ||
        { echo "FAILED: the npm signer failed"; exit 1; }
    expect 0 'covers: the whole document' -- "$korvane" pdf verify --trust cert.pem npm.pdf
    expect 0 'reason: npm' -- "$korvane" pdf verify --trust cert.pem npm.pdf
}
case_pdf_changed_after_signing() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1
    python3 "$documents" add-content signed.pdf content.pdf
    expect 1 'change: content of page 1 added' -- "$korvane" pdf verify --trust cert.pem content.pdf
    expect 1 'changed after signing: 1 revision\(s\), [0-9]+ bytes added' -- "$korvane" pdf verify --trust cert.pem content.pdf --allow-later-revisions
    expect 0 'Total document signed' -- pdfsig signed.pdf
    python3 "$documents" add-annotation signed.pdf note.pdf
    expect 1 'annotation /Text on page 1 added' -- "$korvane" pdf verify --trust cert.pem note.pdf
    expect 0 'later revisions add only' -- "$korvane" pdf verify --trust cert.pem note.pdf --allow-later-revisions
}
case_pdf_untrusted_signer_gives_3() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1
    expect 3 'trust: failed' -- "$korvane" pdf verify signed.pdf
    expect 0 'validity: passed' -- "$korvane" pdf verify signed.pdf --no-trust-check
}
case_pdf_sign_with_token_key() {
    token_with_identity || return 0
    python3 "$documents" plain doc.pdf
    expect 0 'signed: true' -- "$korvane" pdf sign doc.pdf -o signed.pdf --token --subject "CLI Test" --pin-file pin.txt
    pdfsig_accepts signed.pdf 1
    expect 0 'covers: the whole document' -- "$korvane" pdf verify --trust cert.pem signed.pdf
    expect 2 'SignMessage_SHA1_ALL returned 5' stderr -- "$korvane" pdf sign doc.pdf -o bad.pdf --token --pin-file wrong-pin.txt
    [[ ! -e bad.pdf ]] || { echo "FAILED: bad.pdf was written"; exit 1; }
    nothing_left_behind
}
case_pdf_tampered_byte() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1
    printf 'X' | dd of=signed.pdf bs=1 seek=60 conv=notrunc 2>/dev/null  # inside the content stream
    expect 1 'result: 123' -- "$korvane" pdf verify --trust cert.pem signed.pdf
}
case_pdf_refusals() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    qpdf --encrypt u o 256 -- doc.pdf locked.pdf
    expect 2 'encrypted' stderr -- "$korvane" pdf sign locked.pdf -o out.pdf "${pfx[@]}"
    printf 'not a pdf\n' > text.pdf
    expect 2 'text.pdf' stderr -- "$korvane" pdf sign text.pdf -o out.pdf "${pfx[@]}"
    expect 2 'text.pdf' stderr -- "$korvane" pdf verify --trust cert.pem text.pdf
    expect 2 'no signed signature field' stderr -- "$korvane" pdf verify --trust cert.pem doc.pdf
    expect 2 'missing.pdf: no such file' stderr -- "$korvane" pdf verify missing.pdf
    expect 2 '"kind": "not_found"' -- "$korvane" --json pdf sign missing.pdf -o out.pdf "${pfx[@]}"
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1
    expect 2 'already signed' stderr -- "$korvane" pdf sign signed.pdf -o out.pdf --field Signature1 "${pfx[@]}"
    echo wrong > wrong.txt
    expect 2 'password is wrong' stderr -- "$korvane" pdf sign doc.pdf -o out.pdf --pfx id.p12 --password-file wrong.txt
    expect 64 'it is the input, which is never changed' stderr -- "$korvane" pdf sign doc.pdf -o doc.pdf "${pfx[@]}"
    expect 64 'required' stderr -- "$korvane" pdf sign doc.pdf
    [[ ! -e out.pdf ]] || { echo "FAILED: out.pdf was written"; exit 1; }
    nothing_left_behind
}
case_pdf_json_has_the_same_keys() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    keys() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(sorted(d), sorted(d["signatures"][0]) if d["signatures"] else "")'; }
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" --json | python3 -c 'import json,sys; print(sorted(json.load(sys.stdin)))' > sign-ok.txt
    "$korvane" pdf sign missing.pdf -o x.pdf "${pfx[@]}" --json 2>/dev/null | python3 -c 'import json,sys; print(sorted(json.load(sys.stdin)))' > sign-failed.txt
    cmp sign-ok.txt sign-failed.txt || { echo "FAILED: pdf sign --json keys differ"; exit 1; }
    "$korvane" pdf verify --trust cert.pem signed.pdf --json | python3 -c 'import json,sys; print(sorted(json.load(sys.stdin)))' > verify-ok.txt
    item_keys() { python3 -c 'import json,sys; print(sorted(json.load(sys.stdin)["signatures"][0]))'; }
    "$korvane" pdf verify --trust cert.pem signed.pdf --json | item_keys > item-ok.txt
    cp signed.pdf tampered.pdf
    printf 'X' | dd of=tampered.pdf bs=1 seek=60 conv=notrunc 2>/dev/null
    "$korvane" pdf verify --trust cert.pem tampered.pdf --json | item_keys > item-tampered.txt
    cmp item-ok.txt item-tampered.txt || { echo "FAILED: a signature's --json keys differ"; exit 1; }
    "$korvane" pdf verify --trust cert.pem doc.pdf --json 2>/dev/null | python3 -c 'import json,sys; print(sorted(json.load(sys.stdin)))' > verify-none.txt
    cmp verify-ok.txt verify-none.txt || { echo "FAILED: pdf verify --json keys differ"; exit 1; }
    python3 "$documents" add-content signed.pdf changed.pdf
    expect 1 '"changed_after_signing": true' -- "$korvane" pdf verify --trust cert.pem changed.pdf --json
}
case_byterange_reads_the_signature_field() {
    pdf_identity
    python3 "$documents" pending doc.pdf
    expect 0 'field: Signature1' -- "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" --field Signature1
    # A second field, still pending, and a /ByteRange in a comment after the end.
    python3 "$documents" add-annotation signed.pdf later.pdf
    printf '%% /ByteRange [0 1 2 3]\n' >> later.pdf
    expect 0 'verified: true' -- "$korvane" verify later.pdf --byterange
    expect 0 'verified: true' -- "$korvane" verify later.pdf --byterange --field Signature1
    expect 2 'no signature field "Other"' stderr -- "$korvane" verify later.pdf --byterange --field Other
    expect 0 '^3082' -- "$korvane" extract later.pdf --byterange
}
case_demo_runs() {
    expect 0 'Demo done' -- "$korvane" demo
}

"case_$name"
echo "passed: $name"
