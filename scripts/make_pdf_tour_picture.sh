#!/usr/bin/env bash
# Draws docs/pdf-verify.png for the README: pdfsig's view of a signed PDF that
# was changed after signing, beside korvane pdf verify's report of the same
# file, each given the same trust (the signer's certificate) and each shown
# whole, with its exit status. Usage: make_pdf_tour_picture.sh KORVANE
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 KORVANE (for example build/release/cli/korvane)" >&2; exit 64; }
# What the picture needs, by command and Debian package (scripts/install-deps.sh installs them).
missing=()
for need in gnuplot:gnuplot-nox bc:bc pdfsig:poppler-utils certutil:libnss3-tools openssl:openssl python3:python3; do
    command -v "${need%%:*}" >/dev/null || missing+=("${need#*:}")
done
if ((${#missing[@]})); then
    echo "$0: missing ${missing[*]}: install with apt-get install ${missing[*]} (or run scripts/install-deps.sh as root)" >&2
    exit 2
fi
korvane=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 365 \
    -subj "/CN=Jane Roe/O=Example" 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -out me.p12 -passout pass:pw
echo pw > pw.txt
python3 "$here/tests/pdf/make_documents.py" plain letter.pdf
"$korvane" pdf sign letter.pdf -o signed.pdf --pfx me.p12 --password-file pw.txt --reason Approved > /dev/null 2>&1
python3 "$here/tests/pdf/make_documents.py" add-content signed.pdf changed.pdf
# pdfsig trusts what its NSS database trusts: the same certificate as --trust.
mkdir nss
certutil -N -d sql:nss --empty-password
certutil -A -d sql:nss -n signer -t CT,C,C -i cert.pem
answer() {  # COMMAND...: the command line, all it prints, and its exit status
    echo "\$ $*"
    local status=0
    "$@" 2>&1 || status=$?
    echo "\$ echo \$?"
    echo "$status"
}
answer pdfsig -nssdir sql:nss changed.pdf > left.txt
answer "$korvane" pdf verify changed.pdf --trust cert.pem | sed "s#$korvane#korvane#" > right.txt
lines=$(( $(wc -l < left.txt) > $(wc -l < right.txt) ? $(wc -l < left.txt) : $(wc -l < right.txt) ))
# Wide enough for the longest line of each half (about 9 pixels a character).
left_width=$(( ($(wc -L < left.txt) + 4) * 9 ))
width=$(( left_width + ($(wc -L < right.txt) + 2) * 9 ))
right_at=$(echo "$left_width / $width" | bc -l)
{
    echo "set terminal pngcairo size $width,$(( lines * 19 + 40 )) font 'DejaVu Sans Mono,11' noenhanced"
    echo "set output '$here/docs/pdf-verify.png'"
    echo "unset border; unset tics; unset key; set xrange [0:1]; set yrange [0:1]"
    n=0
    while IFS= read -r line; do
        n=$((n + 1)); printf 'set label %d "%s" at screen 0.01,screen %.4f\n' "$n" "${line//\"/\\\"}" \
            "$(echo "1 - ($n * 19 + 10) / ($lines * 19 + 40)" | bc -l)"
    done < left.txt
    m=$n; k=0
    while IFS= read -r line; do
        m=$((m + 1)); k=$((k + 1)); printf 'set label %d "%s" at screen %.4f,screen %.4f\n' "$m" "${line//\"/\\\"}" "$right_at" \
            "$(echo "1 - ($k * 19 + 10) / ($lines * 19 + 40)" | bc -l)"
    done < right.txt
    echo "plot 2 notitle"
} > picture.gp
gnuplot picture.gp
echo "wrote $here/docs/pdf-verify.png"
