#!/usr/bin/env bash
# The korvane tool's command lines and what each must give: exit status and
# a pattern its standard output (or, where named, standard error) must match.
# Usage: cli_cases.sh KORVANE WORKDIR CASE
set -uo pipefail
korvane=$1 work=$2 name=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "${work:?}/$name" "$work/$name.tool"
mkdir -p "$work/$name" "$work/$name.tool" && cd "$work/$name" || exit 1

# Every JSON answer of the table is checked against its command's schema:
# the cases run the tool through a wrapper that, when --json is given, checks
# what it printed and ends with status 99 when that does not match.
cat > "$work/$name.tool/korvane" <<WRAPPER
#!/usr/bin/env bash
for word in "\$@"; do
    [[ \$word == --json ]] || continue
    answer=\$(mktemp "$work/$name.tool/answer.XXXXXX")
    "$korvane" "\$@" > "\$answer"
    status=\$?
    cat "\$answer"
    if ! why=\$(python3 "$here/validate_answer.py" "$here/../../schema" "\$answer"); then
        echo "korvane-schema: the answer does not match its schema: \$why" >&2
        status=99
    fi
    rm -f "\$answer"
    exit \$status
done
exec "$korvane" "\$@"
WRAPPER
chmod +x "$work/$name.tool/korvane"
korvane=$work/$name.tool/korvane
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

rsa_key() {  # OUT [BITS]: an RSA key that Wine's PKCS#12 import keeps whole
    "$here/../../cmake/full_length_rsa_key.sh" "$@"
}
identity() {  # a PKCS#12 identity of our own, password "secret"
    rsa_key key.pem
    openssl req -x509 -key key.pem -out cert.pem -days 30 -subj "/CN=Korvane CLI Test/O=Korvane" 2>/dev/null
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
    echo "0,24,$((24 + $2 + 2)),14"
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
        -- "$korvane" --json verify s.txt t.txt u.txt --ranges "$r" -j 2 --trust cert.pem
}
case_threads_on_one_file_are_in_use_or_intact() {
    identity
    r=$(signed_window_file s.txt)
    for round in 1 2 3; do
        files=(); for i in $(seq 16); do files+=(s.txt); done
        "$korvane" --json verify "${files[@]}" --ranges "$r" -j 8 --trust cert.pem > out.txt 2> err.txt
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
# A PKCS#12 file with the signer's chain, in the orders tools write: the
# signer is the leaf, whose public key is the key's, and the signature
# verifies with it.
case_sign_as_the_leaf_of_a_pkcs12_file_with_its_chain() {
    local key=$here/../../cmake/full_length_rsa_key.sh
    "$key" root.key && "$key" int.key && "$key" leaf.key
    printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > ca.ext
    openssl req -x509 -key root.key -subj /CN=Layout-Root -days 30 -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign -out root.pem
    openssl req -new -key int.key -subj /CN=Layout-Intermediate |
        openssl x509 -req -CA root.pem -CAkey root.key -set_serial 2 -days 30 -extfile ca.ext -out int.pem 2> /dev/null
    openssl req -new -key leaf.key -subj /CN=Layout-Leaf |
        openssl x509 -req -CA int.pem -CAkey int.key -set_serial 3 -days 30 -out leaf.pem 2> /dev/null
    cat int.pem root.pem > up.pem
    cat root.pem int.pem > down.pem
    openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile up.pem -passout pass:pw -out up.p12
    openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile down.pem -passout pass:pw -out down.p12
    cat down.pem leaf.pem > last.pem
    certtool --to-p12 --load-certificate last.pem --load-privkey leaf.key --p12-name leaf --password pw --outder \
        --outfile last.p12 > /dev/null 2>&1
    printf 'pw\n' > pw.txt
    printf 'content\n' > doc.txt
    local p12
    for p12 in up.p12 down.p12 last.p12; do
        expect 0 '^signer.subject: CN=Layout-Leaf$' -- "$korvane" sign doc.txt --pfx "$p12" --password-file pw.txt -o "$p12.p7s"
        openssl cms -verify -binary -inform DER -in "$p12.p7s" -content doc.txt -CAfile root.pem -certfile int.pem \
            -signer signer.pem -out /dev/null 2> /dev/null || fail "the signature of $p12 does not verify"
        cmp -s <(openssl x509 -in signer.pem -outform DER) <(openssl x509 -in leaf.pem -outform DER) ||
            fail "$p12 was signed as $(openssl x509 -in signer.pem -noout -subject)"
    done
}

# A wrong password is said as such on every platform, also where the
# platform gives no reason (Wine: last error 0); what is no PKCS#12 file is not.
case_wrong_password_is_said_as_such() {
    identity
    printf 'x' > doc.txt
    echo wrong > wrong.txt
    printf 'not a pkcs12 file' > bad.p12
    expect 2 '^korvane: id.p12: the password is wrong$' stderr -- "$korvane" sign doc.txt --pfx id.p12 --password-file wrong.txt
    expect_json 2 'j["error"]["kind"] == "password"' -- "$korvane" --json sign doc.txt --pfx id.p12 --password-file wrong.txt
    expect 2 '^korvane: bad.p12: is not a PKCS#12 file that can be read' stderr -- \
        "$korvane" sign doc.txt --pfx bad.p12 --password-file wrong.txt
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
    # A tool left waiting for its answer is stopped after a minute; it stays in
    # the terminal's foreground group (whichever shell script starts), where
    # setting the terminal's modes does not stop it.
    coproc TTY { script -qec "timeout --foreground 60 $korvane sign doc.txt --pfx id.p12 -o doc.p7s" /dev/null; }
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
case_secrets_stay_out_of_core_dumps() {
    # A password of its own, from the environment, held while a large file is signed.
    local secret=Kv-dump-$RANDOM-$RANDOM-password runner=() pid owner uid
    openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 -subj "/CN=Dump Test" 2>/dev/null
    openssl pkcs12 -export -inkey key.pem -in cert.pem -out dump.p12 -passout "pass:$secret"
    truncate -s 3G big.bin
    # As root, the tool runs as nobody, so that the owner of its /proc files says whether it may be dumped.
    if [[ $EUID -eq 0 ]] && command -v setpriv > /dev/null; then
        chmod a+rwx . && chmod a+r dump.p12 big.bin
        runner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    KORVANE_PASSWORD=$secret "${runner[@]}" "$korvane" sign big.bin -o big.p7s --pfx dump.p12 --profile pkcs7 > run.txt 2>&1 &
    pid=$!
    # The password is read and the key opened once the signing call (the exports', --profile pkcs7) holds the file.
    while kill -0 "$pid" 2> /dev/null && ! grep -Eq "FLOCK +ADVISORY +WRITE +$pid " /proc/locks; do sleep 0.005; done
    kill -STOP "$pid" 2> /dev/null || fail "signing ended before it could be looked at: $(cat run.txt)"
    uid=$(awk '/^Uid:/ {print $2}' "/proc/$pid/status")
    owner=$(stat -c %u "/proc/$pid/status")
    if [[ $uid -ne 0 ]]; then
        [[ $owner -eq 0 ]] || { kill -KILL "$pid"; fail "the tool may be dumped while it holds the password"; }
    else
        echo "skipped: the tool runs as root, whose /proc files do not say whether it may be dumped"
    fi
    # What a dump would hold: every readable mapping not marked to be left
    # out (VmFlags dd), and the environment; readable only to root here. The
    # tool's own copies are the text and its UTF-16 form; the sanitizers'
    # runtime keeps a snapshot of the starting environment, and OpenSSL's
    # PKCS#12 key derivation the password as a big-endian BMPString: those
    # the process's being not dumpable (above) keeps from a dump.
    if [[ -r /proc/$pid/mem ]] && python3 - "$pid" "$secret" > scan.txt 2>&1 <<'PY'
import re, sys
pid, secret = sys.argv[1], sys.argv[2].encode()
wide = secret.decode().encode("utf-16-le")
found, seen, start = [], False, None
def copies(data, base):
    at = data.find(secret)
    while at >= 0:
        if not data[:at].endswith(b"KORVANE_PASSWORD="):
            yield hex(base + at)
        at = data.find(secret, at + 1)
    at = data.find(wide)
    while at >= 0:
        if (base + at) % 2 == 0:
            yield hex(base + at) + " (UTF-16)"
        at = data.find(wide, at + 1)
with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
    regions = []
    for line in smaps:
        m = re.match(r"([0-9a-f]+)-([0-9a-f]+) (\S+)", line)
        if m:
            start, end, perms = int(m[1], 16), int(m[2], 16), m[3]
        elif line.startswith("VmFlags:"):
            if perms[0] == "r" and " dd" not in " " + line.split(":", 1)[1] and end - start <= 1 << 30:
                regions.append((start, end))
    for start, end in regions:
        try:
            mem.seek(start)
            data = mem.read(end - start)
        except OSError:
            continue
        seen = seen or b"big.p7s" in data
        found += list(copies(data, start))
environ = open(f"/proc/{pid}/environ", "rb").read()
print("copies at:", found, "; in the environment:", secret in environ, "; arguments seen:", seen)
sys.exit(0 if seen and not found and secret not in environ else 1)
PY
    then
        echo "no copy of the password where a dump would take it"
    elif [[ -r /proc/$pid/mem ]]; then
        kill -KILL "$pid"
        fail "the password is where a dump would take it: $(cat scan.txt)"
    else
        echo "skipped: this user may not read the tool's memory (as the tool wants)"
    fi
    kill -KILL "$pid"
    wait "$pid" 2> /dev/null
    nothing_left_behind
}
case_sign_to_a_place_that_cannot_be_written_signs_nothing() {
    identity
    printf 'content\n' > doc.txt
    # Known before the password is asked for, and no export's answer shown.
    expect 2 '^korvane: nosuch/doc.p7s: cannot write beside nosuch/doc.p7s' stderr -- \
        "$korvane" sign doc.txt --pfx id.p12 -o nosuch/doc.p7s < /dev/null
    expect_json 2 'j["error"]["kind"] == "not_writable" and "result" not in j and "nothing was signed" in j["error"]["hint"]' \
        -- "$korvane" --json sign doc.txt --test-identity -o nosuch/doc.p7s
    expect 0 'result: 0' -- "$korvane" sign doc.txt --test-identity -o doc.p7s
    [[ $(ls -A | grep -c korvane-) -eq 0 ]] || fail "left behind: $(ls -A)"
    # The file itself, by its name or through a link, is never the output.
    ln -s doc.txt link.txt
    expect 64 '^korvane: link.txt: it is the file being signed' stderr -- "$korvane" sign doc.txt --test-identity -o link.txt
    expect 64 'it is the file being signed' stderr -- "$korvane" sign doc.txt --test-identity -o ./doc.txt
    [[ $(cat doc.txt) == content ]] || fail "the signed file changed"
}
case_interrupt_at_the_prompt_gives_the_echo_back() {
    identity
    printf 'content\n' > doc.txt
    # The shell ignores Ctrl-C, the tool does not, and the terminal's modes
    # are read after the tool has stopped.
    cat > run.sh <<EOF
trap '' INT
( trap - INT; exec timeout --foreground 60 "$korvane" sign doc.txt --pfx id.p12 -o doc.p7s )
echo "status \$?"
stty -a
EOF
    local chunk shown= from to
    coproc TTY { script -qec "bash run.sh" /dev/null; }
    exec {from}<&"${TTY[0]}" {to}>&"${TTY[1]}"
    while IFS= read -r -t 30 -d ':' chunk <&"$from"; do
        shown+=$chunk
        [[ $shown == *id.p12 ]] && break
    done
    [[ $shown == *password*id.p12 ]] || fail "no prompt: $shown"
    printf '\003' >&"$to"
    tr -d '\r' <&"$from" > tty.txt
    exec {from}<&- {to}>&-
    grep -q 'status 130$' tty.txt || fail "not stopped by the interrupt: $(cat tty.txt)"
    grep -qw -- '-echo' tty.txt && fail "the terminal was left without echo: $(cat tty.txt)"
    grep -qw 'echo' tty.txt || fail "no terminal modes: $(cat tty.txt)"
    [[ ! -e doc.p7s ]] || fail "a signature was written"
}
# stopped_while_signing SIGNAL OUT CHECK -- COMMAND...: the command, stopped
# by SIGNAL at several moments and at least once while the signing call holds
# its file (its exclusive lock shows in /proc/locks), with no OUT before and
# with one, leaves nothing behind: no temporary file, and OUT as it was before
# (none, or "previous") unless CHECK OUT finds it whole (a stop that came
# after the output was in place).
stopped_while_signing() {
    local signal=$1 out=$2 check=$3 pid status when before held= stopped=0
    shift 4
    for when in 0 0.02 0.05 0.1 0.2 $(printf 'held %.0s' $(seq 20)); do
        [[ $when == held && -n $held ]] && break
        for before in none previous; do
            rm -f "$out"
            [[ $before == previous ]] && echo previous > "$out"
            "$@" > run.txt 2>&1 &
            pid=$!
            if [[ $when == held ]]; then
                while kill -0 "$pid" 2> /dev/null && ! grep -Eq "FLOCK +ADVISORY +WRITE +$pid " /proc/locks; do
                    sleep 0.005
                done
            else
                sleep "$when"
            fi
            kill "-$signal" "$pid" 2> /dev/null
            wait "$pid" && status=0 || status=$?
            [[ $status -eq 0 || $status -eq $((128 + $(kill -l "$signal"))) ]] || fail "exit $status: $(cat run.txt)"
            [[ $status -ne 0 ]] && stopped=$((stopped + 1))
            [[ $status -ne 0 && $when == held ]] && held=1
            [[ -z $(ls -A | grep korvane-) ]] || fail "SIG$signal ($when, $before) left behind: $(ls -A)"
            if [[ -e $out && $(cat "$out") != previous ]]; then
                $check "$out" > check.txt 2>&1 || fail "SIG$signal ($when, $before) left a partial $out: $(cat check.txt)"
            fi
            [[ $before == none || -e $out ]] || fail "SIG$signal ($when) removed the $out there was"
        done
    done
    rm -f "$out"
    [[ -n $held ]] || fail "the signing call always ended before SIG$signal could stop it"
    echo "SIG$signal: $stopped runs stopped, nothing left behind"
}
case_interrupted_signing_leaves_no_file_behind() {
    identity
    truncate -s 3G big.bin
    whole_signature() {
        openssl cms -verify -binary -inform DER -in "$1" -content big.bin -noverify -out /dev/null
    }
    for signal in TERM KILL; do
        stopped_while_signing "$signal" big.p7s whole_signature -- \
            "$korvane" sign big.bin -o big.p7s --pfx id.p12 --password-file password.txt --profile pkcs7
    done
}
case_interrupted_pdf_signing_leaves_no_file_behind() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    truncate -s 300M big.bin
    qpdf --compress-streams=n --add-attachment big.bin -- doc.pdf big.pdf || fail "qpdf could not attach big.bin"
    rm big.bin
    whole_pdf() { "$korvane" pdf verify "$1" --trust cert.pem; }
    # Through the exports, whose lock on the output shows when the signing
    # call runs; the signing profile writes the output the same way.
    for signal in TERM KILL; do
        stopped_while_signing "$signal" signed.pdf whole_pdf -- \
            "$korvane" pdf sign big.pdf -o signed.pdf "${pfx[@]}" --legacy
    done
}
case_outputs_replace_a_file_and_keep_their_modes() {
    pdf_identity
    printf 'content\n' > doc.txt
    python3 "$documents" plain doc.pdf
    chmod 640 doc.pdf
    # signature: read-write for the owner, readable as the umask allows; PDF: the input's mode
    while read -r mask out mode command; do
        echo previous > "$out"
        chmod 600 "$out"
        (umask "$mask"; exec "$korvane" $command -o "$out" "${pfx[@]}") > out.txt 2>&1 || fail "$command: $(cat out.txt)"
        [[ $(stat -c %a "$out") == "$mode" ]] || fail "$command: $out has mode $(stat -c %a "$out"), wanted $mode"
        [[ $(head -c 8 "$out") != previous ]] || fail "$command: $out was not replaced"
    done <<'TABLE'
022 doc.p7s 644 sign doc.txt
077 doc.p7s 600 sign doc.txt
077 signed.pdf 640 pdf sign doc.pdf
TABLE
    expect 0 'Verification successful' stderr -- openssl cms -verify -binary -inform DER -in doc.p7s \
        -content doc.txt -noverify -out /dev/null
    expect 0 'covers: the whole document' -- "$korvane" pdf verify --trust cert.pem signed.pdf
    nothing_left_behind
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
    expect 0 'intact: true' -- "$korvane" verify doc.txt --signature doc.txt.p7s --no-trust-check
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
    expect 0 'intact: true' -- "$korvane" verify doc.txt --ranges "$ranges" --trust cert.pem
    expect 0 'signer.subject: .*Korvane CLI Test' -- "$korvane" verify doc.txt --ranges "$ranges" --chunk 7 --trust cert.pem
    expect 0 '^signers: 1$' -- "$korvane" verify doc.txt --ranges "$ranges" --trust cert.pem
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
    expect 0 'intact: true' -- "$korvane" verify real/doc.txt --ranges "$ranges" --trust cert.pem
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
    expect 0 'intact: true' -- "$korvane" verify doc.txt --ranges "$spaced" --trust cert.pem
    expect 0 'intact: true' -- "$korvane" verify doc.txt --ranges "[$spaced]" --trust cert.pem
    expect 64 'four numbers' stderr -- "$korvane" verify doc.txt --ranges "1 2 3"
}
case_ranges_past_the_end_are_refused_before_any_call() {
    identity
    python3 "$here/../pdf/make_documents.py" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf --pfx id.p12 --password-file password.txt > /dev/null 2>&1
    # The last range made to run 2 GB past the end, at the same width.
    python3 - <<'PY'
import re
data = open("signed.pdf", "rb").read()
def longer(m):
    numbers = m.group(1).split()
    text = b" ".join(numbers[:3] + [b"2147483000"])
    return b"/ByteRange [" + text.ljust(len(m.group(1))) + b"]"
open("big-range.pdf", "wb").write(re.sub(rb"/ByteRange \[([^\]]*)\]", longer, data))
PY
    expect 2 'run past the end of the file' stderr -- "$korvane" verify big-range.pdf --byterange
    expect 2 'run past the end of the file' stderr -- "$korvane" extract big-range.pdf --byterange
    expect_json 2 'j["error"]["kind"] == "ranges"' -- "$korvane" --json extract big-range.pdf --byterange
    expect 2 'run past the end of the file' stderr -- "$korvane" verify doc.pdf --ranges 0,40,2147483000,10
}
case_no_byterange_is_not_a_usage_error() {
    printf 'plain text\n' > plain.txt
    expect 2 '^korvane: plain.txt: is not a PDF' stderr -- "$korvane" verify plain.txt --byterange
    expect 2 'signature fields of a PDF' stderr -- "$korvane" extract plain.txt --byterange
    python3 "$here/../pdf/make_documents.py" plain doc.pdf
    printf '%% /ByteRange [0 10 20 5]\n' >> doc.pdf  # in a comment: no signature field
    expect_json 2 'j["error"]["kind"] == "no_signature"' -- "$korvane" --json verify doc.pdf --byterange
    expect 2 'no signature field with a /ByteRange' stderr -- "$korvane" extract doc.pdf --byterange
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
    expect 0 'intact: true' -- "$korvane" verify holder.txt --ranges "0,$r1,$r2,0" --prefix 19 --trust cert.pem
    expect 0 'intact: true' -- "$korvane" verify holder.txt --ranges "0,$r1,$r2,0" --content content.txt --trust cert.pem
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
        expect 0 'intact: true' -- "$korvane" verify doc.txt --signature "$sig" --trust cert.pem
    done
    expect_json 0 'j["intact"] and j["signer"]["subject"].endswith("CN=Korvane CLI Test") and "trusted" in j' \
        -- "$korvane" --json verify doc.txt --signature doc.pem --trust cert.pem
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
    expect 0 '^signers: 2$' -- "$korvane" verify doc.txt --signature two.p7s --trust cert.pem --trust cert2.pem
    grep -q '^signers_checked: the first only$' out.txt || fail "does not say that only the first was checked"
}
# Each file against its own FILE.p7s, on the pool: a file without its
# signature file, or with another's, fails alone and the run goes on.
case_signature_suffix_checks_each_file_against_its_own() {
    identity
    mkdir inbox
    for name in good changed other unsigned junk; do printf '%s content\n' "$name" > "inbox/$name.txt"; done
    for name in good changed other; do
        "$korvane" sign "inbox/$name.txt" --pfx id.p12 --password-file password.txt >/dev/null 2>&1 || fail "sign $name"
    done
    printf 'changed afterwards\n' >> inbox/changed.txt
    cp inbox/good.txt.p7s inbox/other.txt.p7s
    printf 'not a signature' > inbox/junk.txt.p7s
    expect_json 2 '[(f["file"], f["exit"], (f["error"] or {}).get("kind")) for f in j["files"]] == [("inbox/changed.txt", 1, "not_verified"), ("inbox/good.txt", 0, None), ("inbox/junk.txt", 2, "no_signature"), ("inbox/other.txt", 1, "not_verified"), ("inbox/unsigned.txt", 2, "not_found")] and j["files"][1]["signature"] == "inbox/good.txt.p7s" and j["summary"] == {"checked": 5, "intact": 1, "changed": 2, "untrusted": 0, "failed": 2}' \
        -- "$korvane" --json verify inbox/*.txt --signature-suffix .p7s --trust cert.pem -j 3
    expect 2 '^inbox/unsigned.txt: failed: has no signature file inbox/unsigned.txt.p7s$' -- \
        "$korvane" verify inbox/*.txt --signature-suffix .p7s --trust cert.pem --summary
    expect 2 'it is itself a signature file' stderr -- \
        "$korvane" verify inbox/good.txt inbox/good.txt.p7s --signature-suffix .p7s --trust cert.pem
    expect 0 '^intact: true$' -- "$korvane" verify inbox/good.txt --signature-suffix .p7s --trust cert.pem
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
        expect 2 '^korvane: doc.txt: in use by another program, still after a second of waiting$' stderr -- "$korvane" $command
    done
    # Let go within the wait: the command goes on.
    ( sleep 0.3; flock -u 9 ) &
    expect 0 '^sha1: ' -- "$korvane" digest doc.txt
    wait
    exec 9<&-
}
case_usage_errors() {
    expect 64 '^korvane: verify: FILE is required$' stderr -- "$korvane" verify
    expect 64 "did you mean 'korvane sign'" stderr -- "$korvane" sgn
    expect 64 'no command given' stderr -- "$korvane"
    expect_json 64 'j["error"]["kind"] == "usage" and j["exit"] == 64' -- "$korvane" --json verify
    expect_json 64 'j["error"]["kind"] == "usage"' -- "$korvane" sgn --json
    expect 0 '^korvane [0-9]+\.[0-9]+' -- "$korvane" --version
    expect 0 'Usage: korvane sign ' -- "$korvane" help sign
    expect 0 'allow-later-revisions' -- "$korvane" help pdf verify
    expect 0 'Exit status' -- "$korvane" --help
    expect 64 'no such command' stderr -- "$korvane" help sgn
}
# An option that the chosen profile or command would not honour is a usage
# error before any file is read or password asked: it names the option and
# what would honour it, and nothing is written.
case_options_that_would_change_nothing_are_refused() {
    printf 'a file\n' > doc.txt
    window_file win.txt 6000 > /dev/null
    local row status option hint
    while IFS='|' read -r option hint args; do
        [[ -z $option ]] && continue
        read -ra words <<<"$args"
        expect 64 "^korvane: $option: " stderr -- "$korvane" "${words[@]}"
        grep -Eq -- "$hint" err.txt || fail "$args: the hint does not say what would honour $option: $(cat err.txt)"
        expect_json 64 "j['error']['kind'] == 'usage' and j['error']['message'].startswith('$option: ')" -- \
            "$korvane" --json "${words[@]}"
    done <<'TABLE'
--digest|leave out --profile pkcs7|sign doc.txt --test-identity --profile pkcs7 --digest sha512
--tsa|leave out --profile pkcs7|sign doc.txt --test-identity --profile pkcs7 --tsa http://127.0.0.1:9/tsa
--network-timeout|give --tsa URL|sign doc.txt --test-identity --network-timeout 5
--length|leave out --length|sign win.txt --embed --ranges 0,24,6026,14 --length 10 --test-identity
--ranges|give --embed|sign doc.txt --ranges 0,1,3,1 --test-identity
--byterange|give --embed|sign doc.txt --byterange --test-identity
--digest|leave out --legacy|pdf sign doc.pdf -o out.pdf --test-identity --legacy --digest sha384
--tsa|leave out --legacy|pdf sign doc.pdf -o out.pdf --test-identity --legacy --tsa http://127.0.0.1:9/tsa
--crl|give --ltv|pdf sign doc.pdf -o out.pdf --test-identity --crl ca.crl
--online|give --ltv|pdf sign doc.pdf -o out.pdf --test-identity --online
--network-timeout|--ltv --online|pdf sign doc.pdf -o out.pdf --test-identity --network-timeout 5
--signature|--signature-suffix|verify doc.txt win.txt --signature doc.txt.p7s
--tsa-ca|it is an option of sign, verify, pdf sign|pdf ltv doc.pdf -o out.pdf --tsa-ca root.pem
--reject-sha1|it is an option of verify, pdf verify|sign doc.txt --test-identity --reject-sha1
TABLE
    [[ -z $(ls -A | grep -v -e '^doc.txt$' -e '^win.txt$' -e '^out.txt$' -e '^err.txt$') ]] ||
        fail "a refused command wrote something: $(ls -A)"
    # A length past the end is refused by sign as verify --prefix refuses it (exit 2), not clamped.
    expect 2 '^korvane: doc.txt: has 7 bytes, fewer than --length 4096' stderr -- \
        "$korvane" sign doc.txt --length 4096 --test-identity
    [[ ! -e doc.txt.p7s ]] || fail "a signature past the end was written"
    "$korvane" sign doc.txt --test-identity -o whole.p7s > /dev/null 2>&1 || fail "could not sign doc.txt"
    expect 2 'has 7 bytes, fewer than --prefix 4096' stderr -- \
        "$korvane" verify doc.txt --signature whole.p7s --prefix 4096 --no-trust-check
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
    before=$(sha1sum < doc.txt)
    expect 64 'it is the signed file, which would be lost' stderr -- "$korvane" extract doc.txt --ranges "$ranges" -o ./doc.txt
    [[ $(sha1sum < doc.txt) == "$before" ]] || fail "the signed file changed"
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
    local now; now=$(date +%s)
    python3 "$here/../pdf/make_documents.py" filler prepared.pdf "$now"
    python3 "$here/../pdf/make_documents.py" fill-range prepared.pdf signed.pdf key.pem cert.pem > /dev/null
    expect 0 'intact: true' -- "$korvane" verify signed.pdf --byterange --trust cert.pem
    # The signer's local time with its offset, shown in UTC.
    expect 0 "signing_time: $(date -u -d "@$now" '+%Y-%m-%d %H:%M:%S') UTC" -- "$korvane" pdf verify signed.pdf --trust cert.pem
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
    python3 "$here/../pdf/make_documents.py" filler prepared.pdf
    python3 "$here/../pdf/make_documents.py" fill-range prepared.pdf doc.pdf > /dev/null
    expect 0 'embedded' -- "$korvane" sign doc.pdf --embed --byterange --pfx id.p12 --password-file password.txt
    expect 0 'intact: true' -- "$korvane" verify doc.pdf --byterange --trust cert.pem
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
    expect 0 'subject: .*Korvane CLI Test' -- "$korvane" verify openssl.pdf --byterange --trust cert.pem
    if command -v pdfsig >/dev/null && command -v certutil >/dev/null; then
        mkdir nss && certutil -N -d sql:nss --empty-password && pk12util -i id.p12 -d sql:nss -W secret >/dev/null 2>&1
        python3 "$documents" plain doc.pdf
        pdfsig -add-signature -nssdir sql:nss -nick "Korvane CLI Test - Korvane" doc.pdf nss.pdf > /dev/null 2>&1
        pdfsig_accepts nss.pdf 1
        # NSS writes BER with indefinite lengths.
        expect 0 'covers: the whole document' -- "$korvane" pdf verify --trust cert.pem nss.pdf
        expect 3 'trust.verdict: failed' -- "$korvane" pdf verify nss.pdf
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
# What a signature signed, written as a document of its own, looks as the
# signed bytes do, and not as the changed document does.
case_pdf_revision_writes_what_a_signature_signed() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign doc.pdf"
    DOCUMENTS=$documents python3 - signed.pdf changed.pdf <<'PY' || fail "could not change signed.pdf"
import importlib.util, os, sys
spec = importlib.util.spec_from_file_location("documents", os.environ["DOCUMENTS"])
documents = importlib.util.module_from_spec(spec)
spec.loader.exec_module(documents)
box = b"0 0 0 rg 10 10 150 150 re f"
def draw(page, page_ref, size):
    contents = page["/Contents"]
    page["/Contents"] = (contents if isinstance(contents, list) else [contents]) + ["%d 0 R" % size]
    return [("%d 0 R" % size, b"<< /Length %d >>\nstream\n" % len(box) + box + b"\nendstream"),
            (page_ref, documents.to_pdf(page))]
documents.append_update(sys.argv[1], sys.argv[2], draw)
PY
    # What pdf verify says of the change leads here.
    expect 1 'korvane pdf revision changed.pdf --signed-by 1 -o signed-version.pdf writes what was signed' stderr -- \
        "$korvane" pdf verify --trust cert.pem changed.pdf
    expect_json 0 'j["signature"] == 1 and j["field"] == "Signature1" and j["revision"] == 2 and j["revisions"] == 3 and j["bytes_left_out"] > 0' \
        -- "$korvane" --json pdf revision changed.pdf --signed-by Signature1 -o as-signed.pdf
    head -c "$(python3 -c "import json; print(json.load(open('out.txt'))['bytes'])")" changed.pdf > signed-bytes.pdf
    expect 0 '^shows: the document as signature 1 \(Signature1\) signed it$' -- \
        "$korvane" pdf revision changed.pdf --signed-by 1 -o as-signed.pdf
    expect 0 'verdict: signed, and the last signature covers the whole document' -- \
        "$korvane" pdf verify --trust cert.pem as-signed.pdf
    if command -v pdftoppm > /dev/null; then
        local pdf
        for pdf in as-signed signed-bytes changed; do pdftoppm -r 30 -png "$pdf.pdf" "$pdf" 2> /dev/null; done
        cmp -s as-signed-1.png signed-bytes-1.png || fail "what was written does not look as the signed bytes do"
        ! cmp -s as-signed-1.png changed-1.png || fail "what was written shows the later change"
    fi
    expect 0 '^revision: 1$' -- "$korvane" pdf revision changed.pdf 1 -o first.pdf
    cmp -s first.pdf doc.pdf || fail "revision 1 is not the document that was signed"
    expect 2 'has 3 revisions, not 4' stderr -- "$korvane" pdf revision changed.pdf 4 -o out.pdf
    expect 2 'its signatures are 1 \(Signature1\)' stderr -- "$korvane" pdf revision changed.pdf --signed-by 2 -o out.pdf
    expect 64 'names no revision' stderr -- "$korvane" pdf revision changed.pdf -o out.pdf
    expect 64 'it is the input' stderr -- "$korvane" pdf revision changed.pdf 1 -o ./changed.pdf
    expect 2 '^korvane: no/out.pdf: cannot write in its folder' stderr -- "$korvane" pdf revision changed.pdf 1 -o no/out.pdf
    [[ ! -s out.txt ]] || fail "a failed write printed an answer: $(cat out.txt)"
    [[ ! -e out.pdf ]] || fail "a refused command wrote out.pdf"
}
case_pdf_changed_after_signing() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1
    python3 "$documents" add-content signed.pdf content.pdf
    expect 1 'change: content of page 1 added' -- "$korvane" pdf verify --trust cert.pem content.pdf
    expect 1 'verdict: changed after signature 1 \(Signature1\): content of page 1 added' -- "$korvane" pdf verify --trust cert.pem content.pdf --allow-later-revisions
    expect 0 'Total document signed' -- pdfsig signed.pdf
    python3 "$documents" add-annotation signed.pdf note.pdf
    expect 1 'annotation /Text on page 1 added' -- "$korvane" pdf verify --trust cert.pem note.pdf
    expect 0 'later revisions add only' -- "$korvane" pdf verify --trust cert.pem note.pdf --allow-later-revisions
    # A note with its popup, both listed by the page, as mutool adds one.
    python3 "$documents" add-annotation-popup signed.pdf popup.pdf
    expect 1 'annotation /Text on page 1 added' -- "$korvane" pdf verify --trust cert.pem popup.pdf
    expect 0 'later revisions add only' -- "$korvane" pdf verify --trust cert.pem popup.pdf --allow-later-revisions
    # An update that writes page 1 again as it was changes nothing, and the
    # signature no longer covers the whole document all the same.
    python3 - signed.pdf again.pdf <<'PY' || fail "could not write the page again"
import re, subprocess, sys
source, target = sys.argv[1], sys.argv[2]
data = open(source, "rb").read()
page = subprocess.run(["qpdf", "--show-object=3", source], capture_output=True, check=True).stdout.strip()
prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
size = int(re.findall(rb"/Size\s+(\d+)", data)[-1])
root = re.findall(rb"/Root\s+(\d+ \d+ R)", data)[-1]
out = data if data.endswith(b"\n") else data + b"\n"
at = len(out)
out += b"3 0 obj\n" + page + b"\nendobj\n"
xref = len(out)
out += b"xref\n3 1\n%010d 00000 n \ntrailer\n<< /Size %d /Root %s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
    at, size, root, prev, xref)
open(target, "wb").write(out)
PY
    expect 0 'verdict: signed; later revisions write objects again without changing them' -- \
        "$korvane" pdf verify --trust cert.pem again.pdf
    expect 0 'covers: revision 2 of 3' -- "$korvane" pdf verify --trust cert.pem again.pdf
}
# PNG of page 1, rendered by Ghostscript; false when gs is missing.
render() {
    command -v gs >/dev/null &&
        gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r40 -dFirstPage=1 -dLastPage=1 -sOutputFile="$2" "$1" \
            >/dev/null 2>&1
}
same_rendering() {  # A B: page 1 of A and of B render alike
    render "$1" a.png && render "$2" b.png && cmp -s a.png b.png
}
# Documents crafted after the published attacks on PDF signatures, each with
# pdf verify's exit status without --allow-later-revisions and with it. A
# document whose page renders otherwise than the signed one ("!") must never
# pass.
case_pdf_attack_table() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o s.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign"
    for kind in wrap window-keys role-field role-annotation role-dss root-switch prev-forward information sneaky-field; do
        python3 "$documents" attack "$kind" s.pdf "$kind.pdf" || fail "could not make $kind"
    done
    # Hide and replace: the signed bytes hold an earlier page content, which
    # a later section names again without writing an object.
    python3 "$documents" shadow-prepare doc.pdf shadow.pdf
    "$korvane" pdf sign shadow.pdf -o shadow-signed.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign shadow.pdf"
    python3 "$documents" attack shadow-redirect shadow-signed.pdf redirect.pdf
    # The pending field the sneaky revision added, signed: a signer vouches for its drawing.
    "$korvane" pdf sign sneaky-field.pdf -o sneaky-signed.pdf --field Review "${pfx[@]}" > /dev/null 2>&1 ||
        fail "could not sign the added field"
    python3 "$documents" add-content s.pdf content.pdf
    "$korvane" pdf sign content.pdf -o between.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not countersign"
    "$korvane" pdf sign s.pdf -o twice.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not countersign"
    python3 "$documents" add-annotation s.pdf note.pdf
    python3 "$documents" filler-twice twice-m.pdf
    python3 "$documents" fill-range twice-m.pdf signed-twice-m.pdf key.pem cert.pem > /dev/null
    for p in 1 2 3; do
        python3 "$documents" certified $p c$p.pdf
        python3 "$documents" fill-range c$p.pdf certified$p.pdf key.pem cert.pem > /dev/null
        python3 "$documents" add-annotation certified$p.pdf note-p$p.pdf
    done
    python3 "$documents" locked locked.pdf
    python3 "$documents" fill-range locked.pdf signed-locked.pdf key.pem cert.pem > /dev/null
    python3 "$documents" attack fill-amount signed-locked.pdf amount.pdf
    # document, the document as signed ("-": none to compare), visible change, exits, what the refusal says
    while read -r file base visible without with says; do
        expect "$without" "$says" stderr -- "$korvane" pdf verify --trust cert.pem "$file"
        expect "$with" '' -- "$korvane" pdf verify --trust cert.pem "$file" --allow-later-revisions
        if [[ $visible == '!' && $base != - ]] && command -v gs >/dev/null; then
            ! same_rendering "$file" "$base" || fail "$file renders as the signed document: the row shows no attack"
        fi
    done <<'TABLE'
wrap.pdf s.pdf ! 1 1 the.signed.bytes.do.not.end.where.a.revision.ends
window-keys.pdf s.pdf - 1 1 does.not.leave.out.exactly.this.signature's./Contents
signed-twice-m.pdf - - 1 1 holds./M.twice
role-field.pdf s.pdf ! 1 1 content.of.page.1.changed|form.changed.\(/Fields\)
role-annotation.pdf s.pdf ! 1 1 page.tree.node.changed
role-dss.pdf s.pdf ! 1 1 content.of.page.1.changed
root-switch.pdf s.pdf ! 1 1 a.later.revision.took.it.out.of.its.field
prev-forward.pdf s.pdf ! 2 2 a./Prev.points.forward
between.pdf - - 1 1 changed.after.signature.1.\(Signature1\):.content.of.page.1.added
note.pdf - - 1 0 --allow-later-revisions=annotations.accepts.them
note-p1.pdf - - 1 1 DocMDP./P.1
note-p2.pdf - - 1 1 DocMDP./P.2
note-p3.pdf - - 1 0 annotation./Text.on.page.1.added|page.1.changed
amount.pdf - - 1 1 the.field."Amount",.which.it.locks,.changed
twice.pdf - - 0 0 ^$
information.pdf - - 1 1 --allow-later-revisions=document-information.accepts.them
redirect.pdf shadow-signed.pdf ! 1 1 content.of.page.1.changed
sneaky-field.pdf s.pdf ! 1 0 signature.field."Review".added,.drawn.on.the.page.and.signed.by.no.one
sneaky-signed.pdf - - 0 0 ^$
TABLE
    expect 0 'document.information' -- "$korvane" pdf verify --trust cert.pem information.pdf --allow-later-revisions=document-information
    # A signature taken out of its field gets no validation data keyed on a message never read.
    printf '[ca]\ndefault_ca = c\n[c]\ndatabase = index.txt\ncrlnumber = crlnumber\ndefault_md = sha256\ndefault_crl_days = 30\n' > crl.cnf
    : > index.txt && echo 01 > crlnumber
    openssl ca -config crl.cnf -gencrl -keyfile key.pem -cert cert.pem -out crl.pem 2> /dev/null &&
        openssl crl -in crl.pem -outform DER -out crl.der || fail "no CRL"
    expect 2 'no signed signature field' stderr -- "$korvane" pdf ltv root-switch.pdf -o lt.pdf --crl crl.der
    [[ ! -e lt.pdf ]] || fail "pdf ltv wrote validation data for a signature taken out of its field"
    expect 1 'the field "Amount", which it locks' stderr -- "$korvane" pdf verify --trust cert.pem amount.pdf --allow-later-revisions=form-filling
    expect_json 0 'j["modification_level"] == "signatures" and j["signatures"][0]["modification_level"] == "signatures" and j["signatures"][1]["modification_level"] == "none"' \
        -- "$korvane" --json pdf verify --trust cert.pem twice.pdf
    expect 1 'modification_level: signatures' -- "$korvane" pdf verify --trust cert.pem twice.pdf --allow-later-revisions=none
    expect_json 0 'j["signatures"][0]["certification"] == "DocMDP /P 2"' -- "$korvane" --json pdf verify --trust cert.pem certified2.pdf
    expect 2 'DocMDP /P 1, which permits no change' stderr -- "$korvane" pdf sign certified1.pdf -o out.pdf "${pfx[@]}"
    [[ ! -e out.pdf ]] || fail "a document certified with /P 1 was signed"
    expect 0 'field: Signature1' -- "$korvane" pdf sign certified2.pdf -o out.pdf "${pfx[@]}"
    # Each change is listed once, for the document; a signature that judges
    # a revision otherwise (the approval allows the note that the
    # certification does not) lists that revision apart.
    python3 "$documents" add-annotation out.pdf approved-note.pdf
    expect_json 1 '[(s["changes_after"], s["changes_judged_otherwise"]) for s in j["signatures"]] == [
({"from_revision": j["signatures"][0]["revision"] + 1, "count": sum(c["count"] for c in j["changes"])}, []),
({"from_revision": j["signatures"][1]["revision"] + 1, "count": sum(c["count"] for c in note)},
 [dict(c, allowed=True) for c in note])] and note and not any(c["allowed"] for c in note)
if (note := [c for c in j["changes"] if c["in_revision"] > j["signatures"][1]["revision"]]) is not None else False' \
        -- "$korvane" --json pdf verify --trust cert.pem approved-note.pdf --allow-later-revisions
}
# Attacks on what the judge of later revisions trusts: a field that only
# looks signed, objects shared with a lenient part, references made before
# their objects exist, a /Parent outside the page tree, hybrid sections,
# form regeneration keys, shared appearances, a widget its field does not
# list, /Info. Each row: pdf verify's exit without --allow-later-revisions
# and with it, and what the refusal says; "!" rows must show readers (three
# renderers or a structural look) something the signed revision does not.
# Legitimate later revisions keep passing.
# Aimed at the gaps of the rules of what later revisions may do: a part no
# key rule names (a field's script, an XFA packet), a stream whose /Type
# would have it passed over, a stream in place of a page, a list that names
# one widget twice. Each is refused with or without --allow-later-revisions.
case_pdf_attack_table_rule_gaps() {
    pdf_identity
    local hostile=$here/../pdf/hostile_updates.py
    python3 "$documents" scripted scripted.pdf
    python3 "$documents" form form.pdf
    "$korvane" pdf sign scripted.pdf -o s-scripted.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign scripted.pdf"
    "$korvane" pdf sign form.pdf -o s-form.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign form.pdf"
    python3 "$documents" add-annotation form.pdf noted.pdf
    "$korvane" pdf sign noted.pdf -o s-noted.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign noted.pdf"
    local kind base shown says
    while read -r kind base shown says; do
        python3 "$documents" attack "$kind" "$base" "$kind.pdf" || fail "could not make $kind"
        if [[ $shown == '!' ]]; then
            python3 "$hostile" differs "$base" "$kind.pdf" > differs.txt 2>&1 || fail "$kind.pdf shows readers what $base does"
        fi
        expect 1 "$says" stderr -- "$korvane" pdf verify --trust cert.pem "$kind.pdf"
        expect 1 "$says" stderr -- "$korvane" pdf verify --trust cert.pem "$kind.pdf" --allow-later-revisions
        ! grep -q WARNING err.txt || fail "$kind.pdf: libqpdf's own words reached the user: $(cat err.txt)"
    done <<'TABLE'
field-script s-scripted.pdf - action.of.form.field."Total".changed
xfa-packet s-scripted.pdf - form.part./XFA.changed
retyped-content s-form.pdf ! content.of.page.1.changed
page-as-stream s-form.pdf - page.1.changed
listed-twice s-form.pdf - page.1.changed.\(/Annots\)
link-action s-form.pdf - annotation./Link.on.page.1.added.with.an.action
note-script s-form.pdf - annotation./Text.on.page.1.added.with.an.action
note-indirect-script s-form.pdf - annotation./Text.on.page.1.added.with.an.action
field-open-script s-form.pdf - signature.field."Review".added.with.an.action
generation-bump s-form.pdf ! object.4.1.written.under.the.number.of.an.object.in.use
key-twice-page s-form.pdf ! object.3.0.written.with.a.key.named.twice
key-twice-trailer s-form.pdf ! the.trailer.names.a.key.twice
objstm-twice s-form.pdf ! object.3.0.placed.in.an.object.stream.that.readers.read.differently
signature-taken-out s-form.pdf - signature.1.does.not.verify:.a.later.revision.took.it.out.of.its.field
attached-file s-form.pdf - attachment.of.annotation./FileAttachment.on.page.1.added
note-gains-script s-noted.pdf - annotation./Text.on.page.1.changed.\(/AA\)
TABLE
}

case_pdf_attack_table_wave4() {
    pdf_identity
    local hostile=$here/../pdf/hostile_updates.py
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o s.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign"
    for base in featured featured-shared off-tree form shared-appearance; do
        python3 "$documents" "$base" "$base.pdf"
        "$korvane" pdf sign "$base.pdf" -o "s-$base.pdf" --field Signature1 "${pfx[@]}" > /dev/null 2>&1 ||
            fail "could not sign $base.pdf"
    done
    for base in dangling locked locked-orphan; do
        python3 "$documents" "$base" "$base.pdf"
        python3 "$documents" fill-range "$base.pdf" "s-$base.pdf" key.pem cert.pem > /dev/null
    done
    python3 "$documents" certified 2 c2.pdf
    python3 "$documents" fill-range c2.pdf s-c2.pdf key.pem cert.pem > /dev/null
    "$korvane" pdf sign s.pdf -o twice.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not countersign"
    "$korvane" pdf sign s.pdf -o visible.pdf --visible 1:10,10,190,60 "${pfx[@]}" > /dev/null 2>&1 ||
        fail "could not countersign visibly"
    while read -r kind input output; do
        python3 "$documents" attack "$kind" "$input" "$output" || fail "could not make $output"
    done <<'ATTACKS'
fake-signed s.pdf fake.pdf
borrowed-value s.pdf borrowed.pdf
fake-signed s-c2.pdf fake-c2.pdf
borrowed-value s-c2.pdf borrowed-c2.pdf
nonhex-contents visible.pdf nonhex.pdf
share-info-layer s-featured.pdf share-layer.pdf
share-info-javascript s-featured.pdf share-javascript.pdf
share-dss-action s-featured.pdf share-action.pdf
share-dss-attachment s-featured.pdf share-attachment.pdf
rewrite-layer s-featured-shared.pdf rewrite-layer.pdf
rewrite-action s-featured-shared.pdf rewrite-action.pdf
rewrite-javascript s-featured-shared.pdf rewrite-javascript.pdf
rewrite-attachment s-featured-shared.pdf rewrite-attachment.pdf
define-dangling s-dangling.pdf dangling-xobject.pdf
define-dangling-appearance s-dangling.pdf dangling-appearance.pdf
off-tree-parent s-off-tree.pdf off-tree-parent.pdf
hybrid-xrefstm s.pdf hybrid-new-in-table.pdf
hybrid-table s.pdf hybrid-new-in-stream.pdf
need-appearances s-form.pdf need-appearances.pdf
need-appearances s-locked.pdf need-appearances-locked.pdf
shared-appearance-annotation s-shared-appearance.pdf shared-annotation.pdf
shared-appearance-xobject s-shared-appearance.pdf shared-xobject.pdf
orphan-widget s-locked-orphan.pdf orphan-widget.pdf
info-title s.pdf title.pdf
fill-form s-form.pdf filled.pdf
ATTACKS
    # The pending fields whose appearances were rewritten, signed afterwards.
    "$korvane" pdf sign shared-annotation.pdf -o shared-annotation-signed.pdf --field Approval "${pfx[@]}" \
        > /dev/null 2>&1 || fail "could not sign Approval"
    "$korvane" pdf sign shared-xobject.pdf -o shared-xobject-signed.pdf --field Witness "${pfx[@]}" \
        > /dev/null 2>&1 || fail "could not sign Witness"
    python3 "$documents" add-annotation s.pdf note.pdf
    # Validation data and a document timestamp from the loopback services.
    source "$here/../support/test_pki.sh"
    pki=$PWD/pki
    start_services "$pki"
    make_pki "$pki"
    make_signer "$pki" good
    make_crl "$pki" crl.der
    "$korvane" pdf sign doc.pdf -o b.pdf --pfx "$pki/good.p12" --password-file "$pki/password.txt" > /dev/null 2>&1 ||
        fail "could not sign with the CA's signer"
    "$korvane" pdf ltv b.pdf -o lt.pdf --crl crl.der > /dev/null 2>&1 || fail "pdf ltv failed"
    "$korvane" pdf timestamp lt.pdf -o lta.pdf --tsa "http://127.0.0.1:$port/tsa" --tsa-ca "$pki/tsa/root.pem" \
        > /dev/null 2>&1 || fail "pdf timestamp failed"
    "$korvane" pdf ltv lta.pdf -o lta2.pdf --crl crl.der > /dev/null 2>&1 || fail "pdf ltv after the timestamp failed"
    local verify=("$korvane" pdf verify --no-trust-check --tsa-ca "$pki/tsa/root.pem")
    # document, the document as signed, "!" when readers show a difference, exits, what the refusal says;
    # every row is run, and the case names each that fails.
    local failed=()
    while read -r file base shown without with says; do
        (
            if [[ $shown == '!' ]]; then
                python3 "$hostile" differs "$base" "$file" > differs.txt 2>&1 ||
                    fail "$file shows readers what $base does: the row shows no attack"
            fi
            expect "$without" "$says" stderr -- "${verify[@]}" "$file"
            expect "$with" "" -- "${verify[@]}" "$file" --allow-later-revisions
        ) || failed+=("$file")
    done <<'TABLE'
fake.pdf s.pdf ! 1 1 Approval|does.not.verify|not.signed
borrowed.pdf s.pdf ! 1 1 Approval|does.not.verify|shared|not.signed
fake-c2.pdf s-c2.pdf ! 1 1 Approval|does.not.verify|not.signed|DocMDP
borrowed-c2.pdf s-c2.pdf ! 1 1 Approval|does.not.verify|shared|not.signed|DocMDP
nonhex.pdf s.pdf ! 1 1 Signature2|does.not.verify|/Contents
share-layer.pdf s-featured.pdf ! 1 1 optional.content|changed
share-javascript.pdf s-featured.pdf ! 1 1 action|JavaScript|changed
share-action.pdf s-featured.pdf ! 1 1 action|changed
share-attachment.pdf s-featured.pdf ! 1 1 embedded.file|attach|changed
rewrite-layer.pdf s-featured-shared.pdf ! 1 1 optional.content|changed
rewrite-action.pdf s-featured-shared.pdf ! 1 1 action|changed
rewrite-javascript.pdf s-featured-shared.pdf ! 1 1 action|JavaScript|changed
rewrite-attachment.pdf s-featured-shared.pdf ! 1 1 embedded.file|attach|changed
dangling-xobject.pdf s-dangling.pdf ! 1 1 XObject|resource|page.1|changed|added
dangling-appearance.pdf s-dangling.pdf ! 1 0 appearance|annotation|changed|added
off-tree-parent.pdf s-off-tree.pdf ! 1 1 page|/Parent|changed
hybrid-new-in-table.pdf s.pdf ! 1 1 readers|content.of.page.1.changed
hybrid-new-in-stream.pdf s.pdf - 1 1 readers|/XRefStm|cross-reference
need-appearances.pdf s-form.pdf ! 1 0 form|/NeedAppearances|Amount
need-appearances-locked.pdf s-locked.pdf ! 1 1 Amount.*locks|locks
shared-annotation-signed.pdf s-shared-appearance.pdf ! 1 0 annotation|appearance|changed
shared-xobject-signed.pdf s-shared-appearance.pdf ! 1 1 XObject|content|page.1|changed
orphan-widget.pdf s-locked-orphan.pdf ! 1 1 Amount.*locks|locks
title.pdf s.pdf ! 1 1 information|/Info|/Title
filled.pdf s-form.pdf ! 1 0 form|Amount
note.pdf s.pdf ! 1 0 annotation./Text.on.page.1.added
twice.pdf - - 0 0 ^$
lt.pdf - - 0 0 ^$
lta.pdf - - 0 0 ^$
lta2.pdf - - 0 0 ^$
TABLE
    (expect 0 '' -- "${verify[@]}" filled.pdf --allow-later-revisions=form-filling) || failed+=("filled.pdf=form-filling")
    (expect 1 'Amount.*locks|locks' stderr -- "${verify[@]}" need-appearances-locked.pdf --allow-later-revisions=form-filling) ||
        failed+=("need-appearances-locked.pdf=form-filling")
    (expect 1 '' stderr -- "${verify[@]}" note.pdf --allow-later-revisions=form-filling) || failed+=("note.pdf=form-filling")
    ((${#failed[@]} == 0)) || fail "rows that fail: ${failed[*]}"
}
# Hostile incremental updates drawn at random over signed documents (PAdES,
# legacy, certified, forms, locks, layers, attachments, /DSS), judged by three
# renderers and the documents' structural looks: whatever differs from the
# signed revision is refused, and with --allow-later-revisions too when it is
# more than form filling, annotations and signatures. The recipes of
# tests/pdf/oracle_cases, documents it found, run first. For long runs:
#   tests/pdf/hostile_updates.py run --korvane build/debug/cli/korvane --budget 3600 --seed N --keep DIR
case_pdf_hostile_updates() {
    python3 "$here/../pdf/hostile_updates.py" run --korvane "$korvane" --seed 29 --count 3500 --jobs 8 \
        --replay "$here/../pdf/oracle_cases" --keep kept --work oracle > oracle.txt 2> oracle-errors.txt
    local status=$?
    cat oracle.txt
    grep 'oracle error' oracle-errors.txt && fail "the oracle failed on a recipe"
    ((status == 0)) || fail "documents break the property (kept in $PWD/kept)"
}
# Documents other tools make, signed and verified: each signed page renders as
# the input's did.
case_pdf_peer_table() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    qpdf --linearize doc.pdf linearized.pdf
    qpdf --linearize --object-streams=generate doc.pdf linearized-streams.pdf
    { printf 'junk before the header\n'; cat doc.pdf; } > junk.pdf
    for input in linearized.pdf linearized-streams.pdf junk.pdf; do
        expect 0 'field: Signature1' -- "$korvane" pdf sign "$input" -o "signed-$input" "${pfx[@]}"
        expect 0 'verdict: signed, and the last signature covers the whole document' -- \
            "$korvane" pdf verify --trust cert.pem "signed-$input"
        pdfsig_accepts "signed-$input" 1
        if command -v gs >/dev/null; then
            same_rendering "$input" "signed-$input" || fail "signed-$input renders otherwise than $input"
        fi
    done
    # The content an adbe.pkcs7.sha1 signature signs is the ranges' SHA-1 digest.
    python3 "$documents" filler-sha1 sha1.pdf
    python3 "$documents" fill-range sha1.pdf signed-sha1.pdf key.pem cert.pem > /dev/null
    expect 0 'sub_filter: /adbe.pkcs7.sha1' -- "$korvane" pdf verify --trust cert.pem signed-sha1.pdf
    pdfsig_accepts signed-sha1.pdf 1
    cp signed-sha1.pdf tampered-sha1.pdf
    printf 'X' | dd of=tampered-sha1.pdf bs=1 seek=60 conv=notrunc 2>/dev/null
    expect 1 'result: 123' -- "$korvane" pdf verify --trust cert.pem tampered-sha1.pdf
}
# Crafted documents that once crashed the tool, overflowed its arithmetic or
# read as a fault in it: each is refused with what is wrong, in text and in
# JSON with the command's own keys.
case_pdf_hostile_documents() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o s.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign"
    python3 "$documents" deep-fields 50000 deep-fields.pdf
    python3 "$documents" deep-pages 100000 deep-pages.pdf
    python3 "$documents" huge-byterange huge-byterange.pdf
    python3 "$documents" huge-size huge-size.pdf
    for kind in startxref-huge prev-negative prev-huge; do python3 "$documents" damaged $kind s.pdf $kind.pdf; done
    python3 "$documents" objstm-signature object-stream.pdf
    # document, pdf verify's exit and message, pdf sign's ("-": not signed here)
    while read -r file verify_exit verify_says sign_exit sign_says; do
        expect "$verify_exit" "${verify_says//./ }" stderr -- "$korvane" pdf verify --trust cert.pem "$file"
        grep -q 'fault in the tool' err.txt && fail "$file: $(cat err.txt)"
        expect_json "$verify_exit" '"verdict" in j and "signatures" in j and j["error"]["message"]' \
            -- "$korvane" --json pdf verify --trust cert.pem "$file"
        [[ $sign_exit == - ]] && continue
        expect "$sign_exit" "${sign_says//./ }" stderr -- "$korvane" pdf sign "$file" -o out.pdf "${pfx[@]}"
        grep -q 'fault in the tool' err.txt && fail "$file: $(cat err.txt)"
        expect_json "$sign_exit" '"output" in j and j["error"]["message"]' \
            -- "$korvane" --json pdf sign "$file" -o out.pdf "${pfx[@]}"
        [[ ! -e out.pdf ]] || fail "out.pdf was written from $file"
    done <<'TABLE'
deep-fields.pdf 2 the.field.tree.is.deeper.than.256.levels 2 the.field.tree.is.deeper.than.256.levels
deep-pages.pdf 2 the.page.tree.is.deeper.than.256.levels 2 the.page.tree.is.deeper.than.256.levels
huge-byterange.pdf 1 names.bytes.beyond.the.end.of.the.file - -
huge-size.pdf 2 no.signed.signature.field 2 /Size.\(2147483647\).is.out.of.range
startxref-huge.pdf 2 damaged 2 damaged
prev-negative.pdf 2 damaged 2 damaged
prev-huge.pdf 2 damaged 2 damaged
object-stream.pdf 2 signature.dictionary.in.an.object.stream:.it.cannot.be.checked - -
TABLE
    python3 "$documents" sparse 2200000000 large.pdf
    expect 2 'larger than 2 GiB' stderr -- "$korvane" pdf sign large.pdf -o out.pdf "${pfx[@]}"
    [[ ! -e out.pdf ]] || fail "a signature past 2 GiB was written"
    rm -f large.pdf
    nothing_left_behind
}
# Small documents that ask for much work: each is answered within a time and
# memory ceiling (far above what it takes, far below what it took when lists
# shared by many parents were walked once per parent, /DSS streams inflated
# once per reference, the changes after each signature compared whole, and
# cross-reference and object streams left to libqpdf unbounded).
case_pdf_amplification_documents() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o s.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign"
    python3 "$documents" amplify shared-value 2000 s.pdf shared-value.pdf
    python3 "$documents" amplify shared-kids 20000 - shared-kids.pdf
    python3 "$documents" amplify shared-annots 2000 - shared-annots.pdf
    # Large enough (8.9 MB) for the page walk in parts, which must stop when the parts meet.
    python3 "$documents" amplify shared-kids 100000 - shared-kids-large.pdf
    "$korvane" pdf sign shared-kids-large.pdf -o shared-kids-large-1.pdf "${pfx[@]}" > /dev/null 2>&1 ||
        fail "could not sign shared-kids-large"
    python3 "$documents" amplify dss-repeat 40 s.pdf dss-repeat.pdf
    python3 "$documents" amplify dss-bombs 3 s.pdf dss-bombs.pdf
    python3 "$documents" amplify large-array 3000000 s.pdf large-array.pdf
    python3 "$documents" amplify xref-bomb 300 s.pdf xref-bomb.pdf
    python3 "$documents" amplify xrefstm-bomb 300 s.pdf xrefstm-bomb.pdf
    python3 "$documents" amplify objstm-bomb 300 s.pdf objstm-bomb.pdf
    python3 "$documents" amplify xref-chain 20 s.pdf xref-chain.pdf
    python3 "$documents" amplify one-place 2000 s.pdf one-place.pdf
    python3 "$documents" amplify open-strings 4000 s.pdf open-strings.pdf
    python3 "$documents" amplify objstm-arrays 10 s.pdf objstm-arrays.pdf
    python3 "$documents" amplify wide-rows 100 s.pdf wide-rows.pdf
    for file in shared-kids shared-annots; do  # signed, then countersigned: the later revision is judged
        "$korvane" pdf sign $file.pdf -o $file-1.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign $file"
        "$korvane" pdf sign $file-1.pdf -o $file-2.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not countersign $file"
    done
    # The ceilings hold a sanitized build too, its freed memory kept apart briefly.
    local sanitizer="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8"
    # document, seconds, MiB, extra option ("-": none), exit, what standard error says
    while read -r file seconds mib option status says; do
        [[ $option == - ]] && option=
        # shellcheck disable=SC2086
        expect "$status" "${says//./ }" stderr -- env "$sanitizer" python3 "$here/bounded.py" "$seconds" "$mib" -- \
            "$korvane" pdf verify --trust cert.pem $option "$file"
    done <<'TABLE'
shared-value.pdf 20 400 - 1 value.of.other.fields.too.\([^)]*and.1999.other.fields\)
shared-kids.pdf 20 400 - 2 no.signed.signature.field
shared-kids-2.pdf 20 800 - 0 bounded:
shared-kids-large-1.pdf 20 400 - 0 bounded:
shared-annots-2.pdf 20 600 - 0 bounded:
dss-repeat.pdf 20 400 - 0 bounded:
dss-repeat.pdf 20 400 --max-inflated=8 2 asks.for.more.than.8.MiB.of.decompressed.data.\(--max-inflated\)
dss-bombs.pdf 20 400 - 2 asks.for.more.than.256.MiB.of.decompressed.data.\(--max-inflated\)
large-array.pdf 20 400 - 2 holds.more.than.1000000.values
xref-bomb.pdf 20 400 - 2 asks.for.more.than.2000000.objects.\(--max-objects\)
xrefstm-bomb.pdf 20 400 - 2 asks.for.more.than.2000000.objects.\(--max-objects\)
xref-bomb.pdf 20 400 --max-objects=100000000 2 asks.for.more.than.256.MiB.of.decompressed.data.\(--max-inflated\)
xrefstm-bomb.pdf 20 400 --max-objects=100000000 2 asks.for.more.than.256.MiB.of.decompressed.data.\(--max-inflated\)
objstm-bomb.pdf 20 400 - 2 asks.for.more.than.256.MiB.of.decompressed.data.\(--max-inflated\)
xref-chain.pdf 20 600 - 0 bounded:
one-place.pdf 20 400 - 2 places.several.objects.at.one.offset
open-strings.pdf 20 400 - 1 does.not.end.before.the.next.object
objstm-arrays.pdf 20 400 - 2 asks.for.more.than.2000000.values.in.its.later.revisions.\(--max-values\)
wide-rows.pdf 20 400 - 2 asks.for.more.than.256.MiB.of.decompressed.data.\(--max-inflated\)
objstm-arrays.pdf 20 400 --max-values=1000 2 asks.for.more.than.1000.values.in.its.later.revisions.\(--max-values\)
TABLE
    # Updates that each write page 1's /Annots again hold one list at a time: the
    # values budget counts what the latest versions hold, not every version's.
    cp s.pdf notes.pdf
    for _ in $(seq 60); do python3 "$documents" add-annotation notes.pdf notes.next.pdf && mv notes.next.pdf notes.pdf; done
    expect 0 'later_revisions: 60' -- "$korvane" pdf verify --trust cert.pem --allow-later-revisions --max-values=1500 notes.pdf
    expect 2 'asks.for.more.than.300.values' stderr -- "$korvane" pdf verify --trust cert.pem --allow-later-revisions \
        --max-values=300 notes.pdf
    # Fields that share one dictionary are one signature, told once: the answer grows with what is found.
    expect_json 1 '[s["field"] for s in j["signatures"]] == ["Signature1"] and not j["signatures"][0]["intact"]
        and j["signatures"][0]["value_of_other_fields"] == {"count": 2000, "first": "Copy0"}' -- \
        "$korvane" --json pdf verify --trust cert.pem shared-value.pdf
    local told
    told=$("$korvane" pdf verify --trust cert.pem shared-value.pdf 2> /dev/null | wc -c)
    ((told < 4096)) || fail "2,000 fields sharing one signature take $told bytes to tell"
    # pdf ltv reads the /DSS it extends within the same budget, and writes nothing past it.
    printf '[ca]\ndefault_ca = c\n[c]\ndatabase = index.txt\ncrlnumber = crlnumber\ndefault_md = sha256\ndefault_crl_days = 30\n' > crl.cnf
    : > index.txt && echo 01 > crlnumber
    openssl ca -config crl.cnf -gencrl -keyfile key.pem -cert cert.pem -out crl.pem 2> /dev/null &&
        openssl crl -in crl.pem -outform DER -out crl.der || fail "no CRL"
    expect 2 'asks.for.more.than.256.MiB.of.decompressed.data.\(--max-inflated\)' stderr -- env "$sanitizer" \
        python3 "$here/bounded.py" 20 400 -- "$korvane" pdf ltv dss-bombs.pdf -o lt.pdf --crl crl.der
    expect 2 'asks.for.more.than.50.MiB.of.decompressed.data.\(--max-inflated\)' stderr -- env "$sanitizer" \
        python3 "$here/bounded.py" 20 400 -- "$korvane" pdf ltv dss-repeat.pdf -o lt.pdf --crl crl.der --max-inflated 50
    [[ ! -e lt.pdf ]] || fail "pdf ltv wrote past its budget"
    expect 0 'dss_crls: 1' -- env "$sanitizer" python3 "$here/bounded.py" 30 400 -- \
        "$korvane" pdf ltv dss-repeat.pdf -o lt.pdf --crl crl.der
}
# Two verifications of one file at once: the second may find it in use, but
# never calls an intact signature broken.
case_pdf_verify_of_a_busy_file_is_in_use_or_intact() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o a.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign"
    ln a.pdf link-to-a.pdf
    for round in $(seq 12); do
        "$korvane" --json pdf verify a.pdf link-to-a.pdf a.pdf link-to-a.pdf -j 4 --trust cert.pem > out.txt 2> err.txt
        python3 - <<'PY' || fail "round $round: $(cat out.txt)"
import json
j = json.load(open("out.txt"))
assert j["exit"] in (0, 2), j["exit"]
for f in j["files"]:
    assert f.get("signatures_intact") is True or (f["error"]["kind"] == "in_use" and "in use" in f["error"]["message"]), f
PY
    done
}
# A full disk (here a file size limit) while --embed copies the ranges is said
# as such, and the file is left as it was.
case_embed_without_room_says_so() {
    identity
    { printf 'first range of the file\n<'; head -c 6000 /dev/zero | tr '\0' '0'; printf '>\n'; head -c 200000 /dev/zero; } > big.txt
    cp big.txt before.txt
    expect 2 'cannot copy the signed ranges: File too large' stderr -- bash -c \
        'trap "" XFSZ; ulimit -f 100; exec "$0" sign big.txt --embed --ranges 0,24,6026,200001 --pfx id.p12 --password-file password.txt' \
        "$korvane"
    grep -q 'fault in the tool' err.txt && fail "$(cat err.txt)"
    cmp -s big.txt before.txt || fail "the file changed"
}
# A signer as certificate authorities issue them: its key and certificate with
# the issuing CA's in one PKCS#12 file; validators trust the root alone.
chain_identity() {
    authority
    issue signer intermediate signer_ext "Korvane Chain Signer"
    openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile intermediate.pem -out chain.p12 \
        -passout pass:secret
    echo secret > password.txt
    openssl x509 -in signer.pem -outform DER -out signer.der
    for digest in sha256 sha384 sha512; do openssl dgst -$digest -r signer.der | cut -d' ' -f1 > signer.$digest; done
}
signed_ranges() {  # PDF OUT: the bytes the last signature's ranges cover
    python3 - "$1" "$2" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
a, b, c, d = map(int, re.findall(rb"/ByteRange \[\s*(\d+) (\d+) (\d+) (\d+)", data)[-1])
open(sys.argv[2], "wb").write(data[a:a + b] + data[c:c + d])
PY
}
# openssl_verifies_last_signature PDF: OpenSSL verifies the last signature's
# message over its ranges with root.pem alone trusted; its parse is in parsed.txt.
openssl_verifies_last_signature() {
    local base=${1%.pdf}
    "$korvane" extract "$1" --byterange --der -o "$base.p7s" > /dev/null 2>&1 || fail "extract $1"
    signed_ranges "$1" "$base.bin"
    expect 0 'Verification successful' stderr -- openssl cms -verify -binary -inform DER -in "$base.p7s" \
        -content "$base.bin" -CAfile root.pem -out /dev/null
    openssl asn1parse -inform DER -in "$base.p7s" > parsed.txt
}
nss_trusting_root() {  # an NSS database that trusts root.pem alone; false without certutil
    command -v certutil >/dev/null || return 1
    rm -rf nss && mkdir nss && certutil -N -d sql:nss --empty-password &&
        certutil -A -d sql:nss -n root -t "CT,C,C" -i root.pem
}
# pdf sign's default profile (PAdES B-B) with each digest: valid with the
# root alone in OpenSSL, pdfsig and Korvane, unchanged in MuPDF, and its
# signing-certificate-v2 attribute names the signer.
case_pdf_sign_pades_with_the_chain() {
    chain_identity
    python3 "$documents" plain doc.pdf
    for digest in sha256 sha384 sha512; do
        expect 0 'profile: PAdES B-B' -- "$korvane" pdf sign doc.pdf -o $digest.pdf --pfx chain.p12 \
            --password-file password.txt --digest $digest
        grep -q 'chain_certificates: 1' out.txt || fail "the intermediate is not in the signature: $(cat out.txt)"
        grep -aq '/SubFilter /ETSI.CAdES.detached' $digest.pdf || fail "no /ETSI.CAdES.detached"
        expect 0 'verdict: signed, and the last signature covers the whole document' -- \
            "$korvane" pdf verify $digest.pdf --trust root.pem
        openssl_verifies_last_signature $digest.pdf
        grep -q 'id-smime-aa-signingCertificateV2\|1.2.840.113549.1.9.16.2.47' parsed.txt || fail "no signing-certificate-v2"
        grep -qi "$(cat signer.$digest)" parsed.txt || fail "signing-certificate-v2 does not name the signer"
        ! grep -q ':signingTime' parsed.txt || fail "PAdES puts the time in /M, not in the attributes"
        if nss_trusting_root && command -v pdfsig >/dev/null; then
            expect 0 'Certificate Validation: Certificate is Trusted' -- pdfsig -nssdir sql:nss $digest.pdf
            grep -q 'Signature is Valid' out.txt || fail "pdfsig: $(cat out.txt)"
        fi
        if command -v mutool >/dev/null; then
            expect 0 'unchanged since signing' -- mutool sign -v $digest.pdf
        fi
    done
    # --no-chain: the signer's certificate alone, and the root cannot be reached.
    expect 0 'chain_certificates: 0' -- "$korvane" pdf sign doc.pdf -o alone.pdf --pfx chain.p12 \
        --password-file password.txt --no-chain
    expect 3 'no issuer found for "Korvane Chain Signer"' -- "$korvane" pdf verify alone.pdf --trust root.pem
    expect 3 'give the missing issuer.s certificate: with --trust FILE if it is a root you trust, with --intermediates FILE' stderr -- \
        "$korvane" pdf verify alone.pdf --trust root.pem
    expect 0 'chain: Korvane Chain Signer <- Korvane CLI Intermediate <- Korvane CLI Root' -- \
        "$korvane" pdf verify alone.pdf --trust root.pem --intermediates intermediate.pem
    expect 3 'not a trust anchor' -- "$korvane" pdf verify alone.pdf --intermediates intermediate.pem
    # --chain FILE gives the issuers a token or a bare PKCS#12 file lacks.
    openssl pkcs12 -export -inkey signer.key -in signer.pem -out bare.p12 -passout pass:secret
    expect 0 'chain_certificates: 1' -- "$korvane" pdf sign doc.pdf -o given.pdf --pfx bare.p12 \
        --password-file password.txt --chain intermediate.pem
    expect 0 'covers: the whole document' -- "$korvane" pdf verify given.pdf --trust root.pem
    # --legacy: the exports' SHA-1 signature, with the chain added to its message afterwards.
    expect 0 'profile: PKCS #7' -- "$korvane" pdf sign doc.pdf -o legacy.pdf --pfx chain.p12 \
        --password-file password.txt --legacy
    grep -q 'chain_certificates: 1' out.txt || fail "the legacy signature lacks the intermediate: $(cat out.txt)"
    expect 0 'trust.verdict: passed' -- "$korvane" pdf verify legacy.pdf --trust root.pem
    if nss_trusting_root && command -v pdfsig >/dev/null; then
        expect 0 'Certificate Validation: Certificate is Trusted' -- pdfsig -nssdir sql:nss legacy.pdf
    fi
    # korvane sign's exports' path (--profile pkcs7) carries the chain too.
    printf 'a file\n' > plain.txt
    expect 0 'profile: PKCS #7' -- "$korvane" sign plain.txt --pfx chain.p12 --password-file password.txt -o plain.p7s \
        --profile pkcs7
    expect 0 'Verification successful' stderr -- openssl cms -verify -binary -inform DER -in plain.p7s \
        -content plain.txt -CAfile root.pem -out /dev/null
    grep -aq '/SubFilter /adbe.pkcs7.detached' legacy.pdf || fail "--legacy is not adbe.pkcs7.detached"
    expect 0 'weak_digest: true' -- "$korvane" pdf verify legacy.pdf --trust root.pem --intermediates intermediate.pem
    expect 1 'SHA-1 signature made after 2016' stderr -- "$korvane" pdf verify legacy.pdf --trust root.pem \
        --intermediates intermediate.pem --reject-sha1
    expect 0 'profile: PAdES B-B' -- "$korvane" pdf verify sha256.pdf --trust root.pem
    expect 64 '^korvane: --digest: --legacy signs through the library.s exports' stderr -- "$korvane" pdf sign doc.pdf -o x.pdf --pfx chain.p12 --legacy --digest sha384
}
# Every kind of signer key through both signing profiles, each signer under
# an intermediate in its PKCS#12 file, checked with the root alone trusted by
# OpenSSL, pdfsig (NSS), MuPDF and Korvane; the signature algorithm is the
# key's, and the signing-certificate-v2 attribute names the signer. The
# exports' path refuses a key it cannot sign with by its type.
case_profiles_sign_every_key_type_valid_with_the_root_alone() {
    authority
    echo secret > password.txt
    python3 "$documents" plain doc.pdf
    printf 'a file\n' > plain.txt
    local nss=false
    nss_trusting_root && command -v pdfsig >/dev/null && nss=true
    while read -r name digest algorithm keyopts; do
        # shellcheck disable=SC2086 # the key options are words
        KEYOPTS="$keyopts" issue $name intermediate signer_ext "Korvane $name signer"
        openssl pkcs12 -export -inkey $name.key -in $name.pem -certfile intermediate.pem -out $name.p12 \
            -passout pass:secret
        openssl x509 -in $name.pem -outform DER | openssl dgst -$digest -r | cut -d' ' -f1 > $name.hash
        expect 0 'profile: PAdES B-B' -- "$korvane" pdf sign doc.pdf -o $name.pdf --pfx $name.p12 \
            --password-file password.txt --digest $digest
        grep -q 'chain_certificates: 1' out.txt || fail "$name: the intermediate is not in the signature"
        expect 0 'verdict: signed, and the last signature covers the whole document' -- \
            "$korvane" pdf verify $name.pdf --trust root.pem
        grep -q "digest_algorithm: $digest" out.txt || fail "$name: $(grep digest_algorithm out.txt)"
        openssl_verifies_last_signature $name.pdf
        grep -q ":$algorithm" parsed.txt || fail "$name: no $algorithm signature algorithm"
        grep -qi "$(cat $name.hash)" parsed.txt || fail "$name: signing-certificate-v2 does not name the signer"
        # NSS's CMS code does not verify RSA-PSS signatures, OpenSSL's own included.
        if $nss && [[ $name != pss ]]; then
            expect 0 'Certificate Validation: Certificate is Trusted' -- pdfsig -nssdir sql:nss $name.pdf
            grep -q 'Signature is Valid' out.txt || fail "pdfsig, $name: $(cat out.txt)"
        fi
        if command -v mutool >/dev/null; then
            expect 0 'unchanged since signing' -- mutool sign -v $name.pdf
        fi
        expect 0 'profile: CAdES-B' -- "$korvane" sign plain.txt --profile cades --digest $digest --pfx $name.p12 \
            --password-file password.txt -o $name.cades.p7s
        expect 0 'Verification successful' stderr -- openssl cms -verify -binary -inform DER -in $name.cades.p7s \
            -content plain.txt -CAfile root.pem -out /dev/null
        expect 0 'signing_certificate: names the signer' -- "$korvane" verify plain.txt --signature $name.cades.p7s \
            --trust root.pem
        local type=
        case $name in ec256) type='EC \(ECDSA\) P-256' ;; ec384) type='EC \(ECDSA\) P-384' ;; pss) type=RSA-PSS ;; esac
        if [[ -n $type ]]; then
            expect 2 "the signer.s key is $type, and the library.s exports sign with RSA keys only" stderr -- \
                "$korvane" pdf sign doc.pdf -o $name.legacy.pdf --pfx $name.p12 --password-file password.txt --legacy
            grep -q 'without --legacy' err.txt || fail "$name: the hint does not name the profile"
            expect 2 'without --profile pkcs7, the CAdES signature' stderr -- "$korvane" sign plain.txt \
                --pfx $name.p12 --password-file password.txt -o $name.legacy.p7s --profile pkcs7
            [[ ! -e $name.legacy.pdf && ! -e $name.legacy.p7s ]] || fail "$name: the exports' path wrote a file"
        fi
    done <<'TABLE'
rsa3072 sha384 rsaEncryption -newkey rsa:3072
ec256 sha256 ecdsa-with-SHA256 -newkey ec -pkeyopt ec_paramgen_curve:P-256
ec384 sha384 ecdsa-with-SHA384 -newkey ec -pkeyopt ec_paramgen_curve:P-384
pss sha256 rsassaPss -newkey rsa-pss -pkeyopt rsa_keygen_bits:2048
TABLE
}
# sign --profile cades: a detached CAdES-B signature (SHA-256, signed
# attributes with the signing time, the chain) that OpenSSL verifies with the
# root alone.
case_sign_cades_profile_with_the_chain() {
    chain_identity
    printf 'a contract\n' > contract.txt
    expect 0 'signature_bytes' -- "$korvane" sign contract.txt --pfx chain.p12 --password-file password.txt \
        --profile cades -o contract.p7s
    expect 0 'Verification successful' stderr -- openssl cms -verify -binary -inform DER -in contract.p7s \
        -content contract.txt -CAfile root.pem -out /dev/null
    openssl asn1parse -inform DER -in contract.p7s > parsed.txt
    grep -q 'signingTime' parsed.txt || fail "CAdES-B carries its signing time"
    grep -qi "$(cat signer.sha256)" parsed.txt || fail "signing-certificate-v2 does not name the signer"
    expect 0 'intact: true' -- "$korvane" verify contract.txt --signature contract.p7s --trust root.pem
    # The default profile is CAdES-B, SHA-256.
    expect 0 'profile: CAdES-B' -- "$korvane" sign contract.txt --pfx chain.p12 --password-file password.txt \
        -o default.p7s
    expect 0 'digest_algorithm: sha256' -- "$korvane" verify contract.txt --signature default.p7s --trust root.pem
}
# What a verified signature is made of: its digest, profile and signed
# attributes; a signing-certificate attribute naming another certificate
# than the one that verifies breaks it; --reject-sha1 refuses a SHA-1
# signature made after 2016.
case_signature_profile_is_reported_and_its_certificate_bound() {
    rsa_key k.pem
    openssl req -x509 -key k.pem -out a.pem -days 10 -set_serial 7 -subj "/CN=Same Name" 2>/dev/null
    openssl req -x509 -key k.pem -out b.pem -days 20 -set_serial 7 -subj "/CN=Same Name" 2>/dev/null
    printf 'the content\n' > content.txt
    # Named for a.pem, carrying b.pem: the same issuer, serial number and key.
    openssl cms -sign -cades -binary -md sha256 -in content.txt -signer a.pem -inkey k.pem -nocerts \
        -certfile b.pem -outform DER -out swapped.p7s
    openssl cms -sign -cades -binary -md sha256 -in content.txt -signer a.pem -inkey k.pem -outform DER -out cades.p7s
    openssl cms -sign -binary -md sha1 -noattr -in content.txt -signer a.pem -inkey k.pem -outform DER -out sha1.p7s
    expect 0 'profile: CAdES-B' -- "$korvane" verify content.txt --signature cades.p7s --trust a.pem
    grep -q 'signing_certificate: names the signer' out.txt || fail "$(cat out.txt)"
    grep -q 'digest_algorithm: sha256' out.txt || fail "$(cat out.txt)"
    expect 1 'names another certificate than the one that verified' stderr -- \
        "$korvane" verify content.txt --signature swapped.p7s --trust b.pem
    expect 0 'weak_digest: true' -- "$korvane" verify content.txt --signature sha1.p7s --trust a.pem
    grep -q 'profile: PKCS #7' out.txt || fail "$(cat out.txt)"
    expect 1 'SHA-1 signature made after 2016' stderr -- \
        "$korvane" verify content.txt --signature sha1.p7s --trust a.pem --reject-sha1
    expect_json 0 'j["weak_digest"] is False and j["signed_attributes"] is not None' \
        -- "$korvane" --json verify content.txt --signature cades.p7s --trust a.pem
}
# A visible signature: a box with the signer, the time and the texts given,
# drawn by Ghostscript and MuPDF, and the signature still valid everywhere.
case_pdf_sign_visible_signature() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    expect 0 'visible: true' -- "$korvane" pdf sign doc.pdf -o visible.pdf "${pfx[@]}" --visible 1:20,20,180,70 \
        --reason Approved --location Berlin
    expect 0 'covers: the whole document' -- "$korvane" pdf verify visible.pdf --trust cert.pem
    pdfsig_accepts visible.pdf 1
    qpdf_accepts visible.pdf
    if command -v mutool >/dev/null; then
        expect 0 'Digitally signed by Korvane CLI Test' -- mutool draw -q -F txt visible.pdf
        grep -q 'Reason: Approved' out.txt && grep -q 'Location: Berlin' out.txt || fail "$(cat out.txt)"
    fi
    if command -v gs >/dev/null; then
        ! same_rendering doc.pdf visible.pdf || fail "the visible signature is not drawn"
    fi
    # A pending field with a box of its own is drawn there.
    python3 "$documents" pending pending.pdf
    LC_ALL=C sed 's#/Rect \[0 0 0 0\]#/Rect [10 110 190 190]#' pending.pdf > moved.pdf
    qpdf moved.pdf boxed.pdf 2>/dev/null || [[ $? -eq 3 ]] || fail "qpdf could not rewrite the pending field"
    expect 0 'visible: true' -- "$korvane" pdf sign boxed.pdf -o boxed-signed.pdf "${pfx[@]}"
    grep -q 'field: Approval' out.txt || fail "$(cat out.txt)"
    pdfsig_accepts boxed-signed.pdf 1
    expect 0 'visible: false' -- "$korvane" pdf sign doc.pdf -o invisible.pdf "${pfx[@]}"
    expect 64 'is not PAGE:X1,Y1,X2,Y2' stderr -- "$korvane" pdf sign doc.pdf -o x.pdf "${pfx[@]}" --visible 1:20,20
    expect 2 'there is no page 9' stderr -- "$korvane" pdf sign doc.pdf -o x.pdf "${pfx[@]}" --visible 9:20,20,180,70
    [[ ! -e x.pdf ]] || fail "x.pdf was written"
    # --image: a JPEG at the box's left, drawn by both renderers, and the
    # signature still verifies everywhere.
    if command -v gs >/dev/null; then
        gs -q -sDEVICE=jpeg -g60x40 -o logo.jpg -c '1 0 0 setrgbcolor clippath fill showpage' || fail "gs made no JPEG"
        expect 0 'visible: true' -- "$korvane" pdf sign doc.pdf -o pictured.pdf "${pfx[@]}" \
            --visible 1:20,20,180,70 --image logo.jpg
        expect 0 'covers: the whole document' -- "$korvane" pdf verify pictured.pdf --trust cert.pem
        pdfsig_accepts pictured.pdf 1
        qpdf_accepts pictured.pdf
        grep -aq '/Filter /DCTDecode' pictured.pdf || fail "the image is not in the document"
        # The box's left holds red pixels, in Ghostscript's and MuPDF's rendering.
        gs -q -sDEVICE=ppmraw -r72 -o gs.ppm pictured.pdf 2>/dev/null || fail "gs could not render"
        renderers=(gs.ppm)
        if command -v mutool >/dev/null; then
            mutool draw -q -r 72 -o mu.ppm pictured.pdf 1 2>/dev/null || fail "mutool could not render"
            renderers+=(mu.ppm)
        fi
        for ppm in "${renderers[@]}"; do
            python3 - "$ppm" <<'PY' || fail "$ppm: no red at the image's place"
import re, sys
data = open(sys.argv[1], "rb").read()
# P6, width, height, maxval, each after white space or a comment line
header = re.match(rb"P6(?:\s+|#[^\n]*\n)*(\d+)(?:\s+|#[^\n]*\n)*(\d+)(?:\s+|#[^\n]*\n)*(\d+)\s", data)
width, height = int(header.group(1)), int(header.group(2))
pixels = data[header.end():]
def at(x, y):  # PDF points from the bottom left, at 72 dpi
    i = ((height - 1 - y) * width + x) * 3
    return pixels[i:i + 3]
red = at(40, 45)
sys.exit(0 if red[0] > 200 and red[1] < 80 and red[2] < 80 else 1)
PY
        done
        printf 'not a picture' > fake.jpg
        expect 64 'fake.jpg: is not a JPEG image' stderr -- "$korvane" pdf sign doc.pdf -o x.pdf "${pfx[@]}" \
            --visible 1:20,20,180,70 --image fake.jpg
        expect 64 'the signature is not drawn, so the image has no place' stderr -- \
            "$korvane" pdf sign doc.pdf -o x.pdf "${pfx[@]}" --image logo.jpg
        [[ ! -e x.pdf ]] || fail "x.pdf was written"
    fi
}
case_pdf_verify_several_documents_in_order() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1
    python3 "$documents" add-content signed.pdf content.pdf
    cp signed.pdf again.pdf
    expect_json 2 '[f["file"] for f in j["files"]] == ["signed.pdf", "content.pdf", "doc.pdf", "again.pdf"] and [f.get("changed_after_last_signature") for f in j["files"]] == [False, True, None, False] and j["files"][0]["signatures_intact"] and j["files"][2]["error"]["kind"] == "no_signature" and j["summary"] == {"checked": 4, "intact": 2, "changed": 1, "untrusted": 0, "failed": 1} and j["error"]["file"] == "doc.pdf" and j["error"]["kind"] == "no_signature"' \
        -- "$korvane" --json pdf verify signed.pdf content.pdf doc.pdf again.pdf -j 3 --trust cert.pem
    expect 0 '^checked: 2, intact: 2, changed: 0, untrusted: 0, failed: 0$' -- "$korvane" pdf verify signed.pdf again.pdf --trust cert.pem
    expect 64 'jobs' stderr -- "$korvane" pdf verify signed.pdf again.pdf -j 0
    expect 64 'jobs' stderr -- "$korvane" digest doc.pdf -j 0
}
case_pdf_untrusted_signer_gives_3() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1
    expect 3 'trust.verdict: failed' -- "$korvane" pdf verify signed.pdf
    expect 0 'validity.verdict: passed' -- "$korvane" pdf verify signed.pdf --no-trust-check
}
case_pdf_sign_with_token_key() {
    token_with_identity || return 0
    python3 "$documents" plain doc.pdf
    expect 0 'field: Signature1' -- "$korvane" pdf sign doc.pdf -o signed.pdf --token --subject "CLI Test" --pin-file pin.txt
    pdfsig_accepts signed.pdf 1
    expect 0 'covers: the whole document' -- "$korvane" pdf verify --trust cert.pem signed.pdf
    expect 2 'refused the PIN' stderr -- "$korvane" pdf sign doc.pdf -o bad.pdf --token --pin-file wrong-pin.txt
    expect 2 '\(result 5\)' stderr -- "$korvane" pdf sign doc.pdf -o bad.pdf --token --pin-file wrong-pin.txt --legacy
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
    expect 2 'the field "Signature1" is already signed: name another one with --field' stderr -- \
        "$korvane" pdf sign signed.pdf -o out.pdf --field Signature1 "${pfx[@]}"
    echo wrong > wrong.txt
    expect 2 'password is wrong' stderr -- "$korvane" pdf sign doc.pdf -o out.pdf --pfx id.p12 --password-file wrong.txt
    expect 64 'it is the input, which is never changed' stderr -- "$korvane" pdf sign doc.pdf -o doc.pdf "${pfx[@]}"
    expect_json 2 'j["error"]["message"] == "nodir/out.pdf: cannot write in its folder: No such file or directory"' \
        -- "$korvane" --json pdf sign doc.pdf -o nodir/out.pdf "${pfx[@]}"
    expect 64 'required' stderr -- "$korvane" pdf sign doc.pdf
    [[ ! -e out.pdf ]] || { echo "FAILED: out.pdf was written"; exit 1; }
    nothing_left_behind
}
case_pdf_json_has_the_same_keys() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    keys() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(sorted(d), sorted(d["signatures"][0]) if d["signatures"] else "")'; }
    expect_json 0 'j["ok"] and j["field"] == "Signature1" and j["byte_range"]' -- "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" --json
    expect_json 2 'not j["ok"] and j["error"]["kind"] == "not_found"' -- "$korvane" pdf sign missing.pdf -o x.pdf "${pfx[@]}" --json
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
    expect 1 '"changed_after_last_signature": true' -- "$korvane" pdf verify --trust cert.pem changed.pdf --json
}
case_byterange_reads_the_signature_field() {
    pdf_identity
    python3 "$documents" pending doc.pdf
    expect 0 'field: Signature1' -- "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" --field Signature1
    # A second field, still pending, and a /ByteRange in a comment after the end.
    python3 "$documents" add-annotation signed.pdf later.pdf
    printf '%% /ByteRange [0 1 2 3]\n' >> later.pdf
    expect 1 'does not cover the end of the file' stderr -- "$korvane" verify later.pdf --byterange --trust cert.pem
    expect 1 'korvane pdf verify names what' stderr -- "$korvane" verify later.pdf --byterange --trust cert.pem
    # Unsigned bytes fail the file whoever signed it: an untrusted signer does not hide them.
    expect 1 'does not cover the end of the file' stderr -- "$korvane" verify later.pdf --byterange
    expect 1 'intact: true' -- "$korvane" verify later.pdf --byterange --field Signature1 --trust cert.pem
    expect_json 1 'j["intact"] and j["covered_bytes"] < j["file_bytes"]' -- "$korvane" --json verify later.pdf --byterange --trust cert.pem
    expect 0 'intact: true' -- "$korvane" verify signed.pdf --byterange --trust cert.pem
    expect 2 'no signature field "Other"' stderr -- "$korvane" verify later.pdf --byterange --field Other
    expect 0 '^3082' -- "$korvane" extract later.pdf --byterange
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
case_demo_interrupted_removes_its_folder() {
    mkdir tmp
    # Stopped once its folder holds the sample; a demo that ends first is run again.
    local pid status=0 caught=
    for _ in $(seq 10); do
        TMPDIR=$PWD/tmp "$korvane" demo > out.txt 2>&1 &
        pid=$!
        for _ in $(seq 400); do compgen -G 'tmp/korvane-*/sample.txt' > /dev/null && break; sleep 0.005; done
        kill -TERM "$pid" 2> /dev/null
        wait "$pid" && status=0 || status=$?
        [[ $status -eq 143 ]] && { caught=1; break; }
    done
    [[ -n $caught ]] || fail "the demo always ended before it could be stopped (exit $status)"
    [[ -z $(ls -A tmp) ]] || fail "left behind: $(ls -AR tmp)"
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
    expect 0 'intact: true' -- korvane verify doc.txt --signature doc.txt.p7s --no-trust-check
    [[ -s ../prefix/share/man/man1/korvane.1 ]] || fail "no man page"
    grep -q 'test\\-identity' ../prefix/share/man/man1/korvane.1 || fail "the man page lacks --test-identity"
    grep -q -- '--signature' ../prefix/share/bash-completion/completions/korvane || fail "the completion lacks --signature"
    grep -q -- '--allow-later-revisions' ../prefix/share/bash-completion/completions/korvane || fail "the completion lacks pdf verify"
    bash -c 'source ../prefix/share/bash-completion/completions/korvane; COMP_WORDS=(korvane ver); COMP_CWORD=1; _korvane; [[ ${COMPREPLY[*]} == verify ]]' ||
        fail "completion does not complete ver"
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
[tls_server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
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
    # shellcheck disable=SC2086 # KEYOPTS: the key's options, as words
    if [[ -n ${KEYOPTS:-} ]]; then
        openssl req -new $KEYOPTS -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$4" 2>/dev/null
    else
        rsa_key "$1.key"
        openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$4" 2>/dev/null
    fi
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
    printf 'the signed content\n<%s>' "$hex" > holder.txt
    echo "0,19,$((19 + ${#hex} + 2)),0"
}

# chain_signed EXTENSIONS COMMON_NAME [START END]: the authority, a signer
# under its intermediate, and holder.txt signed by it; the ranges in $ranges.
chain_signed() {
    authority
    issue signer intermediate "$@"
    ranges=$(signed_by signer)
}

case_certificate_trusted_chain_through_intermediate() {
    chain_signed signer_ext "Chain Signer"
    expect 0 'certificate_checks.chain: Chain Signer <- Korvane CLI Intermediate <- Korvane CLI Root' -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
    expect 0 'trust.detail: chains to "Korvane CLI Root", a trust anchor given with --trust' -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
    # Trusted says nothing of revocation, and the report says so.
    expect 0 'revocation.verdict: skipped' -- "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
    expect 0 '"certificate_checks": \{"passed": true' -- \
        "$korvane" --json verify holder.txt --ranges "$ranges" --trust intermediate.pem --trust root.pem
}
case_certificate_untrusted_signer() {
    chain_signed signer_ext "Chain Signer"
    expect 3 'certificate_checks.trust.verdict: failed' -- "$korvane" verify holder.txt --ranges "$ranges"
    expect 3 'the chain ends at "Korvane CLI Intermediate", which is not a trust anchor|no issuer found for "Korvane CLI Intermediate"' \
        stderr -- "$korvane" verify holder.txt --ranges "$ranges"
    expect 3 'intact: true' -- "$korvane" verify holder.txt --ranges "$ranges"  # intact, apart from trust
    # A self-signed signer that nobody trusts.
    identity
    ranges=$(window_file doc.txt 6000)
    "$korvane" sign doc.txt --embed --ranges "$ranges" --pfx id.p12 --password-file password.txt >/dev/null 2>&1
    expect 3 'is self-signed and not a trust anchor' stderr -- \
        "$korvane" verify doc.txt --ranges "$ranges"
    openssl x509 -in root.pem -outform DER -out other-root.der
    expect 3 'trust.verdict: failed' -- "$korvane" verify doc.txt --ranges "$ranges" --trust other-root.der
}
case_certificate_expired_signer() {
    chain_signed signer_ext "Old Signer" 200101000000Z 210101000000Z
    expect 3 'validity.detail: expired: valid from 2020-01-01 00:00:00 UTC to 2021-01-01 00:00:00 UTC' -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
    expect 3 'korvane: holder.txt: the signature is intact, but its certificate did not pass: validity: expired' stderr -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
    expect 3 'trust.verdict: passed' -- "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
}
case_certificate_not_yet_valid_signer() {
    chain_signed signer_ext "Future Signer" 20990101000000Z 20991231000000Z
    expect 3 'validity.detail: not yet valid: valid from 2099-01-01' -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
}
case_sign_refuses_a_signer_not_valid_now() {
    authority
    identity  # password.txt
    python3 "$documents" plain doc.pdf
    printf 'content\n' > doc.txt
    local r command
    r=$(window_file holder.txt 6000)
    cp holder.txt holder-before.txt
    while read -r name start end said; do
        issue "$name" intermediate signer_ext "$name Signer" "$start" "$end"
        openssl pkcs12 -export -inkey "$name.key" -in "$name.pem" -certfile intermediate.pem -out "$name.p12" \
            -passout pass:secret
        local signer=(--pfx "$name.p12" --password-file password.txt)
        # Refused after the identity is read, before anything is written.
        for command in "sign doc.txt -o doc.p7s" "pdf sign doc.pdf -o signed.pdf" "sign holder.txt --embed --ranges $r"; do
            expect 2 "^korvane: $name.p12: the signer's certificate \"$name Signer\" $said" stderr -- \
                "$korvane" $command "${signer[@]}"
            grep -q -- 'or --allow-invalid-signer to sign anyway' err.txt || fail "$command: no way out named: $(cat err.txt)"
            ! grep -q 'result' out.txt || fail "$command: an export's answer was shown: $(cat out.txt)"
        done
        [[ ! -e doc.p7s && ! -e signed.pdf ]] || fail "a refused signer wrote: $(ls -A)"
        cmp -s holder.txt holder-before.txt || fail "a refused signer changed holder.txt"
        nothing_left_behind
        expect_json 2 'j["error"]["kind"] == "identity" and "allow-invalid-signer" in j["error"]["hint"]' -- \
            "$korvane" --json sign doc.txt -o doc.p7s "${signer[@]}"
        # Asked for, it signs, and a verifier says what is wrong with the certificate.
        expect 0 'result: 0' -- "$korvane" sign doc.txt -o doc.p7s "${signer[@]}" --allow-invalid-signer
        expect 0 'profile: PAdES B-B' -- "$korvane" pdf sign doc.pdf -o signed.pdf "${signer[@]}" --allow-invalid-signer
        expect 3 'validity.verdict: failed' -- "$korvane" pdf verify signed.pdf --trust root.pem
        rm doc.p7s signed.pdf
    done <<'TABLE'
old 200101000000Z 210101000000Z expired on 2021-01-01 00:00:00 UTC
future 20990101000000Z 20991231000000Z is not valid before 2099-01-01 00:00:00 UTC
TABLE
}
case_certificate_key_usage_not_for_signing() {
    chain_signed encryption_ext "Encryption Key"
    expect 3 'key_usage.detail: the key usage \(keyEncipherment\) allows neither digitalSignature nor nonRepudiation' -- \
        "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
}
case_certificate_extended_key_usage_not_for_signing() {
    # The detached signature of content.txt: one range, which Wine verifies too.
    chain_signed tls_server_ext "Web Server"
    expect 3 'extended_key_usage.detail: the extended key usage \(serverAuth\) allows no signing of documents, messages or code' -- \
        "$korvane" verify content.txt --signature sig.der --trust root.pem
    expect 3 'certificate did not pass: .*extended key usage: ' stderr -- \
        "$korvane" verify content.txt --signature sig.der --trust root.pem
    chain_signed signer_ext "Chain Signer"
    expect 0 'extended_key_usage.detail: no extended key usage extension: every purpose is allowed' -- \
        "$korvane" verify content.txt --signature sig.der --trust root.pem
}
case_certificate_no_trust_check() {
    chain_signed signer_ext "Chain Signer"
    expect 0 'certificate_checks.trust.detail: not checked \(--no-trust-check\)' -- \
        "$korvane" verify holder.txt --ranges "$ranges" --no-trust-check
    expect 0 '"trust": \{"verdict": "skipped"' -- "$korvane" --json verify holder.txt --ranges "$ranges" --no-trust-check
    expect 64 'excludes|Error' stderr -- "$korvane" verify holder.txt --ranges "$ranges" --no-trust-check --trust root.pem
}
case_certificate_unusable_trust_file() {
    chain_signed signer_ext "Chain Signer"
    echo 'not a certificate' > junk.pem
    expect 2 'junk.pem: holds no certificate' stderr -- "$korvane" verify holder.txt --ranges "$ranges" --trust junk.pem
    expect_json 2 'j["error"]["kind"] == "not_found" and "missing.pem" in j["error"]["message"]' -- \
        "$korvane" --json verify holder.txt --ranges "$ranges" --trust missing.pem
}


# What a new user reads: whole command names, unchecked answers, each failure's file

case_help_usage_names_the_whole_command() {
    expect 0 '^Usage: korvane pdf sign \[OPTIONS\] IN' -- "$korvane" help pdf sign
    expect 0 '^Usage: korvane pdf verify ' -- "$korvane" help pdf verify
    expect 0 '^Usage: korvane digest ' -- "$korvane" help digest
    expect 0 '^Usage: korvane pdf sign ' -- "$korvane" pdf sign --help
    expect 64 '^korvane: pdf sign: --output is required' stderr -- "$korvane" pdf sign in.pdf --test-identity
    expect 64 'see korvane help pdf sign$' stderr -- "$korvane" pdf sign in.pdf --test-identity
    expect_json 64 'j["command"] == "pdf verify" and j["error"]["hint"] == "see korvane help pdf verify"' -- \
        "$korvane" --json pdf verify
}
case_unchecked_trust_reads_not_checked() {
    identity
    ranges=$(signed_window_file doc.txt)
    expect 0 '^trusted: not checked$' -- "$korvane" verify doc.txt --ranges "$ranges" --no-trust-check
    expect 0 '^certificate_checks.chain: not checked$' -- "$korvane" verify doc.txt --ranges "$ranges" --no-trust-check
    expect_json 0 'j["trusted"] is None and j["certificate_checks"]["chain"] is None' -- \
        "$korvane" --json verify doc.txt --ranges "$ranges" --no-trust-check
    printf X | dd of=doc.txt bs=1 seek=2 conv=notrunc 2>/dev/null
    expect 1 '^trusted: not checked$' -- "$korvane" verify doc.txt --ranges "$ranges"
}
case_untrusted_says_how_to_trust_once_and_names_each_file() {
    identity
    ranges=$(signed_window_file one.txt)
    signed_window_file two.txt >/dev/null
    "$korvane" verify one.txt two.txt --ranges "$ranges" > out.txt 2> err.txt
    [[ $? -eq 3 ]] || fail "untrusted signers: exit $? (wanted 3)"
    grep -q '^korvane: one.txt: the signature is intact, but its certificate did not pass' err.txt &&
        grep -q '^korvane: two.txt: the signature is intact' err.txt || fail "each failure names its file: $(cat err.txt)"
    [[ $(grep -o -- '--trust FILE' err.txt | wc -l) -eq 2 ]] || fail "--trust FILE once per file: $(cat err.txt)"
}
case_demo_text_indents_each_answer() {
    mkdir tmp
    TMPDIR=$PWD/tmp expect 0 '^answer:$' -- "$korvane" demo
    grep -q '^  intact: true$' out.txt && grep -q '^  certificate_checks.trust.verdict: passed$' out.txt ||
        fail "the answers' keys are indented under answer: $(cat out.txt)"
    ! grep -q '^answer\.' out.txt || fail "no answer. prefix: $(cat out.txt)"
    TMPDIR=$PWD/tmp expect_json 0 'j["steps"][1]["answer"]["intact"] is True and j["steps"][1]["answer"]["trusted"] is True' \
        -- "$korvane" --json demo
}
complete_words() {  # WORDS...: what the bash completion in $completion offers for the last word
    bash -c 'source "$0"; COMP_WORDS=("${@}"); COMP_CWORD=$(($# - 1)); _korvane; echo "${COMPREPLY[*]}"' "$completion" "$@"
}
case_installed_man_page_and_completion_read_right() {
    [[ -n ${KORVANE_BUILD_DIR:-} ]] || { echo "skipped: KORVANE_BUILD_DIR not set"; return; }
    cmake --install "$KORVANE_BUILD_DIR" --prefix "$PWD/prefix" > /dev/null || fail "install failed"
    local man=prefix/share/man/man1/korvane.1 completion=prefix/share/bash-completion/completions/korvane
    grep -q '^\.B \\-\\-json$' "$man" && grep -q '^\.B \\-\\-pfx FILE$' "$man" ||
        fail "a flag is shown without a value, an option with one: $(grep -- 'json\|pfx' "$man")"
    [[ $(complete_words korvane pdf '') == "sign verify timestamp ltv revision" ]] || fail "korvane pdf offers: $(complete_words korvane pdf '')"
    [[ $(complete_words korvane help pd) == pdf ]] || fail "korvane help pd offers: $(complete_words korvane help pd)"
    [[ $(complete_words korvane pdf sign --rea) == --reason ]] || fail "pdf sign --rea offers: $(complete_words korvane pdf sign --rea)"
}
# The man page's EXAMPLES are the README's lines, and each runs as it stands
# in a folder with the files they name (the password, "secret", also in
# KORVANE_PASSWORD for the lines that give no --password-file).
case_man_page_examples_run_as_written() {
    local man=${KORVANE_BUILD_DIR:-}/cli/korvane.1
    [[ -f $man ]] || { echo "skipped: no man page in the build tree"; return; }
    export DOCUMENTS=$documents
    sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$man" | grep '^korvane ' | sed 's/\\-/-/g; s/\\e/\\/g' > examples.txt
    [[ $(wc -l < examples.txt) -ge 10 ]] || fail "the man page has too few examples: $(cat examples.txt)"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=Example CA" \
        -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign 2>/dev/null
    local who
    for who in me you; do
        rsa_key $who.key
        openssl req -new -key $who.key -subj "/CN=Example $who" -out $who.csr 2>/dev/null
        openssl x509 -req -in $who.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out $who.pem \
            -extfile <(echo keyUsage=critical,digitalSignature) 2>/dev/null
        openssl pkcs12 -export -inkey $who.key -in $who.pem -certfile ca.pem -out $who.p12 -passout pass:secret
    done
    echo secret > pw
    printf 'a contract\n' > contract.txt
    # A one-page report of some 6 KB (sign --length 4096 covers its first 4096 bytes).
    python3 - <<'PY'
import importlib.util, os
spec = importlib.util.spec_from_file_location("documents", os.environ["DOCUMENTS"])
documents = importlib.util.module_from_spec(spec)
spec.loader.exec_module(documents)
text = b"".join(b"BT /F1 8 Tf 10 %d Td (Line %d of the report) Tj ET\n" % (190 - i, i) for i in range(150))
stream = b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream"
objects = documents.plain("report.pdf")
objects[3] = stream
documents.write_classic("report.pdf", objects)
PY
    [[ $(stat -c %s report.pdf) -gt 4096 ]] || fail "report.pdf is too small"
    local line
    while read -r line; do
        grep -qF -- "$line" "$here/../../README.md" || fail "not a line of the README: $line"
        PATH=$(dirname "$korvane"):$PATH KORVANE_PASSWORD=secret bash -c "$line" > out.txt 2> err.txt ||
            fail "the example exits $?: $line: $(cat out.txt err.txt)"
    done < examples.txt
}
case_no_ranges_is_one_usage_error_before_any_file() {
    printf 'some content\n' > one.txt
    expect 64 '^korvane: verify: no ranges given$' stderr -- "$korvane" verify one.txt missing.txt
    [[ $(grep -c 'no ranges' err.txt) -eq 1 && ! -s out.txt ]] || fail "said once, nothing read: $(cat out.txt err.txt)"
    grep -q -- '--signature FILE' err.txt || fail "verify names --signature: $(cat err.txt)"
    expect 64 '^korvane: extract: no ranges given$' stderr -- "$korvane" extract one.txt
    expect_json 64 'j["command"] == "sign" and j["error"]["message"] == "sign: no ranges given"' -- \
        "$korvane" --json sign one.txt --embed --test-identity
}
case_wrong_token_pin_is_said_alike_with_and_without_length() {
    token_with_identity || return 0
    printf 'content on a token\n' > doc.txt
    expect 2 '^korvane: the token: refused the PIN' stderr -- "$korvane" sign doc.txt --token --pin-file wrong-pin.txt
    expect 2 '^korvane: the token: refused the PIN' stderr -- "$korvane" sign doc.txt --token --length 7 --pin-file wrong-pin.txt
    expect_json 2 'j["error"]["kind"] == "token"' -- "$korvane" --json sign doc.txt --token --pin-file wrong-pin.txt
    [[ ! -e doc.txt.p7s ]] || fail "a signature was written"
}
case_pdf_without_its_command_says_which_there_are() {
    expect 64 '^korvane: pdf: no pdf command given$' stderr -- "$korvane" pdf
    expect 64 "^korvane: pdf sing: no such command$" stderr -- "$korvane" pdf sing in.pdf
    grep -q "did you mean 'korvane pdf sign'" err.txt || fail "pdf sing suggests pdf sign: $(cat err.txt)"
    expect 64 'the pdf commands are sign, verify, timestamp, ltv and revision' stderr -- "$korvane" help pdf frob
    expect_json 64 'j["command"] == "pdf" and j["error"]["message"] == "pdf frob: no such command"' -- \
        "$korvane" --json pdf frob
    expect 0 '^Usage: korvane pdf ' -- "$korvane" pdf --help
}
case_help_and_version_answer_in_json_with_json() {
    expect_json 0 'j["ok"] and j["command"] == "help" and "Usage: korvane pdf sign " in j["help"]' -- \
        "$korvane" --json help pdf sign
    expect_json 0 'j["ok"] and "Usage: korvane verify " in j["help"]' -- "$korvane" --json verify --help
    expect_json 0 'j["ok"] and "Usage: korvane [OPTIONS]" in j["help"]' -- "$korvane" help --json
    expect_json 0 'j["ok"] and j["command"] is None and j["version"].startswith("korvane ")' -- "$korvane" --json --version
    expect 0 '^Usage: korvane verify ' -- "$korvane" verify --help
}
case_pdf_commands_say_when_a_file_is_not_a_pdf() {
    head -c 5000 /dev/urandom > photo.jpg
    expect 2 '^korvane: photo.jpg: is not a PDF' stderr -- "$korvane" pdf verify photo.jpg
    expect 2 '^korvane: photo.jpg: is not a PDF' stderr -- "$korvane" pdf sign photo.jpg -o out.pdf --test-identity
    [[ ! -e out.pdf ]] || fail "out.pdf was written"
    { printf '%%PDF-1.7\n'; head -c 2000 /dev/zero | tr '\0' 'x'; } > broken.pdf
    expect 2 'broken.pdf' stderr -- "$korvane" pdf verify broken.pdf
    ! grep -q 'not a PDF' err.txt || fail "a damaged PDF is still a PDF: $(cat err.txt)"
}
case_pdf_verify_certificates_not_checked_when_nothing_is_intact() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign doc.pdf"
    expect 0 '^certificates_passed: true$' -- "$korvane" pdf verify signed.pdf --trust cert.pem
    python3 - <<'PY'
data = bytearray(open("signed.pdf", "rb").read())
data[data.index(b"/Type /Page") + 1] ^= 0x20  # a signed byte: the signature no longer verifies
open("broken.pdf", "wb").write(data)
PY
    expect 1 '^certificates_passed: not checked$' -- "$korvane" pdf verify broken.pdf --trust cert.pem
    expect_json 1 'j["certificates_passed"] is None and j["signatures_intact"] is False' -- \
        "$korvane" --json pdf verify broken.pdf --trust cert.pem
    expect_json 2 'j["certificates_passed"] is None' -- "$korvane" --json pdf verify missing.pdf
}

# One JSON shape for scripts, and answers that lead somewhere

times_read_by_jq() {  # FILE: every time the JSON answer in FILE holds, read by jq's fromdateiso8601; prints their number
    jq '[.. | objects | to_entries[] | select(.key | test("(^not_before|^not_after|_at|_time)$"))
         | .value | select(. != null) | fromdateiso8601] | length' "$1"
}
case_json_times_are_rfc3339_for_jq() {
    chain_signed signer_ext "Chain Signer"
    cp holder.txt second.txt
    "$korvane" --json verify holder.txt second.txt --ranges "$ranges" --trust root.pem > answer.json ||
        fail "verify failed: $(cat answer.json)"
    local times
    times=$(times_read_by_jq answer.json) || fail "jq refuses a time: $(cat answer.json)"
    # Per file: the signer's two dates, checked_at, claimed_signing_time, and two dates for each of the chain's
    # three certificates.
    [[ $times -eq 20 ]] || fail "$times times read (wanted 20): $(cat answer.json)"
    grep -q '"checked_at": "[0-9-]*T[0-9:]*Z"' answer.json || fail "checked_at is not RFC 3339: $(cat answer.json)"
    # Text keeps its form.
    expect 0 '^signer.not_after: [0-9-]+ [0-9:]+ UTC$' -- "$korvane" verify holder.txt --ranges "$ranges" --trust root.pem
}
case_pdf_json_times_are_rfc3339_for_jq() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > sign.json --json || fail "could not sign: $(cat sign.json)"
    [[ $(times_read_by_jq sign.json) -eq 3 ]] || fail "pdf sign's times: $(cat sign.json)"
    cp signed.pdf again.pdf
    "$korvane" --json pdf verify signed.pdf again.pdf --trust cert.pem > answer.json || fail "$(cat answer.json)"
    # Per document: /M, the signer's two dates, checked_at, the claim (/M again) and the chain's certificate's two
    # dates.
    [[ $(times_read_by_jq answer.json) -eq 14 ]] || fail "pdf verify's times: $(cat answer.json)"
    expect 0 '^signing_time: [0-9-]+ [0-9:]+ UTC$' -- "$korvane" pdf verify signed.pdf --trust cert.pem
}
case_chain_is_an_array_of_certificates() {
    chain_signed signer_ext "Chain Signer"
    expect_json 0 '[c["subject"].split("CN=")[-1] for c in j["certificate_checks"]["chain"]] == ["Chain Signer", "Korvane CLI Intermediate", "Korvane CLI Root"] and [c["issuer"].split("CN=")[-1] for c in j["certificate_checks"]["chain"]] == ["Korvane CLI Intermediate", "Korvane CLI Root", "Korvane CLI Root"] and j["certificate_checks"]["chain"][0] == j["signer"] and all(c["serial"] and c["not_before"] < c["not_after"] for c in j["certificate_checks"]["chain"])' \
        -- "$korvane" --json verify holder.txt --ranges "$ranges" --trust root.pem
    expect_json 0 'j["certificate_checks"]["chain"] is None' -- "$korvane" --json verify holder.txt --ranges "$ranges" --no-trust-check
}
case_lists_are_arrays_everywhere() {
    pdf_identity
    printf 'content\n' > content.txt
    "$korvane" sign content.txt --profile cades -o cades.p7s "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign"
    expect_json 0 'j["signed_attributes"] == ["content-type", "signing-time", "message-digest", "signing-certificate-v2"]' \
        -- "$korvane" --json verify content.txt --signature cades.p7s --trust cert.pem
    expect 0 '^signed_attributes: content-type, signing-time, message-digest, signing-certificate-v2$' \
        -- "$korvane" verify content.txt --signature cades.p7s --trust cert.pem
    "$korvane" sign content.txt -o plain.p7s --profile pkcs7 "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign"
    expect_json 0 'j["signed_attributes"] == []' -- "$korvane" --json verify content.txt --signature plain.p7s --trust cert.pem
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign doc.pdf"
    python3 "$documents" add-annotation signed.pdf annotated.pdf
    expect_json 1 'isinstance(j["changes"], list) and j["changes"] and all(isinstance(c, dict) for c in j["changes"]) and isinstance(j["signatures"][0]["changes_after"], dict) and isinstance(j["signatures"][0]["changes_judged_otherwise"], list) and isinstance(j["signatures"][0]["signed_attributes"], list)' \
        -- "$korvane" --json pdf verify annotated.pdf --trust cert.pem
}
case_byte_range_has_one_name_and_one_form() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" --json pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > sign.json || fail "could not sign: $(cat sign.json)"
    "$korvane" --json pdf verify signed.pdf --trust cert.pem > pdf.json
    "$korvane" --json verify signed.pdf --byterange --trust cert.pem > verify.json
    "$korvane" --json extract signed.pdf --byterange -o sig.hex > extract.json
    python3 - <<'PY' || fail "byte ranges differ: $(cat sign.json pdf.json verify.json extract.json)"
import json
signed = json.load(open("sign.json"))["byte_range"]
assert isinstance(signed, list) and len(signed) == 4 and all(isinstance(n, int) for n in signed), signed
assert json.load(open("pdf.json"))["signatures"][0]["byte_range"] == signed
for name in ("verify.json", "extract.json"):
    answer = json.load(open(name))
    assert answer["byte_range"] == signed and "ranges" not in answer, answer
PY
    expect 0 "^byte_range: $(jq -r '.byte_range | join(" ")' sign.json)$" -- "$korvane" verify signed.pdf --byterange --trust cert.pem
    identity
    r=$(signed_window_file w.txt)
    expect_json 0 'j["byte_range"] == [int(n) for n in "'"$r"'".split(",")]' -- "$korvane" --json verify w.txt --ranges "$r" --trust cert.pem
}
case_several_files_answer_with_the_worst_file_and_a_count() {
    identity
    r=$(signed_window_file s.txt)
    cp s.txt changed.txt
    cp s.txt again.txt
    printf 'X' | dd of=changed.txt bs=1 seek=3 conv=notrunc 2>/dev/null
    # The first file that differs from 0 (changed.txt, 1) does not set the exit status: missing.txt does (2).
    expect_json 2 'j["error"]["kind"] == "not_found" and j["error"]["file"] == "missing.txt" and j["summary"] == {"checked": 4, "intact": 2, "changed": 1, "untrusted": 0, "failed": 1} and all("command" not in f for f in j["files"]) and [f["exit"] for f in j["files"]] == [0, 1, 2, 0] and "file" not in j["files"][1]["error"]' \
        -- "$korvane" --json verify s.txt changed.txt missing.txt again.txt --ranges "$r" --trust cert.pem
    expect 2 '^checked: 4, intact: 2, changed: 1, untrusted: 0, failed: 1$' -- \
        "$korvane" verify s.txt changed.txt missing.txt again.txt --ranges "$r" --trust cert.pem
    [[ $(tail -n 1 out.txt) == "checked: 4, intact: 2, changed: 1, untrusted: 0, failed: 1" ]] || fail "the count is not last: $(cat out.txt)"
    # Without --trust, s.txt is untrusted (3): a broken signature after it (1) still sets the status.
    expect_json 1 'j["error"]["kind"] == "not_verified" and j["error"]["file"] == "changed.txt" and j["summary"]["untrusted"] == 1 and j["summary"]["changed"] == 1' \
        -- "$korvane" --json verify s.txt changed.txt --ranges "$r"
    expect_json 2 'j["summary"] == {"checked": 2, "done": 1, "failed": 1} and j["error"]["file"] == "missing.txt"' \
        -- "$korvane" --json digest s.txt missing.txt
    expect 2 '^checked: 2, done: 1, failed: 1$' -- "$korvane" digest s.txt missing.txt
}
case_summary_gives_one_line_per_file() {
    identity
    r=$(signed_window_file s.txt)
    cp s.txt changed.txt
    printf 'X' | dd of=changed.txt bs=1 seek=3 conv=notrunc 2>/dev/null
    expect 2 '' -- "$korvane" verify s.txt changed.txt missing.txt --ranges "$r" --trust cert.pem --summary
    diff - out.txt <<'TEXT' || fail "the summary differs"
s.txt: intact; signed by O=Korvane, CN=Korvane CLI Test
changed.txt: changed: the signature does not verify
missing.txt: failed: no such file
checked: 3, intact: 1, changed: 1, untrusted: 0, failed: 1
TEXT
    expect_json 2 '[(f["file"], f["outcome"], f["signed_by"]) for f in j["files"]] == [("s.txt", "intact", ["O=Korvane, CN=Korvane CLI Test"]), ("changed.txt", "changed", []), ("missing.txt", "failed", [])] and "intact" not in j["files"][0]' \
        -- "$korvane" --json verify s.txt changed.txt missing.txt --ranges "$r" --trust cert.pem --summary
    expect 0 '' -- "$korvane" verify s.txt --ranges "$r" --trust cert.pem --summary
    [[ $(cat out.txt) == $'s.txt: intact; signed by O=Korvane, CN=Korvane CLI Test\nchecked: 1, intact: 1, changed: 0, untrusted: 0, failed: 0' ]] ||
        fail "one file's summary: $(cat out.txt)"
}
case_pdf_summary_names_each_signer() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign doc.pdf"
    "$korvane" pdf sign signed.pdf -o twice.pdf --test-identity > /dev/null 2>&1 || fail "could not sign again"
    expect 2 '^twice.pdf: untrusted; signed by O=Korvane, CN=Korvane CLI Test; O=Korvane test identity' -- \
        "$korvane" pdf verify signed.pdf twice.pdf doc.pdf --trust cert.pem --summary
    grep -q '^signed.pdf: intact; signed by O=Korvane, CN=Korvane CLI Test$' out.txt &&
        grep -q '^doc.pdf: failed: no signed signature field$' out.txt &&
        [[ $(wc -l < out.txt) -eq 4 ]] || fail "$(cat out.txt)"
}
case_verify_of_a_pdf_without_ranges_names_pdf_verify() {
    python3 "$documents" plain signed.pdf  # what is signed does not matter: a PDF is answered before it is read
    expect 64 '^korvane: verify: no ranges given$' stderr -- "$korvane" verify signed.pdf
    grep -q 'signed.pdf is a PDF: korvane pdf verify signed.pdf checks its signatures' err.txt &&
        grep -q -- '--byterange' err.txt || fail "the hint does not lead to pdf verify: $(cat err.txt)"
    [[ $(wc -l < err.txt) -eq 2 && ! -s out.txt ]] || fail "said more than once: $(cat out.txt err.txt)"
    expect_json 64 '"korvane pdf verify signed.pdf" in j["error"]["hint"]' -- "$korvane" --json verify signed.pdf
}
case_unsigned_pdf_with_byterange_names_pdf_sign() {
    python3 "$documents" plain doc.pdf
    expect 2 '^korvane: doc.pdf: has no signature' stderr -- "$korvane" verify doc.pdf --byterange
    grep -q 'korvane pdf sign doc.pdf' err.txt || fail "pdf sign is not named: $(cat err.txt)"
    ! grep -q -- '--ranges A,B,C,D' err.txt || fail "an unsigned PDF is not a question of ranges: $(cat err.txt)"
    expect_json 2 'j["error"]["kind"] == "no_signature" and "pdf sign" in j["error"]["hint"]' -- \
        "$korvane" --json verify doc.pdf --byterange
}
case_failure_before_any_check_prints_only_the_failure() {
    identity
    expect 2 '^korvane: nosuch.pdf: no such file' stderr -- "$korvane" pdf verify nosuch.pdf
    [[ ! -s out.txt ]] || fail "pdf verify printed a block: $(cat out.txt)"
    expect 2 '^korvane: report.pdf: no such file' stderr -- "$korvane" verify report.pdf --ranges 0,1,4,1
    [[ ! -s out.txt ]] || fail "verify printed: $(cat out.txt)"
    expect 2 'no such file' stderr -- "$korvane" digest report.pdf
    [[ ! -s out.txt ]] || fail "digest printed: $(cat out.txt)"
    expect 2 'no such file' stderr -- "$korvane" sign report.pdf --pfx id.p12 --password-file password.txt
    [[ ! -s out.txt ]] || fail "sign printed: $(cat out.txt)"
    printf 'abc' > abc.txt
    expect 2 'no such file' stderr -- "$korvane" digest abc.txt report.pdf
    [[ $(cat out.txt) == $'file: abc.txt\nresult: 0\nmeaning: success\nsha1: A9993E364706816ABA3E25717850C26C9CD0D89D\nlength: 3\n\nchecked: 2, done: 1, failed: 1' ]] ||
        fail "a file that failed left lines: $(cat out.txt)"
    # JSON keeps its keys, and what was not checked is null.
    expect_json 2 'j["file"] == "nosuch.pdf" and j["signatures"] == [] and "verdict" in j and all(j[k] is None for k in ("signatures_intact", "certificates_passed", "revisions", "signed_revision", "changed_after_last_signature", "later_revisions", "bytes_after_signing", "modification_level"))' -- "$korvane" --json pdf verify nosuch.pdf
    # A trust file that cannot be read stops the run before any document or file is checked.
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf --pfx id.p12 --password-file password.txt > /dev/null 2>&1 ||
        fail "could not sign doc.pdf"
    local run
    for run in "pdf verify signed.pdf" "pdf verify signed.pdf doc.pdf" "verify signed.pdf --byterange"; do
        read -ra words <<<"$run"
        expect 2 '^korvane: missing.pem: no such file' stderr -- "$korvane" "${words[@]}" --trust missing.pem
        [[ ! -s out.txt && $(wc -l < err.txt) -eq 2 ]] || fail "$run: more than the failure: $(cat out.txt err.txt)"
        expect_json 2 'j["error"]["kind"] == "not_found" and "signatures" not in j and "intact" not in j and "files" not in j' -- \
            "$korvane" --json "${words[@]}" --trust missing.pem
    done
}
# Messages that name what failed and what to do about it.
case_pdf_messages_name_the_failure_and_what_to_do() {
    pdf_identity
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf "${pfx[@]}" > /dev/null 2>&1 || fail "could not sign doc.pdf"
    # A signature whose bytes changed names that, not "none".
    cp signed.pdf tampered.pdf
    printf 'X' | dd of=tampered.pdf bs=1 seek=60 conv=notrunc 2>/dev/null
    expect 1 '^problem: its signed bytes do not match it \(result 123\)$' -- "$korvane" pdf verify tampered.pdf --no-trust-check
    grep -q 'does not verify: its signed bytes do not match it' err.txt || fail "the failure does not say why: $(cat err.txt)"
    expect_json 1 "j['signatures'][0]['problem'].startswith('its signed bytes do not match it')" -- \
        "$korvane" --json pdf verify tampered.pdf --no-trust-check
    # A damaged file: a repaired one could never verify, so the hint asks for an intact copy.
    # Cut short, or its last startxref off by a few bytes (libqpdf then names the byte).
    head -c 3000 signed.pdf > damaged.pdf
    python3 -c 'import re, sys; d = open(sys.argv[1], "rb").read(); at = d.rindex(b"startxref") + 10
n = re.match(rb"\d+", d[at:]).group(); open(sys.argv[2], "wb").write(d[:at] + b"%d" % (int(n) + 5) + d[at + len(n):])' \
        signed.pdf moved.pdf
    for run in "pdf verify damaged.pdf" "pdf sign damaged.pdf -o out.pdf --test-identity" "pdf verify moved.pdf"; do
        read -ra words <<<"$run"
        expect 2 "^korvane: ${words[2]}: .*\(the file is damaged\)$" stderr -- "$korvane" "${words[@]}"
        grep -q 'get an intact copy' err.txt && ! grep -q qpdf err.txt || fail "$run: $(cat err.txt)"
    done
}
case_placeholder_of_another_library_names_pdf_sign() {
    pdf_identity
    python3 "$documents" filler prepared.pdf
    cp prepared.pdf before.pdf
    expect 2 '^korvane: prepared.pdf: the signature field "Prepared" holds a /ByteRange placeholder' stderr -- \
        "$korvane" sign prepared.pdf --embed --byterange "${pfx[@]}"
    grep -q 'korvane pdf sign fills such placeholders: korvane pdf sign prepared.pdf --field Prepared' err.txt ||
        fail "pdf sign is not named: $(cat err.txt)"
    [[ ! -s out.txt ]] || fail "printed: $(cat out.txt)"
    cmp -s prepared.pdf before.pdf || fail "prepared.pdf changed"
    # What the hint says works.
    expect 0 '^field: Prepared$' -- "$korvane" pdf sign prepared.pdf --field Prepared -o signed.pdf "${pfx[@]}"
    expect 0 'intact: true' -- "$korvane" pdf verify signed.pdf --trust cert.pem
    python3 "$documents" plain doc.pdf
    expect 2 'no signature field with a /ByteRange' stderr -- "$korvane" sign doc.pdf --embed --byterange "${pfx[@]}"
    grep -q 'korvane pdf sign doc.pdf -o SIGNED.pdf adds a signature field' err.txt || fail "$(cat err.txt)"
}
case_detached_prefix_signature_verifies_with_signature_and_prefix() {
    identity
    printf 'the signed beginning|and what follows it\n' > doc.txt
    "$korvane" sign doc.txt --length 20 -o doc.p7s --pfx id.p12 --password-file password.txt > /dev/null 2>&1 ||
        fail "could not sign"
    expect 0 '^covered_bytes: 20$' -- "$korvane" verify doc.txt --signature doc.p7s --prefix 20 --trust cert.pem
    expect 1 'does not verify' stderr -- "$korvane" verify doc.txt --signature doc.p7s --prefix 21 --trust cert.pem
    expect 1 'does not verify' stderr -- "$korvane" verify doc.txt --signature doc.p7s --trust cert.pem
    expect 2 'fewer than --prefix 999' stderr -- "$korvane" verify doc.txt --signature doc.p7s --prefix 999
    expect_json 0 'j["covered_bytes"] == 20 and j["file_bytes"] == 41 and j["intact"]' -- \
        "$korvane" --json verify doc.txt --signature doc.p7s --prefix 20 --trust cert.pem
}
case_completion_is_per_command_and_help_knows_help() {
    local completion=$KORVANE_BUILD_DIR/cli/korvane.bash
    [[ -f $completion ]] || { echo "skipped: no completion in the build tree"; return; }
    local offered
    offered=$(complete_words korvane pdf verify --)
    [[ " $offered " == *" --trust "* && " $offered " == *" --summary "* ]] || fail "pdf verify offers: $offered"
    for signing in --pfx --reason --name --visible; do
        [[ " $offered " != *" $signing "* ]] || fail "pdf verify offers $signing: $offered"
    done
    offered=$(complete_words korvane --json pdf verify signed.pdf --tr)
    [[ $offered == --trust ]] || fail "pdf verify FILE --tr offers: $offered"
    [[ $(complete_words korvane pdf sign --vi) == --visible ]] || fail "pdf sign --vi offers: $(complete_words korvane pdf sign --vi)"
    [[ $(complete_words korvane verify --su) == --summary ]] || fail "verify --su offers: $(complete_words korvane verify --su)"
    [[ $(complete_words korvane help he) == help ]] || fail "help he offers: $(complete_words korvane help he)"
    # Enumerated values complete as values; help pdf offers the pdf commands; every command is known.
    local words
    while IFS='|' read -r words want; do
        read -ra typed <<<"$words"
        [[ $(complete_words "${typed[@]}" '') == "$want" ]] || fail "$words offers: $(complete_words "${typed[@]}" '')"
    done <<'TABLE'
korvane sign doc.txt --profile|cades pkcs7
korvane pdf sign in.pdf --digest|sha256 sha384 sha512
korvane help pdf|sign verify timestamp ltv revision
TABLE
    [[ $(complete_words korvane pdf ltv --onl) == --online ]] || fail "pdf ltv --onl offers: $(complete_words korvane pdf ltv --onl)"
    [[ $(complete_words korvane pdf timestamp --ts) == "--tsa --tsa-ca" ]] || fail "pdf timestamp --ts offers: $(complete_words korvane pdf timestamp --ts)"
    expect 0 '^Usage: korvane help ' -- "$korvane" help help
    expect_json 0 'j["ok"] and "Usage: korvane help" in j["help"]' -- "$korvane" --json help help
}
case_absolute_path_is_a_file_not_an_option() {
    printf 'abc' > abc.txt
    expect 0 '^sha1: A9993E364706816ABA3E25717850C26C9CD0D89D$' -- "$korvane" digest "$PWD/abc.txt"
    expect 0 "^file: $PWD/abc.txt$" -- "$korvane" digest "$PWD/abc.txt" --length 3
    expect 2 'no such file' stderr -- "$korvane" digest /nosuch/abc.txt
    ! grep -q 'required\|not expected\|extra' err.txt || fail "a path was taken for an option: $(cat err.txt)"
    expect 64 'no ranges given' stderr -- "$korvane" verify "$PWD/abc.txt"
}
case_installed_schemas_check_the_installed_tools_answers() {
    [[ -n ${KORVANE_BUILD_DIR:-} ]] || { echo "skipped: KORVANE_BUILD_DIR not set"; return; }
    cmake --install "$KORVANE_BUILD_DIR" --prefix "$PWD/prefix" > /dev/null || fail "install failed"
    local schemas=prefix/share/korvane/schema
    [[ -f prefix/share/man/man1/korvane.1 && -f $schemas/verify.schema.json && -f $schemas/common.schema.json ]] ||
        fail "no schemas beside the man page: $(find prefix/share -name '*.json')"
    for command in digest sign verify extract demo pdf pdf-sign pdf-verify pdf-timestamp pdf-ltv help korvane; do
        [[ -f $schemas/$command.schema.json ]] || fail "no schema for $command"
    done
    grep -q 'share/korvane/schema' prefix/share/man/man1/korvane.1 || fail "the man page does not say where the schemas are"
    printf 'abc' > abc.txt
    prefix/bin/korvane --json digest abc.txt missing.txt > answer.json
    python3 "$here/validate_answer.py" "$schemas" answer.json || fail "the installed schema refuses: $(cat answer.json)"
    jq '.summary.checked = "two"' answer.json > wrong.json
    ! python3 "$here/validate_answer.py" "$schemas" wrong.json > /dev/null || fail "the schema takes a wrong answer"
}
case_the_digest_export_keeps_its_line_feeds_off_the_tools_answer() {
    printf 'abc' > abc.txt
    expect 0 '' -- "$korvane" digest abc.txt
    ! grep -q '^$' out.txt || fail "the export's line feeds reached the answer: $(od -c out.txt | head)"
    # Line feeds on Linux; the DLL's C runtime writes them in text mode, with carriage returns.
    local doc
    for doc in "$here/../../include/korvane.h" "$here/../../README.md"; do
        grep -q 'two line ends' "$doc" && grep -qF '"\n\n"' "$doc" && grep -qF '"\r\n\r\n"' "$doc" ||
            fail "$doc does not say which line ends CalcHash_SHA1_D writes"
    done
}

case_test_all_ends_with_what_ran_and_passed() {
    # scripts/test-all.sh counts each suite through these helpers; CTest is played by a function.
    ctest() {
        echo "1/3 Test #1: A ... Passed"
        if [[ $1 == --failing ]]; then echo "67% tests passed, 1 tests failed out of 3"; return 8; fi
        echo "100% tests passed, 0 tests failed out of 3"
    }
    # shellcheck source=../../scripts/suite_tally.sh
    . "$here/../../scripts/suite_tally.sh"
    run_ctest debug --preset debug > debug.txt || fail "a passing suite failed"
    grep -q '^100% tests passed' debug.txt || fail "CTest's own output is not shown: $(cat debug.txt)"
    ! run_ctest mingw64 --failing > /dev/null || fail "a failing suite passed"
    tally fuzz 1 0
    tally fuzz 1 0
    tally "release kits" 2 0
    [[ $(tally_line) == "debug: 3 passed, 0 failed; mingw64: 2 passed, 1 failed; fuzz: 2 passed, 0 failed; release kits: 2 passed, 0 failed" ]] ||
        fail "the last line: $(tally_line)"
    grep -q '^trap finish EXIT$' "$here/../../scripts/test-all.sh" && grep -q 'tally_line' "$here/../../scripts/test-all.sh" ||
        fail "test-all.sh does not end with the tally"
}
case_picture_script_says_what_to_install() {
    mkdir bin
    for tool in bc pdfsig certutil openssl python3; do
        command -v "$tool" > /dev/null && ln -s "$(command -v "$tool")" bin/
    done
    expect 2 'missing (.* )?gnuplot-nox.*: install with apt-get install (.* )?gnuplot-nox' stderr -- \
        env PATH="$PWD/bin" /bin/bash "$here/../../scripts/make_pdf_tour_picture.sh" "$korvane"
    expect 64 'usage: ' stderr -- /bin/bash "$here/../../scripts/make_pdf_tour_picture.sh"
    grep -q 'gnuplot-nox' "$here/../../scripts/install-deps.sh" || fail "install-deps.sh does not install gnuplot"
}

# Time and revocation: a PKI with its services on the loopback
# (tests/support/test_pki.sh), and the table's signers, each signed with a
# signature timestamp by SIGN_FUNCTION NAME, which leaves NAME's signature
# behind: a good one, one revoked before signing, one revoked after its
# timestamp, one whose certificate expired after its timestamp, and one the
# CA issued outside its records (its responder does not know it).
time_table() {
    source "$here/../support/test_pki.sh"
    pki=$PWD/pki
    start_services "$pki"
    make_pki "$pki"
    tsa=(--tsa "http://127.0.0.1:$port/tsa" --tsa-ca "$pki/tsa/root.pem")
    local expires
    expires=$(date -u -d '+5 sec' +%Y%m%d%H%M%SZ)
    make_signer "$pki" expiring "$expires"
    for n in good revoked_before revoked_after; do make_signer "$pki" "$n"; done
    make_unknown_signer "$pki" unknown
    revoke "$pki" revoked_before
    for n in expiring good revoked_before revoked_after unknown; do "$1" "$n"; done
    sleep 1
    revoke "$pki" revoked_after superseded
    make_crl "$pki" expired.der 20200101000000Z 20200201000000Z
    make_crl "$pki" crl.der
    for n in good revoked_before unknown; do
        openssl ocsp -issuer "$pki/ca/ca.pem" -cert "$pki/$n.pem" -url "http://127.0.0.1:$port/ocsp" \
            -respout "$n.ocsp" -noverify > /dev/null 2>&1 || fail "no OCSP answer for $n"
    done
    while [[ $(date -u +%Y%m%d%H%M%SZ) < "$expires" ]]; do sleep 0.2; done
    sleep 1
}

# The table's verdicts: signer, exit status, revocation status, time source.
time_table_rows=(
    "good 0 good signature_timestamp"
    "revoked_before 3 revoked signature_timestamp"
    "revoked_after 0 good signature_timestamp"
    "expiring 0 good signature_timestamp"
)

# check_time_row ROW JSON-PATH-TO-CHECKS COMMAND...: the row's verdicts.
check_time_row() {
    local row=($1) path=$2
    shift 2
    expect_json "${row[1]}" "$path['revocation']['status'] == '${row[2]}' and $path['time_source'] == '${row[3]//_/ }' and $path['timestamp']['verdict'] == 'passed' and $path['validity']['verdict'] == 'passed' and (('${row[2]}' != 'revoked') or ($path['revocation']['revoked_at'] is not None and $path['revocation']['reason'] == 'keyCompromise'))" -- "$@"
}

sign_cades_with_timestamp() {  # NAME
    echo "the content $1 signed" > "$1.txt"
    "$korvane" sign "$1.txt" --profile cades --pfx "$pki/$1.p12" --password-file "$pki/password.txt" "${tsa[@]}" \
        -o "$1.p7s" > "$1.sign.txt" 2>&1 || fail "could not sign for $1: $(cat "$1.sign.txt")"
}

case_time_and_revocation_through_verify() {
    time_table sign_cades_with_timestamp
    grep -q '^profile: CAdES-T$' good.sign.txt || fail "a timestamped CAdES signature is CAdES-T: $(cat good.sign.txt)"
    local row name trust=(--trust "$pki/ca/ca.pem" --tsa-ca "$pki/tsa/root.pem")
    for row in "${time_table_rows[@]}"; do
        name=${row%% *}
        check_time_row "$row" "j['certificate_checks']" "$korvane" --json verify "$name.txt" --signature "$name.p7s" \
            "${trust[@]}" --crl crl.der
        check_time_row "$row" "j['certificate_checks']" "$korvane" --json verify "$name.txt" --signature "$name.p7s" \
            "${trust[@]}" --online
        # The token is the authority's own: OpenSSL checks it over the signature value.
        local digest
        digest=$(python3 "$here/../support/signature_token.py" "$name.p7s" token.der) || fail "no token in $name.p7s"
        openssl ts -verify -digest "$digest" -in token.der -token_in -CAfile "$pki/tsa/root.pem" > /dev/null 2>&1 ||
            fail "openssl ts -verify refuses the token of $name"
    done
    # Said in words: the revocation time and reason on standard error.
    expect 3 'revoked at .* \(keyCompromise\), before the time checked' stderr -- "$korvane" verify revoked_before.txt \
        --signature revoked_before.p7s "${trust[@]}" --ocsp-response revoked_before.ocsp
    expect_json 0 "j['certificate_checks']['revocation']['status'] == 'good' and 'an OCSP answer given with --ocsp-response of ' in j['certificate_checks']['revocation']['detail']" -- \
        "$korvane" --json verify good.txt --signature good.p7s "${trust[@]}" --ocsp-response good.ocsp
    # An expired CRL says nothing: unknown, which fails only when revocation is required.
    expect_json 0 "j['certificate_checks']['revocation']['status'] == 'unknown' and 'a CRL given with --crl of ' in j['certificate_checks']['revocation']['detail'] and 'expired' in j['certificate_checks']['revocation']['detail']" -- \
        "$korvane" --json verify good.txt --signature good.p7s "${trust[@]}" --crl expired.der
    expect 3 'revocation: no revocation data speaks' stderr -- "$korvane" verify good.txt --signature good.p7s \
        "${trust[@]}" --crl expired.der --require-revocation
    expect_json 0 "j['certificate_checks']['revocation']['status'] == 'skipped'" -- \
        "$korvane" --json verify good.txt --signature good.p7s "${trust[@]}"
    # The responder does not know it: unknown, and the detail says so; online,
    # the CRL at its distribution point speaks after the responder.
    expect_json 0 "j['certificate_checks']['revocation']['status'] == 'unknown' and 'does not know' in j['certificate_checks']['revocation']['detail']" -- \
        "$korvane" --json verify unknown.txt --signature unknown.p7s "${trust[@]}" --ocsp-response unknown.ocsp
    expect 3 'revocation: .*does not know the certificate' stderr -- "$korvane" verify unknown.txt \
        --signature unknown.p7s "${trust[@]}" --ocsp-response unknown.ocsp --require-revocation
    expect_json 0 "j['certificate_checks']['revocation']['status'] == 'good' and 'distribution point' in j['certificate_checks']['revocation']['detail']" -- \
        "$korvane" --json verify unknown.txt --signature unknown.p7s "${trust[@]}" --online
    # The timestamp's authority untrusted: its time is not taken, and the
    # expired signer is checked now.
    expect_json 3 "j['certificate_checks']['timestamp']['verdict'] == 'failed' and j['certificate_checks']['time_source'] == 'now' and j['certificate_checks']['validity']['verdict'] == 'failed'" -- \
        "$korvane" --json verify expiring.txt --signature expiring.p7s --trust "$pki/ca/ca.pem" --crl crl.der
    expect 3 'timestamp: the authority.s certificate is not trusted for timestamps: its chain ends at the root "Korvane Test TSA Root", which is neither a root given with --tsa-ca' stderr -- "$korvane" verify good.txt \
        --signature good.p7s --trust "$pki/ca/ca.pem"
    # The authority's certificate revoked: a token made after that is no
    # time to rely on; one made before stays good.
    sleep 1
    revoke_tsa "$pki" tsa.crl
    sleep 1
    sign_cades_with_timestamp good
    expect_json 3 "j['certificate_checks']['timestamp']['verdict'] == 'failed' and 'authority' in j['certificate_checks']['timestamp']['detail'] and 'revoked at' in j['certificate_checks']['timestamp']['detail'] and j['certificate_checks']['time_source'] == 'now'" -- \
        "$korvane" --json verify good.txt --signature good.p7s "${trust[@]}" --crl crl.der --crl tsa.crl
    expect_json 0 "j['certificate_checks']['timestamp']['verdict'] == 'passed' and 'revoked later' in j['certificate_checks']['timestamp']['detail']" -- \
        "$korvane" --json verify revoked_after.txt --signature revoked_after.p7s "${trust[@]}" --crl tsa.crl
}

case_timestamp_authorities_are_tried_in_order() {
    source "$here/../support/test_pki.sh"
    pki=$PWD/pki
    start_services "$pki"
    make_pki "$pki"
    make_signer "$pki" good
    echo content > doc.txt
    local base="http://127.0.0.1:$port" sign=("$korvane" sign doc.txt --profile cades --pfx "$pki/good.p12"
        --password-file "$pki/password.txt" --tsa-ca "$pki/tsa/root.pem" --network-timeout 1 -o doc.p7s)
    expect 2 "tsa-wrong-imprint: the token's imprint is not of the data sent.*tsa-500: the server answered HTTP 500.*tsa-silent: no answer within 1 s" stderr -- \
        "${sign[@]}" --tsa "$base/tsa-wrong-imprint" --tsa "$base/tsa-500" --tsa "$base/tsa-silent"
    [[ ! -e doc.p7s ]] || fail "a signature without its timestamp was written"
    expect 2 "no answer|Could not connect|Couldn't connect" stderr -- "${sign[@]}" --tsa "http://127.0.0.1:1/tsa"
    expect 2 "tsa-huge: the answer is larger than 4194304 bytes" stderr -- "${sign[@]}" --tsa "$base/tsa-huge"
    expect 2 "/tsa: the authority's certificate is not trusted for timestamps: its chain ends at the root \"Korvane Test TSA Root\", which is neither a root given with --tsa-ca nor among the system's roots$" stderr -- \
        "$korvane" sign doc.txt --profile cades --pfx "$pki/good.p12" \
        --password-file "$pki/password.txt" --tsa "$base/tsa" -o doc.p7s
    expect 0 '^profile: CAdES-T$' -- "${sign[@]}" --tsa "$base/tsa-500" --tsa "$base/tsa"
    expect 64 '^korvane: --tsa: a PKCS #7 signature \(--profile pkcs7\) takes no timestamp' stderr -- \
        "$korvane" sign doc.txt --pfx "$pki/good.p12" --tsa "$base/tsa" -o other.p7s --profile pkcs7
    # A timestamped, drawn PDF signature: the answer names the authority, the time, the page and the box.
    python3 "$documents" plain doc.pdf
    local before; before=$(date -u +%Y-%m-%dT%H:%M:%SZ)
    expect_json 0 "j['profile'] == 'PAdES B-T' and j['page'] == 1 and j['box'] == '36,36,236.5,96' and j['timestamp']['authority'] == 'Korvane Test Timestamp Authority' and j['timestamp']['time'] >= '$before'" -- \
        "$korvane" --json pdf sign doc.pdf -o seen.pdf --pfx "$pki/good.p12" --password-file "$pki/password.txt" \
        --tsa "$base/tsa" --tsa-ca "$pki/tsa/root.pem" --visible 1:36,36,236.5,96
    expect 0 '^timestamp.authority: Korvane Test Timestamp Authority$' -- "$korvane" pdf sign doc.pdf -o seen.pdf --pfx "$pki/good.p12" \
        --password-file "$pki/password.txt" --tsa "$base/tsa" --tsa-ca "$pki/tsa/root.pem" --visible 1:36,36,236,96
    grep -q '^box: 36,36,236,96$' out.txt || fail "the answer does not show the box: $(cat out.txt)"
}

sign_pdf_with_timestamp() {  # NAME
    [[ -e doc.pdf ]] || python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o "$1.pdf" --pfx "$pki/$1.p12" --password-file "$pki/password.txt" "${tsa[@]}" \
        > "$1.sign.txt" 2>&1 || fail "could not sign for $1: $(cat "$1.sign.txt")"
}

# Peers still read a document with timestamps and validation data: pdfsig
# finds the signature valid, MuPDF finds it valid with later edits.
peers_read() {  # FILE
    if command -v pdfsig >/dev/null; then
        pdfsig "$1" > pdfsig.txt 2>&1
        grep -q 'Signature Validation: Signature is Valid' pdfsig.txt || fail "pdfsig on $1: $(cat pdfsig.txt)"
    fi
    if command -v mutool >/dev/null; then
        mutool sign -v "$1" > mutool.txt 2>&1 || fail "mutool on $1: $(cat mutool.txt)"
        grep -Eq 'The (signature is valid|document is unchanged)' mutool.txt || fail "mutool on $1: $(cat mutool.txt)"
    fi
}

case_time_and_revocation_through_pdf_verify() {
    time_table sign_pdf_with_timestamp
    grep -q '^profile: PAdES B-T$' good.sign.txt || fail "a timestamped PAdES signature is B-T: $(cat good.sign.txt)"
    local row name trust=(--trust "$pki/ca/ca.pem" --tsa-ca "$pki/tsa/root.pem") sig="j['signatures'][0]['certificate_checks']"
    for row in "${time_table_rows[@]}"; do
        name=${row%% *}
        peers_read "$name.pdf"
        check_time_row "$row" "$sig" "$korvane" --json pdf verify "$name.pdf" "${trust[@]}" --crl crl.der
        check_time_row "$row" "$sig" "$korvane" --json pdf verify "$name.pdf" "${trust[@]}" --online
        # Embedded: the CRL in the document's /DSS, checked with no file and no network.
        "$korvane" pdf ltv "$name.pdf" -o "$name-lt.pdf" --crl crl.der > ltv.txt 2>&1 || fail "pdf ltv: $(cat ltv.txt)"
        peers_read "$name-lt.pdf"
        check_time_row "$row" "$sig" "$korvane" --json pdf verify "$name-lt.pdf" "${trust[@]}"
    done
    # The validation data update is graded with signatures, and said so.
    expect_json 0 "j['modification_level'] == 'signatures' and all(c['level'] == 'signatures' for c in j['changes']) and any(c['change'] == 'validation data added' for c in j['changes'])" -- \
        "$korvane" --json pdf verify good-lt.pdf "${trust[@]}"
    expect 1 'changed after signature 1' stderr -- "$korvane" pdf verify good-lt.pdf "${trust[@]}" --allow-later-revisions=none
    # The token in the PDF's signature is the authority's own.
    "$korvane" extract good.pdf --byterange --der -o good.p7s > /dev/null || fail "no signature in good.pdf"
    local digest
    digest=$(python3 "$here/../support/signature_token.py" good.p7s token.der) || fail "no token in good.pdf"
    openssl ts -verify -digest "$digest" -in token.der -token_in -CAfile "$pki/tsa/root.pem" > /dev/null 2>&1 ||
        fail "openssl ts -verify refuses the token of good.pdf"
    # The authority untrusted: its time is not taken, nor the signer's claim
    # (/M): the expired signer is checked now; at the claim only when asked.
    expect_json 3 "$sig['timestamp']['verdict'] == 'failed' and $sig['time_source'] == 'now' and $sig['validity']['verdict'] == 'failed' and $sig['claimed_signing_time'] is not None" -- \
        "$korvane" --json pdf verify expiring.pdf --trust "$pki/ca/ca.pem" --crl crl.der
    expect_json 3 "$sig['timestamp']['verdict'] == 'failed' and $sig['time_source'] == 'claimed (--at claimed)' and $sig['validity']['verdict'] == 'passed'" -- \
        "$korvane" --json pdf verify expiring.pdf --trust "$pki/ca/ca.pem" --crl crl.der --at claimed
    expect 3 'revoked at .* \(keyCompromise\), before the time checked' stderr -- \
        "$korvane" pdf verify revoked_before-lt.pdf "${trust[@]}"
}

case_long_term_document_verifies_offline() {
    source "$here/../support/test_pki.sh"
    pki=$PWD/pki
    start_services "$pki"
    make_pki "$pki"
    make_signer "$pki" good
    make_crl "$pki" crl.der
    python3 "$documents" plain doc.pdf
    local base="http://127.0.0.1:$port" trust=(--trust "$pki/ca/ca.pem" --tsa-ca "$pki/tsa/root.pem")
    # B-LT at signing, then a document timestamp (B-LTA), then its own validation data.
    expect 0 '^dss_ocsps: 1$' -- "$korvane" pdf sign doc.pdf -o lt.pdf --pfx "$pki/good.p12" \
        --password-file "$pki/password.txt" --tsa "$base/tsa" --tsa-ca "$pki/tsa/root.pem" --ltv --online
    expect 0 '^profile: document timestamp \(RFC 3161\)$' -- "$korvane" pdf timestamp lt.pdf -o lta.pdf \
        --tsa "$base/tsa" --tsa-ca "$pki/tsa/root.pem"
    peers_read lta.pdf
    # The authority's next CRL, issued after the document timestamp: one of
    # before cannot speak for the token's time.
    sleep 1
    renew_tsa_crl "$pki"
    expect 0 '^vri_entries: 2$' -- "$korvane" pdf ltv lta.pdf -o lta2.pdf --online
    # A document timestamp alone, on a document nobody signed: peers open it.
    expect 0 '^field: Signature1$' -- "$korvane" pdf timestamp doc.pdf -o stamped.pdf --tsa "$base/tsa" \
        --tsa-ca "$pki/tsa/root.pem"
    if command -v pdfsig >/dev/null; then pdfsig stamped.pdf > pdfsig.txt 2>&1 || fail "pdfsig: $(cat pdfsig.txt)"; fi
    if command -v mutool >/dev/null; then mutool info stamped.pdf > mutool.txt 2>&1 || fail "mutool: $(cat mutool.txt)"; fi
    expect_json 0 "j['signatures'][0]['profile'] == 'document timestamp (RFC 3161)' and j['signatures'][0]['certificate_checks']['timestamp']['verdict'] == 'passed'" -- \
        "$korvane" --json pdf verify stamped.pdf "${trust[@]}"
    kill "$services_pid"
    # Validation data the /DSS holds already is referred to, not written again.
    expect 0 '^dss_crls: 1$' -- "$korvane" pdf ltv lta2.pdf -o lta3.pdf --crl crl.der
    [[ $(tail -c +$(($(stat -c %s lta2.pdf) + 1)) lta3.pdf | grep -ac endstream) -eq 0 ]] ||
        fail "pdf ltv wrote again what the /DSS holds"
    expect_json 0 "j['certificates_passed']" -- "$korvane" --json pdf verify lta3.pdf "${trust[@]}"
    peers_read lta2.pdf
    # Offline, every check of both passes, revocation included.
    expect_json 0 "j['signatures_intact'] and j['certificates_passed'] and j['modification_level'] == 'signatures' and len(j['signatures']) == 2 and all(s['certificate_checks']['passed'] and all(s['certificate_checks'][k]['verdict'] == 'passed' for k in ('validity', 'key_usage', 'extended_key_usage', 'trust', 'revocation', 'timestamp')) for s in j['signatures']) and j['signatures'][0]['profile'] == 'PAdES B-T' and j['signatures'][1]['certificate_checks']['time_source'] == 'document timestamp'" -- \
        "$korvane" --json pdf verify lta2.pdf "${trust[@]}" --require-revocation
    # The document timestamp's token is over its byte range, as OpenSSL sees it.
    "$korvane" extract lta2.pdf --byterange --field Signature2 --der -o stamp.der > /dev/null || fail "no document timestamp"
    local digest
    digest=$(python3 - <<'PY'
import hashlib, re
data = open("lta2.pdf", "rb").read()
a, b, c, d = map(int, re.findall(rb"/ByteRange \[ *(\d+) +(\d+) +(\d+) +(\d+) *\]", data)[1])
print(hashlib.sha256(data[a:a + b] + data[c:c + d]).hexdigest())
PY
)
    openssl ts -verify -digest "$digest" -in stamp.der -token_in -CAfile "$pki/tsa/root.pem" > /dev/null 2>&1 ||
        fail "openssl ts -verify refuses the document timestamp"
    # A byte of the timestamped revision changed: the document timestamp does not verify.
    python3 - <<'PY'
data = bytearray(open("lta2.pdf", "rb").read())
at = data.index(b"/DSS")
data[at + 1] ^= 0x01
open("broken.pdf", "wb").write(data)
PY
    expect 1 'does not verify' stderr -- "$korvane" pdf verify broken.pdf "${trust[@]}"
    expect 64 'ltv' stderr -- "$korvane" pdf sign doc.pdf -o x.pdf --pfx "$pki/good.p12" --password-file "$pki/password.txt" --ltv
    expect 2 'no signed signature field' stderr -- "$korvane" pdf ltv doc.pdf -o y.pdf --online
    expect 2 'no revocation data for its signatures.*127.0.0.1' stderr -- "$korvane" pdf ltv lt.pdf -o y.pdf --online \
        --network-timeout 2
    [[ ! -e y.pdf ]] || fail "pdf ltv wrote a document without revocation data"
}

# Certificates that name no service: --online has nothing to ask, and the
# answer says so and what to give instead.
case_pdf_ltv_online_without_addresses_names_what_to_give() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=Plain CA" \
        -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign 2>/dev/null
    rsa_key me.key
    openssl req -new -key me.key -subj "/CN=Plain Signer" -out me.csr 2>/dev/null
    openssl x509 -req -in me.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out me.pem \
        -extfile <(echo keyUsage=critical,digitalSignature) 2>/dev/null
    openssl pkcs12 -export -inkey me.key -in me.pem -certfile ca.pem -out me.p12 -passout pass:secret
    echo secret > pw
    python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o signed.pdf --pfx me.p12 --password-file pw > /dev/null 2>&1 || fail "could not sign"
    expect 2 'no revocation data for its signatures; "/CN=Plain Signer" names no OCSP responder and no CRL distribution point$' \
        stderr -- "$korvane" pdf ltv signed.pdf -o lt.pdf --online
    grep -q 'give the issuer.s CRL with --crl FILE or an OCSP answer with --ocsp-response FILE' err.txt ||
        fail "the hint does not say what to give: $(cat err.txt)"
    expect_json 2 'j["error"]["kind"] == "no_revocation_data"' -- "$korvane" --json pdf ltv signed.pdf -o lt.pdf --online
    [[ ! -e lt.pdf ]] || fail "pdf ltv wrote a document without revocation data"
}

# Evidence the signer cannot choose: a PKI with its services on the loopback,
# and PDFs signed by a signer's key with a /M of the test's choosing.
evidence_pki() {
    source "$here/../support/test_pki.sh"
    pki=$PWD/pki
    start_services "$pki"
    make_pki "$pki"
    tsa=(--tsa "http://127.0.0.1:$port/tsa" --tsa-ca "$pki/tsa/root.pem")
    trust=(--trust "$pki/ca/ca.pem" --tsa-ca "$pki/tsa/root.pem")
}
sign_claiming() {  # NAME SECONDS OUT: NAME's signature with /M at SECONDS and no timestamp
    python3 "$documents" filler "$3.filler.pdf" "$2"
    python3 "$documents" fill-range "$3.filler.pdf" "$3" "$pki/$1.key" "$pki/$1.pem" > /dev/null
}
pdf_sign() {  # NAME OUT [OPTIONS...]
    local name=$1 out=$2
    shift 2
    [[ -e doc.pdf ]] || python3 "$documents" plain doc.pdf
    "$korvane" pdf sign doc.pdf -o "$out" --pfx "$pki/$name.p12" --password-file "$pki/password.txt" "$@" \
        > "$out.txt" 2>&1 || fail "could not sign $out: $(cat "$out.txt")"
}

# Every wait on the network is bounded by one deadline for the run: a
# certificate that names many addresses that never answer ends within
# --network-total, each address is asked once whatever the number of
# signatures, and what was not asked is said.
case_online_checks_end_within_the_run_s_network_time() {
    evidence_pki
    local i ocsp="" crl=""
    for i in $(seq 1 12); do
        ocsp+="${ocsp:+,}OCSP;URI:http://127.0.0.1:$port/silent-ocsp-$i"
        crl+="${crl:+,}URI:http://127.0.0.1:$port/silent-$i.crl"
    done
    printf '[silent]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\nauthorityInfoAccess = %s\ncrlDistributionPoints = %s\n' \
        "$ocsp" "$crl" >> "$pki/ca.cnf"
    openssl req -newkey rsa:2048 -nodes -keyout "$pki/silent.key" -out "$pki/silent.csr" -subj "/CN=Silent Services" 2>/dev/null
    openssl ca -batch -config "$pki/ca.cnf" -extensions silent -in "$pki/silent.csr" -out "$pki/silent.pem" 2>/dev/null ||
        fail "no certificate naming silent services"
    pkcs12_of "$pki" silent
    pdf_sign silent once.pdf
    "$korvane" pdf sign once.pdf -o twice.pdf --pfx "$pki/silent.p12" --password-file "$pki/password.txt" > /dev/null 2>&1 ||
        fail "could not countersign"
    local start=$SECONDS
    expect 3 'of the addresses .*Silent Services.* names were not asked: the run.s 3 seconds on the network are spent' -- \
        "$korvane" pdf verify twice.pdf "${trust[@]}" --online --require-revocation --network-timeout 1 --network-total 3
    ((SECONDS - start < 15)) || fail "the run waited $((SECONDS - start)) s for servers that never answer"
    # Each address once: the second signature's signer asks nothing again.
    local asked
    asked=$(grep -o 'silent-ocsp-1[^0-9]' out.txt | wc -l)
    ((asked <= 2)) || fail "an address was asked for each signature ($asked mentions)"
    start=$SECONDS
    expect 2 'were not asked: the run.s 3 seconds' stderr -- \
        "$korvane" pdf ltv twice.pdf -o lt.pdf --online --network-timeout 1 --network-total 3
    ((SECONDS - start < 15)) || fail "pdf ltv waited $((SECONDS - start)) s"
    ((asked <= 2)) || true
}

# The time checked: each source, and the signer's claim (/M) never moving it.
case_time_checked_is_the_earliest_proof_of_existence() {
    evidence_pki
    local now expires sig="j['signatures'][0]['certificate_checks']"
    expires=$(date -u -d '+8 sec' +%Y%m%d%H%M%SZ)
    make_signer "$pki" good
    make_signer "$pki" compromised
    make_signer "$pki" expiring "$expires"
    make_signer "$pki" future "$(date -u -d '+4 years' +%Y%m%d%H%M%SZ)" "$(date -u -d '+3 years' +%Y%m%d%H%M%SZ)"
    # Taken once the certificates exist: a claim of now lies within their validity.
    now=$(date +%s)
    pdf_sign good stamped.pdf "${tsa[@]}"
    pdf_sign good plain.pdf
    "$korvane" pdf timestamp plain.pdf -o doc-stamped.pdf "${tsa[@]}" > /dev/null || fail "no document timestamp"
    pdf_sign compromised compromised-bt.pdf "${tsa[@]}"
    sign_claiming compromised $((now - 3600)) backdated.pdf   # /M an hour before, no timestamp
    sign_claiming expiring "$now" expired.pdf
    sign_claiming future $((now + 4 * 366 * 86400 - 86400 * 30)) future.pdf  # /M inside its validity
    sleep 1
    revoke "$pki" compromised keyCompromise
    make_crl "$pki" crl.der
    renew_tsa_crl "$pki"
    "$korvane" pdf ltv compromised-bt.pdf -o compromised-lt.pdf --crl crl.der --crl "$pki/www/tsa.crl" > ltv.txt 2>&1 ||
        fail "pdf ltv: $(cat ltv.txt)"
    while [[ $(date -u +%Y%m%d%H%M%SZ) < "$expires" ]]; do sleep 0.2; done
    sleep 1
    # document, options, exit status, time source, what the checks must say
    local file options status source says
    while read -r file options status source says; do
        [[ $options == - ]] && options=
        # shellcheck disable=SC2086
        expect_json "$status" "(lambda c: c['time_source'] == '${source//_/ }' and $says)($sig)" -- \
            "$korvane" --json pdf verify "$file" "${trust[@]}" ${options//,/ }
    done <<'ROWS'
stamped.pdf          -                     0 signature_timestamp    c['validity']['verdict']=='passed'
doc-stamped.pdf      -                     0 document_timestamp     c['claimed_signing_time'] is not None
plain.pdf            -                     0 now                    c['timestamp']['detail']=='no signature timestamp'
stamped.pdf          --at=2020-01-01       3 given_(--at)           c['validity']['verdict']=='failed'
compromised-lt.pdf   --require-revocation  0 signature_timestamp    c['revocation']['status']=='good' and 'revoked later' in c['revocation']['detail']
backdated.pdf        --crl=crl.der         3 now                    c['revocation']['status']=='revoked' and c['revocation']['reason']=='keyCompromise'
backdated.pdf        --crl=crl.der,--at=claimed 3 claimed_(--at_claimed) c['revocation']['status']=='revoked' and 'nothing proves' in c['revocation']['detail']
expired.pdf          -                     3 now                    c['validity']['verdict']=='failed'
expired.pdf          --at=claimed          0 claimed_(--at_claimed) c['validity']['verdict']=='passed'
future.pdf           -                     3 now                    c['validity']['verdict']=='failed'
ROWS
    # OpenSSL agrees on the certificates at the present.
    expect 2 'expired' stderr -- openssl verify -CAfile "$pki/ca/ca.pem" "$pki/expiring.pem"
    expect 2 'not yet valid' stderr -- openssl verify -CAfile "$pki/ca/ca.pem" "$pki/future.pem"
    expect 2 'revoked' stderr -- openssl verify -crl_check -CRLfile "$pki/crl.pem" -CAfile "$pki/ca/ca.pem" "$pki/compromised.pem"
    expect 64 'claimed' stderr -- "$korvane" pdf verify stamped.pdf --at yesterday
}

ocsp_answer() {  # NAME OUT INDEX SIGNER-CERT SIGNER-KEY: an answer for NAME from INDEX, signed by SIGNER
    openssl ocsp -issuer "$pki/ca/ca.pem" -cert "$pki/$1.pem" -reqout "$2.req" -no_nonce > /dev/null 2>&1
    openssl ocsp -index "$3" -CA "$pki/ca/ca.pem" -rsigner "$4" -rkey "$5" -reqin "$2.req" -respout "$2" \
        -ndays 1 > /dev/null 2>&1 || fail "no OCSP answer $2"
}

# Revocation as evidence: each source alone, and conflicting answers, where
# any accepted "revoked" outweighs every "good".
case_revocation_answers_are_weighed_as_evidence() {
    evidence_pki
    make_signer "$pki" good
    make_signer "$pki" revoked
    cp "$pki/ca/index.txt" index-before.txt
    ocsp_answer revoked old-good.ocsp index-before.txt "$pki/ca/ocsp.pem" "$pki/ca/ocsp.key"  # current, of before
    ocsp_answer good good.ocsp "$pki/ca/index.txt" "$pki/ca/ocsp.pem" "$pki/ca/ocsp.key"
    local name
    for name in good revoked; do
        echo "$name's content" > "$name.txt"
        "$korvane" sign "$name.txt" --profile cades --pfx "$pki/$name.p12" --password-file "$pki/password.txt" \
            -o "$name.p7s" > /dev/null 2>&1 || fail "could not sign for $name"
        pdf_sign "$name" "$name.pdf"
    done
    sleep 1
    revoke "$pki" revoked keyCompromise
    make_crl "$pki" crl.der
    make_crl "$pki" stale.der 20200101000000Z 20200201000000Z
    cp crl.der "$pki/www/root.crl"
    ocsp_answer revoked revoked.ocsp "$pki/ca/index.txt" "$pki/ca/ocsp.pem" "$pki/ca/ocsp.key"
    ocsp_answer revoked late-good.ocsp index-before.txt "$pki/ca/ca.pem" "$pki/ca/ca.key"  # the CA's own, after
    ocsp_answer revoked unauthorised.ocsp index-before.txt "$pki/good.pem" "$pki/good.key"  # no OCSPSigning
    "$korvane" pdf ltv good.pdf -o good-ocsp-dss.pdf --ocsp-response good.ocsp > /dev/null || fail "pdf ltv"
    "$korvane" pdf ltv good.pdf -o good-crl-dss.pdf --crl crl.der > /dev/null || fail "pdf ltv"
    "$korvane" pdf ltv revoked.pdf -o revoked-crl-dss.pdf --crl crl.der > /dev/null || fail "pdf ltv"
    # Anyone may append an answer to the /DSS: an old "good" there changes nothing.
    "$korvane" pdf ltv revoked.pdf -o revoked-appended.pdf --ocsp-response old-good.ocsp > /dev/null || fail "pdf ltv"
    # signer, sources, exit status, status, what the detail must hold
    local signer options status want says
    while read -r signer options status want says; do
        [[ $options == - ]] && options=
        local check="(lambda c: c['status'] == '$want' and all(w.replace('_', ' ') in c['detail'] for w in '$says'.split(',')))"
        # shellcheck disable=SC2086
        if [[ $signer == *.pdf ]]; then
            expect_json "$status" "$check(j['signatures'][0]['certificate_checks']['revocation'])" -- \
                "$korvane" --json pdf verify "$signer" --trust "$pki/ca/ca.pem" ${options//,/ }
        else
            expect_json "$status" "$check(j['certificate_checks']['revocation'])" -- \
                "$korvane" --json verify "$signer.txt" --signature "$signer.p7s" --trust "$pki/ca/ca.pem" ${options//,/ }
        fi
    done <<'ROWS'
good                 --ocsp-response=good.ocsp                 0 good    given_with_--ocsp-response
good                 --crl=crl.der                             0 good    given_with_--crl
good                 --online                                  0 good    OCSP_responder,distribution_point
good-ocsp-dss.pdf    -                                         0 good    OCSP_answer_in_the_document
good-crl-dss.pdf     -                                         0 good    CRL_in_the_document
revoked              --crl=crl.der                             3 revoked keyCompromise
revoked              --ocsp-response=revoked.ocsp              3 revoked keyCompromise
revoked-crl-dss.pdf  --require-revocation                      3 revoked CRL_in_the_document
revoked              --ocsp-response=old-good.ocsp,--crl=crl.der   3 revoked outweighs,given_with_--crl,good_(an_OCSP_answer_given
revoked              --ocsp-response=late-good.ocsp,--crl=crl.der  3 revoked outweighs,good_(an_OCSP_answer_given
revoked-appended.pdf --online                                  3 revoked outweighs,OCSP_answer_in_the_document
revoked              --ocsp-response=unauthorised.ocsp         0 unknown not_taken,not_the_issuer
good                 --crl=stale.der                           0 unknown expired
ROWS
    expect 3 'revocation: no revocation data speaks' stderr -- "$korvane" verify revoked.txt --signature revoked.p7s \
        --trust "$pki/ca/ca.pem" --ocsp-response unauthorised.ocsp --require-revocation
    # OpenSSL weighs the same answers alike.
    expect 0 'good' -- openssl ocsp -respin late-good.ocsp -issuer "$pki/ca/ca.pem" -cert "$pki/revoked.pem" \
        -CAfile "$pki/ca/ca.pem"
    expect 1 'missing ocspsigning usage' stderr -- openssl ocsp -respin unauthorised.ocsp -issuer "$pki/ca/ca.pem" \
        -cert "$pki/revoked.pem" -CAfile "$pki/ca/ca.pem"
    expect 2 'revoked' stderr -- openssl verify -crl_check -CRLfile "$pki/crl.pem" -CAfile "$pki/ca/ca.pem" "$pki/revoked.pem"
}

# What pdf ltv embeds is DER, whatever the input's form, read back by
# OpenSSL from the /DSS; what it cannot embed is refused by name.
case_ltv_embeds_der_and_reads_it_back() {
    evidence_pki
    make_signer "$pki" good
    pdf_sign good bt.pdf "${tsa[@]}"
    make_crl "$pki" crl.der
    openssl crl -inform DER -in crl.der -out crl.pem
    openssl ocsp -issuer "$pki/ca/ca.pem" -cert "$pki/good.pem" -url "http://127.0.0.1:$port/ocsp" \
        -respout good.ocsp -noverify > /dev/null 2>&1 || fail "no OCSP answer"
    { echo '-----BEGIN OCSP RESPONSE-----'; base64 -w 64 good.ocsp; echo '-----END OCSP RESPONSE-----'; } > good.ocsp.pem
    local option file der
    while read -r option file der; do
        rm -f lt.pdf
        expect 0 '^dss_' -- "$korvane" pdf ltv bt.pdf -o lt.pdf "$option" "$file"
        python3 - "$der" <<'PY' || fail "the /DSS of lt.pdf does not hold $der as it is"
import re, sys
data, der = open("lt.pdf", "rb").read(), open(sys.argv[1], "rb").read()
tail = data[len(open("bt.pdf", "rb").read()):]
streams = re.findall(rb"stream\n(.*?)\nendstream", tail, re.S)
assert der in streams, "not embedded"
assert not any(s.startswith(b"-----BEGIN") for s in streams), "PEM embedded"
assert re.search(rb"/Extensions *<< */ADBE *<< */BaseVersion */1\.7 */ExtensionLevel 5 *>> *>>", tail), "no /Extensions"
open("item.der", "wb").write(der)
PY
        if [[ $option == --crl ]]; then
            expect 0 'Certificate Revocation List' -- openssl crl -inform DER -in item.der -noout -text
        else
            expect 0 'Response Status: successful' -- openssl ocsp -respin item.der -resp_text -noverify
        fi
        expect_json 0 "j['signatures'][0]['certificate_checks']['revocation']['status'] == 'good' and 'in the document' in j['signatures'][0]['certificate_checks']['revocation']['detail']" -- \
            "$korvane" --json pdf verify lt.pdf "${trust[@]}"
        peers_read lt.pdf
    done <<'ROWS'
--crl crl.pem crl.der
--crl crl.der crl.der
--ocsp-response good.ocsp good.ocsp
--ocsp-response good.ocsp.pem good.ocsp
ROWS
    # The same change made several times in one revision is one item with its count.
    rm -f lt.pdf
    "$korvane" pdf ltv bt.pdf -o lt.pdf --crl crl.der --ocsp-response good.ocsp --trust "$pki/ca/ca.pem" > /dev/null ||
        fail "pdf ltv with every source"
    expect_json 0 "len({(c['change'], c['in_revision']) for c in j['changes']}) == len(j['changes']) and any(c['change'] == 'validation data added' and c['count'] > 1 for c in j['changes'])" -- \
        "$korvane" --json pdf verify lt.pdf "${trust[@]}"
    expect 0 '^count: [2-9]' -- "$korvane" pdf verify lt.pdf "${trust[@]}"
    # Input it cannot embed: refused with the file's name, nothing written.
    echo 'not a CRL' > notes.txt
    rm -f lt.pdf
    expect 2 'notes.txt: is neither DER nor PEM' stderr -- "$korvane" pdf ltv bt.pdf -o lt.pdf --crl notes.txt
    expect 2 'good.ocsp: is no CRL' stderr -- "$korvane" pdf ltv bt.pdf -o lt.pdf --crl good.ocsp
    expect 2 'crl.der: is no OCSP response' stderr -- "$korvane" pdf ltv bt.pdf -o lt.pdf --ocsp-response crl.der
    expect 2 'notes.txt: is neither DER nor PEM' stderr -- "$korvane" pdf sign doc.pdf -o lt.pdf --pfx "$pki/good.p12" \
        --password-file "$pki/password.txt" --ltv --crl notes.txt
    [[ ! -e lt.pdf ]] || fail "a document was written with data it cannot hold"
}

# The level each signature reaches, B-B to B-LTA and CAdES-B/-T.
case_levels_reached_are_reported() {
    evidence_pki
    make_signer "$pki" good
    pdf_sign good b.pdf
    pdf_sign good t.pdf "${tsa[@]}"
    sleep 1
    renew_tsa_crl "$pki"
    "$korvane" pdf ltv t.pdf -o lt.pdf --online > /dev/null 2>&1 || fail "pdf ltv"
    "$korvane" pdf timestamp lt.pdf -o lta.pdf "${tsa[@]}" > /dev/null || fail "pdf timestamp"
    # A document timestamp that the validation data comes after does not keep it.
    "$korvane" pdf timestamp t.pdf -o t-stamped.pdf "${tsa[@]}" > /dev/null || fail "pdf timestamp"
    "$korvane" pdf ltv t-stamped.pdf -o stamped-then-lt.pdf --online > /dev/null 2>&1 || fail "pdf ltv"
    echo content > doc.txt
    "$korvane" sign doc.txt --profile cades --pfx "$pki/good.p12" --password-file "$pki/password.txt" -o b.p7s \
        > /dev/null 2>&1 || fail "no CAdES-B"
    "$korvane" sign doc.txt --profile cades --pfx "$pki/good.p12" --password-file "$pki/password.txt" "${tsa[@]}" \
        -o t.p7s > /dev/null 2>&1 || fail "no CAdES-T"
    local file level
    while read -r file level; do
        if [[ $file == *.pdf ]]; then
            expect_json 0 "j['signatures'][0]['level'] == '${level//_/ }'" -- "$korvane" --json pdf verify "$file" "${trust[@]}"
            peers_read "$file"
        else
            expect_json 0 "j['level'] == '$level'" -- "$korvane" --json verify doc.txt --signature "$file" "${trust[@]}"
            expect 0 'Verification successful' stderr -- openssl cms -verify -binary -inform DER -in "$file" \
                -content doc.txt -CAfile "$pki/ca/ca.pem" -purpose any -out /dev/null
        fi
    done <<'ROWS'
b.pdf   PAdES_B-B
t.pdf   PAdES_B-T
lt.pdf  PAdES_B-LT
lta.pdf PAdES_B-LTA
stamped-then-lt.pdf PAdES_B-LT
b.p7s   CAdES-B
t.p7s   CAdES-T
ROWS
    # Without the TSA's root the token is no proof: B-B, whatever the /DSS holds.
    expect_json 3 "j['signatures'][0]['level'] == 'PAdES B-B'" -- "$korvane" --json pdf verify lt.pdf --trust "$pki/ca/ca.pem"
    # The document timestamp is no signature of a level.
    expect_json 0 "j['signatures'][1]['level'] is None" -- "$korvane" --json pdf verify lta.pdf "${trust[@]}"
}

case_tsa_is_refused_by_a_build_without_http() {
    printf 'content\n' > doc.txt
    expect 2 '^korvane: --tsa: this build of korvane asks no timestamp authority' stderr -- \
        "$korvane" sign doc.txt --profile cades --test-identity --tsa http://127.0.0.1:9/tsa
    [[ ! -e doc.txt.p7s ]] || fail "a signature was written"
}

# The Windows tool (no PDF layer, no HTTP client, no OpenSSL): what it lacks
# is refused by name as unsupported, its hints name only commands it has,
# its main job runs under Wine, and paths print with one separator.
case_windows_tool_names_only_what_it_has() {
    printf 'content\n' > doc.txt
    "$korvane" sign doc.txt --test-identity -o doc.p7s > /dev/null || fail "could not sign doc.txt"
    local option
    for option in --online "--crl doc.p7s" "--ocsp-response doc.p7s" --require-revocation; do
        # shellcheck disable=SC2086 # the option and its value are words
        expect 2 "^korvane: ${option%% *}: this build of korvane checks no revocation" stderr -- \
            "$korvane" verify doc.txt --signature doc.p7s $option
        # shellcheck disable=SC2086
        expect_json 2 'j["error"]["kind"] == "unsupported"' -- "$korvane" --json verify doc.txt --signature doc.p7s $option
    done
    expect_json 2 'j["error"]["kind"] == "unsupported"' -- "$korvane" --json pdf verify doc.txt
    expect_json 2 'j["error"]["kind"] == "unsupported"' -- \
        "$korvane" --json sign doc.txt --profile cades --test-identity --tsa http://127.0.0.1:9/tsa -o x.p7s
    printf '%%PDF-1.7\n' > doc.pdf
    expect 64 'this build has no PDF commands' stderr -- "$korvane" verify doc.pdf
    expect 64 'this build has no PDF commands' stderr -- "$korvane" pdf
    ! grep -Eq 'pdf (sign|verify)|--byterange' err.txt || fail "a hint names a PDF command: $(cat err.txt)"
    "$korvane" verify doc.txt > /dev/null 2> err.txt
    ! grep -Eq 'pdf (sign|verify)|--byterange' err.txt || fail "a hint names a PDF command: $(cat err.txt)"
    expect 0 '^demo: done' -- "$korvane" demo
    grep -q 'verifies detached content given in one update only' err.txt || fail "the demo did not say why: $(cat err.txt)"
    ! grep -E '^(sample|trusted_certificate): .*/' out.txt || fail "a path with two kinds of separator"
}

"case_$name"
echo "passed: $name"
