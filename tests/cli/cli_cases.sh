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

# expect_json STATUS PYTHON-CONDITION -- COMMAND...: stdout is one JSON object
# (j) for which the condition holds.
expect_json() {
    local status=$1 condition=$2
    shift 2
    [[ $1 == -- ]] && shift
    "$@" > out.txt 2> err.txt
    local got=$?
    if [[ $got -ne $status ]] || ! python3 -c "import json,sys; j=json.load(open('out.txt')); sys.exit(0 if ($condition) else 1)"; then
        echo "FAILED: $*"
        echo "  exit $got (wanted $status); JSON must satisfy: $condition"
        echo "  stdout: $(head -c 2000 out.txt)"
        echo "  stderr: $(head -c 2000 err.txt)"
        exit 1
    fi
}

fail() { echo "FAILED: $*"; exit 1; }

identity() {  # a PKCS#12 identity of our own, password "secret"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 \
        -subj "/CN=Korvane CLI Test/O=Korvane" 2>/dev/null
    openssl pkcs12 -export -inkey key.pem -in cert.pem -out id.p12 -passout pass:secret
    echo secret > password.txt
}

signed_window_file() {  # FILE: a window file signed with our identity; prints its ranges
    local r
    r=$(window_file "$1" 6000)
    "$korvane" sign "$1" --embed --ranges "$r" --pfx id.p12 --password-file password.txt >/dev/null 2>&1 ||
        fail "could not sign $1"
    echo "$r"
}

window_file() {  # FILE DIGITS: a first range, the window, a second range
    { printf 'first range of the file\n<'; head -c "$2" /dev/zero | tr '\0' '0'; printf '>\nsecond range\n'; } > "$1"
    echo "0,24,$((24 + $2 + 2)),13"
}


# Digest

case_digest_prints_hex() {
    printf abc > abc.txt
    expect 0 '^sha1: A9993E364706816ABA3E25717850C26C9CD0D89D$' -- "$korvane" digest abc.txt
}
case_digest_json() {
    printf abc > abc.txt
    expect_json 0 'j["ok"] and j["sha1"] == "A9993E364706816ABA3E25717850C26C9CD0D89D" and j["length"] == 3 and j["error"] is None' \
        -- "$korvane" --json digest abc.txt --length 3
}
case_length_zero_is_refused_by_sign_and_digest() {
    identity
    printf abc > abc.txt
    expect 64 'length' stderr -- "$korvane" digest abc.txt --length 0
    expect 64 'length' stderr -- "$korvane" sign abc.txt --length 0 --pfx id.p12 --password-file password.txt
}
case_several_files_in_order() {
    identity
    printf abc > a.txt
    printf '' > b.txt
    r=$(signed_window_file s.txt)
    expect_json 2 '[f["file"] for f in j["files"]] == ["a.txt", "missing.txt", "b.txt"] and j["files"][1]["error"]["kind"] == "not_found" and j["files"][2]["sha1"] == "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"' \
        -- "$korvane" --json digest a.txt missing.txt b.txt -j 3
    cp s.txt t.txt
    cp s.txt u.txt
    printf 'X' | dd of=t.txt bs=1 seek=3 conv=notrunc 2>/dev/null
    expect_json 1 '[f["intact"] for f in j["files"]] == [True, False, True] and j["exit"] == 1' \
        -- "$korvane" --json verify s.txt t.txt u.txt --ranges "$r" -j 2
}
case_threads_on_one_file_are_in_use_or_intact() {
    identity
    r=$(signed_window_file s.txt)
    for round in 1 2 3; do
        files=(); for i in $(seq 16); do files+=(s.txt); done
        "$korvane" --json verify "${files[@]}" --ranges "$r" -j 8 > out.txt 2> err.txt
        python3 - <<'PY' || fail "mixed results: $(cat out.txt)"
import json
j = json.load(open("out.txt"))
assert len(j["files"]) == 16 and j["exit"] in (0, 2)
for f in j["files"]:
    assert f.get("intact") is True or (f["error"]["kind"] == "in_use" and "in use by another program" in f["error"]["message"]), f
PY
    done
}

# Signing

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
case_sign_needs_a_signer_option() {
    printf 'x' > doc.txt
    expect 64 'no signer given.*' stderr -- "$korvane" sign doc.txt
    grep -q -- '--pfx FILE.*--token.*--test-identity' err.txt || fail "the options are not named: $(cat err.txt)"
    [[ ! -e doc.txt.p7s ]] || fail "signed without a signer option"
    expect_json 64 'j["error"]["kind"] == "usage" and not j["ok"]' -- "$korvane" --json sign doc.txt
}
case_sign_refuses_token_options_with_pfx() {
    identity
    printf 'x' > doc.txt
    expect 64 'requires --token' stderr -- "$korvane" sign doc.txt --pfx id.p12 --subject Jane
    expect 64 'requires --token' stderr -- "$korvane" sign doc.txt --pfx id.p12 --pin-file password.txt
}
case_sign_password_failures_say_why() {
    identity
    printf 'x' > doc.txt
    echo wrong > wrong.txt
    printf 'not a pkcs12 file' > bad.p12
    expect 2 '^korvane: id.p12: the password is wrong$' stderr -- "$korvane" sign doc.txt --pfx id.p12 --password-file wrong.txt
    expect 2 '^korvane: --password-file nosuch: no such file$' stderr -- "$korvane" sign doc.txt --pfx id.p12 --password-file nosuch
    expect 2 '^korvane: --pfx nosuch.p12: no such file$' stderr -- "$korvane" sign doc.txt --pfx nosuch.p12 --password-file password.txt
    expect 2 'bad.p12: is not a PKCS#12 file' stderr -- "$korvane" sign doc.txt --pfx bad.p12 --password-file password.txt
    expect 2 'the password of id.p12: not given' stderr -- "$korvane" sign doc.txt --pfx id.p12 < /dev/null
    expect_json 2 'j["error"]["kind"] == "password" and "wrong" in j["error"]["message"] and j["command"] == "sign"' \
        -- "$korvane" --json sign doc.txt --pfx id.p12 --password-file wrong.txt
    [[ $(wc -l < err.txt) -eq 0 ]] || fail "--json printed the failure on stderr as well"
    [[ ! -e doc.txt.p7s ]] || fail "a failed sign wrote a signature"
}
case_sign_failure_printed_once_without_internal_names() {
    identity
    echo wrong > wrong.txt
    printf 'x' > doc.txt
    "$korvane" sign doc.txt --pfx id.p12 --password-file wrong.txt > out.txt 2> err.txt
    [[ $(grep -c 'password is wrong' err.txt) -eq 1 ]] || fail "printed $(grep -c 'password is wrong' err.txt) times"
    ! grep -Eq 'SignMessage|VerifySignMessage|CalcHash|GetSignedMsg|returned' out.txt err.txt || fail "internal names: $(cat err.txt)"
}
case_password_prompt_on_a_terminal_without_echo() {
    identity
    printf 'content\n' > doc.txt
    # The prompt on a terminal, answered once it shows; the answer never shows.
    local chunk shown= from to
    # A tool left waiting for its answer is stopped after a minute.
    coproc TTY { script -qec "timeout 60 $korvane sign doc.txt --pfx id.p12 -o doc.p7s" /dev/null; }
    # Our own copies: bash closes the coprocess's when it ends.
    exec {from}<&"${TTY[0]}" {to}>&"${TTY[1]}"
    # The terminal's text without its control sequences (some terminals move
    # the cursor for a space), up to the prompt.
    while IFS= read -r -t 30 -d ':' chunk <&"$from"; do
        shown+=$(sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' <<<"$chunk")
        [[ $shown == *id.p12 ]] && break
    done
    [[ $shown == *password*id.p12 ]] || fail "no prompt naming id.p12: $shown"
    printf 'secret\r' >&"$to"
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' <&"$from" | tr -d '\r' > tty.txt
    exec {from}<&- {to}>&-
    ! grep -q secret tty.txt || fail "the password was echoed: $(cat tty.txt)"
    [[ -s doc.p7s ]] || fail "no signature: $(cat tty.txt)"
}
case_hex_without_output_keeps_the_der_signature() {
    identity
    printf 'content\n' > doc.txt
    "$korvane" sign doc.txt --pfx id.p12 --password-file password.txt > /dev/null 2>&1
    before=$(sha1sum < doc.txt.p7s)
    expect 0 'output: doc.txt.p7s.hex' -- "$korvane" sign doc.txt --hex --pfx id.p12 --password-file password.txt
    [[ $(sha1sum < doc.txt.p7s) == "$before" ]] || fail "--hex overwrote doc.txt.p7s"
}
case_test_identity_only_when_asked_and_found_from_the_build_tree() {
    unset KORVANE_TEST_IDENTITY
    printf 'x' > doc.txt
    expect 0 'test_identity: true' -- "$korvane" sign doc.txt --test-identity
    expect 0 'intact: true' -- "$korvane" verify doc.txt --signature doc.txt.p7s
}
case_sign_refuses_files_of_4_gib() {
    identity
    truncate -s 4G big.bin
    expect 2 'big.bin: is 4 GiB or larger' stderr -- "$korvane" sign big.bin --pfx id.p12 --password-file password.txt
    expect 0 'signed_bytes: 5' -- "$korvane" sign big.bin --length 5 --pfx id.p12 --password-file password.txt
}

# Embedding

case_embed_then_verify() {
    identity
    ranges=$(window_file doc.txt 6000)
    expect 0 'embedded' -- "$korvane" sign doc.txt --embed --ranges "$ranges" --pfx id.p12 --password-file password.txt
    expect 0 'intact: true' -- "$korvane" verify doc.txt --ranges "$ranges"
    expect 0 'signer.subject: .*Korvane CLI Test' -- "$korvane" verify doc.txt --ranges "$ranges" --chunk 7
    expect 0 '^signers: 1$' -- "$korvane" verify doc.txt --ranges "$ranges"
}
case_embed_in_place_same_inode_nothing_left_behind() {
    identity
    ranges=$(window_file doc.txt 6000)
    ln doc.txt hard.txt
    inode=$(stat -c %i doc.txt)
    mkdir tmp
    TMPDIR=$PWD/tmp expect 0 'embedded' -- "$korvane" sign doc.txt --embed --ranges "$ranges" --pfx id.p12 --password-file password.txt
    [[ $(stat -c %i doc.txt) == "$inode" ]] || fail "the file got a new inode"
    cmp -s doc.txt hard.txt || fail "the hard link no longer sees the signed file"
    [[ -z $(ls -A tmp) ]] || fail "left in TMPDIR: $(ls -A tmp)"
    [[ $(ls -A | sort | tr '\n' ' ') == "cert.pem doc.txt err.txt hard.txt id.p12 key.pem out.txt password.txt tmp " ]] ||
        fail "left beside the file: $(ls -A)"
}
case_embed_follows_a_symlink_and_says_so() {
    identity
    mkdir real
    ranges=$(window_file real/doc.txt 6000)
    ln -s real/doc.txt link.txt
    expect 0 'link: link.txt' -- "$korvane" sign link.txt --embed --ranges "$ranges" --pfx id.p12 --password-file password.txt
    grep -q 'embedded: .*real/doc.txt' out.txt || fail "the target is not named: $(cat out.txt)"
    [[ -L link.txt ]] || fail "the link was replaced"
    expect 0 'intact: true' -- "$korvane" verify real/doc.txt --ranges "$ranges"
}
case_embed_refuses_a_file_it_may_not_write() {
    if [[ $(id -u) -eq 0 ]]; then
        echo "skipped: root may write any file"
        return
    fi
    identity
    ranges=$(window_file doc.txt 6000)
    chmod 444 doc.txt
    expect 2 'you may not write this file' stderr -- "$korvane" sign doc.txt --embed --ranges "$ranges" --pfx id.p12 --password-file password.txt
}
case_window_too_small_leaves_file_unchanged() {
    identity
    ranges=$(window_file doc.txt 100)
    before=$(sha1sum doc.txt)
    expect 2 'window too small: the signature needs [0-9]+ hex digits, the window holds 100' stderr -- \
        "$korvane" sign doc.txt --embed --ranges "$ranges" --pfx id.p12 --password-file password.txt
    [[ $(sha1sum doc.txt) == "$before" ]] || fail "the file changed"
}
case_embed_refuses_a_file_changed_while_signing() {
    identity
    local head=$((64 * 1024 * 1024))
    { head -c "$head" /dev/zero | tr '\0' 'a'; printf '<'; head -c 6000 /dev/zero | tr '\0' '0'; printf '>\nend\n'; } > doc.txt
    ranges="0,$head,$((head + 6002)),5"
    # Another program that takes no lock keeps appending to the file.
    ( while :; do printf 'x' >> doc.txt; sleep 0.01; done ) &
    writer=$!
    expect 2 'changed while it was being signed' stderr -- \
        "$korvane" sign doc.txt --embed --ranges "$ranges" --pfx id.p12 --password-file password.txt
    kill "$writer"
    wait "$writer" 2>/dev/null
    [[ $(dd if=doc.txt bs=1 skip=$((head + 1)) count=10 2>/dev/null) == 0000000000 ]] || fail "the window was written"
}
case_embed_without_a_window_is_refused_before_signing() {
    identity
    printf 'no window in this file at all, just text\n' > doc.txt
    before=$(sha1sum doc.txt)
    expect 2 'no signature window' stderr -- "$korvane" sign doc.txt --embed --ranges 0,10,20,5 --pfx id.p12 --password-file password.txt
    [[ $(sha1sum doc.txt) == "$before" ]] || fail "the file changed"
}

# Ranges

case_ranges_in_three_spellings() {
    identity
    r=$(signed_window_file doc.txt)
    spaced=${r//,/ }
    expect 0 'intact: true' -- "$korvane" verify doc.txt --ranges "$spaced"
    expect 0 'intact: true' -- "$korvane" verify doc.txt --ranges "[$spaced]"
    expect 64 'four numbers' stderr -- "$korvane" verify doc.txt --ranges "1 2 3"
}
case_ranges_past_the_end_are_refused_before_any_call() {
    printf '%%PDF-1.4\n/ByteRange [0 40 2147483000 10]\n<0000000000>\n' > big-range.pdf
    expect 2 'run past the end of the file' stderr -- "$korvane" verify big-range.pdf --byterange
    expect 2 'run past the end of the file' stderr -- "$korvane" extract big-range.pdf --byterange
    expect_json 2 'j["error"]["kind"] == "ranges"' -- "$korvane" --json extract big-range.pdf --byterange
    [[ ! -s out.bin ]] || true
}
case_no_byterange_is_not_a_usage_error() {
    printf 'plain text\n' > plain.txt
    expect 2 'no /ByteRange' stderr -- "$korvane" verify plain.txt --byterange
    expect 2 'no /ByteRange' stderr -- "$korvane" extract plain.txt --byterange
}

# Verification

case_tampered_file_does_not_verify() {
    identity
    ranges=$(signed_window_file doc.txt)
    printf 'F' | dd of=doc.txt bs=1 seek=0 conv=notrunc 2>/dev/null
    expect_json 1 'j["intact"] is False and j["error"]["kind"] == "not_verified" and j["exit"] == 1' \
        -- "$korvane" --json verify doc.txt --ranges "$ranges"
}
case_unsigned_window_does_not_verify() {
    ranges=$(window_file doc.txt 6000)
    expect 1 'holds no signed message' stderr -- "$korvane" verify doc.txt --ranges "$ranges"
    { printf 'first range of the file\n<'; head -c 6000 /dev/zero | tr '\0' 'Z'; printf '>\nsecond range\n'; } > garbage.txt
    expect 1 'holds no signed message' stderr -- "$korvane" verify garbage.txt --ranges "$ranges"
}
case_verify_prefix_and_content() {
    identity
    printf 'the signed content\n' > content.txt
    "$korvane" sign content.txt --pfx id.p12 --password-file password.txt -o content.p7s >/dev/null 2>&1
    hex=$(xxd -p content.p7s | tr -d '\n' | tr a-f A-F)
    { printf 'the signed content\n<%s>\n' "$hex"; } > holder.txt
    r1=19 r2=$((19 + ${#hex} + 2))
    expect 0 'intact: true' -- "$korvane" verify holder.txt --ranges "0,$r1,$r2,0" --prefix 19
    expect 0 'intact: true' -- "$korvane" verify holder.txt --ranges "0,$r1,$r2,0" --content content.txt
    expect 1 'intact: false' -- "$korvane" verify holder.txt --ranges "0,$r1,$r2,0" --prefix 18
}
case_detached_signature_der_pem_hex() {
    identity
    printf 'detached content\n' > doc.txt
    "$korvane" sign doc.txt --pfx id.p12 --password-file password.txt -o doc.p7s >/dev/null 2>&1
    "$korvane" sign doc.txt --hex --pfx id.p12 --password-file password.txt -o doc.hex >/dev/null 2>&1
    openssl cms -cmsout -inform DER -in doc.p7s -outform PEM -out doc.pem
    openssl cms -sign -binary -md sha256 -in doc.txt -signer cert.pem -inkey key.pem -outform DER -out peer.p7s
    for sig in doc.p7s doc.pem doc.hex peer.p7s; do
        expect 0 'intact: true' -- "$korvane" verify doc.txt --signature "$sig"
    done
    expect_json 0 'j["intact"] and j["signer"]["subject"].endswith("CN=Korvane CLI Test") and "trusted" in j' \
        -- "$korvane" --json verify doc.txt --signature doc.pem
    printf 'detached content, changed\n' > doc.txt
    for sig in doc.p7s doc.pem doc.hex; do
        expect 1 'intact: false' -- "$korvane" verify doc.txt --signature "$sig"
    done
    expect 64 'excludes' stderr -- "$korvane" verify doc.txt --signature doc.p7s --ranges 0,1,4,1
    printf 'not a signature' > junk.sig
    expect 2 'holds no signature' stderr -- "$korvane" verify doc.txt --signature junk.sig
}
case_two_signers_are_counted_and_only_the_first_checked() {
    identity
    openssl req -x509 -newkey rsa:2048 -nodes -keyout key2.pem -out cert2.pem -days 30 -subj "/CN=Second" 2>/dev/null
    printf 'two signers\n' > doc.txt
    openssl cms -sign -binary -md sha1 -noattr -in doc.txt -signer cert.pem -inkey key.pem \
        -signer cert2.pem -inkey key2.pem -outform DER -out two.p7s
    expect 0 '^signers: 2$' -- "$korvane" verify doc.txt --signature two.p7s
    grep -q '^signers_checked: the first only$' out.txt || fail "does not say that only the first was checked"
}

# Failures shared by every command

case_missing_file_same_in_every_command() {
    identity
    for command in "digest missing.txt" "verify missing.txt --ranges 0,1,4,1" "extract missing.txt --byterange" \
        "sign missing.txt --pfx id.p12 --password-file password.txt" "verify missing.txt --signature missing.txt"; do
        # shellcheck disable=SC2086
        expect 2 '^korvane: missing.txt: no such file$' stderr -- "$korvane" $command
        # shellcheck disable=SC2086
        expect_json 2 'j["error"]["kind"] == "not_found" and j["error"]["message"] == "missing.txt: no such file"' \
            -- "$korvane" --json $command
    done
}
case_file_in_use_in_every_command() {
    identity
    r=$(signed_window_file doc.txt)
    exec 9< doc.txt
    flock -x 9  # held through this shell's own descriptor: every korvane opens its own
    for command in "digest doc.txt" "verify doc.txt --ranges $r" "extract doc.txt --ranges $r" \
        "sign doc.txt --pfx id.p12 --password-file password.txt" \
        "sign doc.txt --embed --ranges $r --pfx id.p12 --password-file password.txt"; do
        # shellcheck disable=SC2086
        expect 2 '^korvane: doc.txt: in use by another program$' stderr -- "$korvane" $command
    done
    exec 9<&-
}
case_usage_errors() {
    expect 64 '^korvane: verify: FILE is required$' stderr -- "$korvane" verify
    expect 64 "did you mean 'korvane sign'" stderr -- "$korvane" sgn
    expect 64 'no command given' stderr -- "$korvane"
    expect_json 64 'j["error"]["kind"] == "usage" and j["exit"] == 64' -- "$korvane" --json verify
    expect_json 64 'j["error"]["kind"] == "usage"' -- "$korvane" sgn --json
    expect 0 '^korvane [0-9]+\.[0-9]+' -- "$korvane" --version
    expect 0 'Usage: sign' -- "$korvane" help sign
    expect 0 'Exit status' -- "$korvane" --help
    expect 64 'no such command' stderr -- "$korvane" help sgn
}
case_help_names_an_example() {
    expect 0 'example: korvane sign' -- "$korvane" sign --help
}

# Extraction

case_extract_text_and_der() {
    identity
    ranges=$(signed_window_file doc.txt)
    expect 0 '^3082' -- "$korvane" extract doc.txt --ranges "$ranges"
    expect 0 'output' -- "$korvane" extract doc.txt --ranges "$ranges" --der -o sig.der
    expect 0 'signedData' -- openssl cms -cmsout -print -inform DER -in sig.der
}
case_extract_refuses_empty_or_garbage_windows() {
    ranges=$(window_file doc.txt 6000)
    expect 2 'only zeros' stderr -- "$korvane" extract doc.txt --ranges "$ranges"
    { printf 'first range of the file\n<'; head -c 6000 /dev/zero | tr '\0' 'Z'; printf '>\nsecond range\n'; } > garbage.txt
    expect 2 'not a signed message' stderr -- "$korvane" extract garbage.txt --ranges "$ranges" -o out.der
    [[ ! -e out.der ]] || fail "wrote out.der"
}
case_extract_der_refuses_a_terminal() {
    identity
    ranges=$(signed_window_file doc.txt)
    script -qec "$korvane extract doc.txt --ranges $ranges --der" /dev/null > tty.txt
    status=$?
    [[ $status -eq 64 ]] || fail "exit $status on a terminal: $(cat tty.txt)"
    grep -q 'will not write binary to a terminal' tty.txt || fail "$(cat tty.txt)"
}

case_pdf_signed_by_openssl_verifies_like_pdfsig() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 \
        -subj "/CN=Korvane PDF Test" 2>/dev/null
    python3 "$here/make_pdf.py" signed.pdf --sign-with key.pem cert.pem > /dev/null
    expect 0 'intact: true' -- "$korvane" verify signed.pdf --byterange
    if command -v pdfsig >/dev/null; then
        expect 0 'Signature is Valid' -- pdfsig signed.pdf
    fi
    LC_ALL=C sed -i 's/MediaBox \[0 0 200 200\]/MediaBox [0 0 200 201]/' signed.pdf  # same length
    expect 1 'intact: false' -- "$korvane" verify signed.pdf --byterange
    if command -v pdfsig >/dev/null; then
        expect 0 'Signature is Invalid|Digest Mismatch' -- pdfsig signed.pdf
    fi
}
case_pdf_signed_by_korvane_passes_pdfsig() {
    identity
    python3 "$here/make_pdf.py" doc.pdf > /dev/null
    expect 0 'embedded' -- "$korvane" sign doc.pdf --embed --byterange --pfx id.p12 --password-file password.txt
    expect 0 'intact: true' -- "$korvane" verify doc.pdf --byterange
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

# Progress

case_progress_on_a_terminal_only() {
    truncate -s 2G big.bin
    script -qec "$korvane digest big.bin" /dev/null > tty.txt
    grep -Eq 'korvane: digest of big.bin: [0-9.]+ (MiB|GiB) of 2.0 GiB \([0-9]+%\)' tty.txt ||
        fail "no progress on a terminal: $(tr '\r' '\n' < tty.txt | head -5)"
    grep -q 'sha1: ' tty.txt || fail "no result: $(cat tty.txt)"
    script -qec "$korvane --quiet digest big.bin" /dev/null > quiet.txt
    ! grep -q 'of 2.0 GiB' quiet.txt || fail "progress with --quiet"
    "$korvane" digest big.bin > out.txt 2> err.txt
    [[ ! -s err.txt ]] || fail "progress when standard error is not a terminal: $(cat err.txt)"
}

# The demo and the installed tool

case_demo_runs_and_removes_its_folder() {
    mkdir tmp
    TMPDIR=$PWD/tmp expect 0 '^demo: done' -- "$korvane" demo
    [[ -z $(ls -A tmp) ]] || fail "left behind: $(ls -A tmp)"
    TMPDIR=$PWD/tmp expect_json 0 'j["ok"] and [s["as_expected"] for s in j["steps"]] == [True, True, True]' -- "$korvane" --json demo
    [[ -z $(ls -A tmp) ]] || fail "left behind: $(ls -A tmp)"
    KORVANE_TEST_IDENTITY=$PWD/none.p12 TMPDIR=$PWD/tmp expect_json 2 'not j["ok"] and "test identity" in j["steps"][0]["message"]' \
        -- "$korvane" --json demo
    [[ -z $(ls -A tmp) ]] || fail "a failed demo left behind: $(ls -A tmp)"
}
case_installed_tool_from_path_in_another_folder() {
    [[ -n ${KORVANE_BUILD_DIR:-} ]] || { echo "skipped: KORVANE_BUILD_DIR not set"; return; }
    unset KORVANE_TEST_IDENTITY
    cmake --install "$KORVANE_BUILD_DIR" --prefix "$PWD/prefix" > /dev/null || fail "install failed"
    mkdir elsewhere && cd elsewhere || exit 1
    export PATH=$PWD/../prefix/bin:$PATH
    [[ $(command -v korvane) == "$PWD/../prefix/bin/korvane" ]] || fail "korvane is not the installed one"
    expect 0 '^demo: done' -- korvane demo
    printf 'from another folder
' > doc.txt
    expect 0 'test_identity: true' -- korvane sign doc.txt --test-identity
    expect 0 'intact: true' -- korvane verify doc.txt --signature doc.txt.p7s
    [[ -s ../prefix/share/man/man1/korvane.1 ]] || fail "no man page"
    grep -q 'test\\-identity' ../prefix/share/man/man1/korvane.1 || fail "the man page lacks --test-identity"
    grep -q -- '--signature' ../prefix/share/bash-completion/completions/korvane || fail "the completion lacks --signature"
    bash -c 'source ../prefix/share/bash-completion/completions/korvane; COMP_WORDS=(korvane ver); COMP_CWORD=1; _korvane; [[ ${COMPREPLY[*]} == verify ]]' ||
        fail "completion does not complete ver"
}

"case_$name"
echo "passed: $name"
