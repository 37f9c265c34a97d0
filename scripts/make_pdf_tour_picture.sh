#!/usr/bin/env bash
# Draws docs/pdf-verify.png for the README: pdfsig's view of a signed PDF that
# was changed after signing, beside korvane pdf verify's report of the same
# file. Usage: make_pdf_tour_picture.sh KORVANE
set -euo pipefail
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
{ echo '$ pdfsig changed.pdf'; pdfsig changed.pdf 2>/dev/null | sed 's/changed.pdf/changed.pdf/'; } > left.txt
{ echo '$ korvane pdf verify changed.pdf --trust cert.pem'
  "$korvane" pdf verify changed.pdf --trust cert.pem 2>&1 |
      grep -E '^(verdict|signatures_intact|revisions|signed_revision|later_revisions|bytes_after_signing|change|in_revision|allowed|signature|field|intact|meaning|covers|signer\.subject|certificate_checks\.(validity|trust)\.verdict):|korvane:' ||
      true; } > right.txt
lines=$(( $(wc -l < left.txt) > $(wc -l < right.txt) ? $(wc -l < left.txt) : $(wc -l < right.txt) ))
{
    echo "set terminal pngcairo size 1500,$(( lines * 19 + 40 )) font 'DejaVu Sans Mono,11' noenhanced"
    echo "set output '$here/docs/pdf-verify.png'"
    echo "unset border; unset tics; unset key; set xrange [0:1]; set yrange [0:1]"
    n=0
    while IFS= read -r line; do
        n=$((n + 1)); printf 'set label %d "%s" at screen 0.01,screen %.4f\n' "$n" "${line//\"/\\\"}" \
            "$(echo "1 - ($n * 19 + 10) / ($lines * 19 + 40)" | bc -l)"
    done < left.txt
    m=$n; k=0
    while IFS= read -r line; do
        m=$((m + 1)); k=$((k + 1)); printf 'set label %d "%s" at screen 0.47,screen %.4f\n' "$m" "${line//\"/\\\"}" \
            "$(echo "1 - ($k * 19 + 10) / ($lines * 19 + 40)" | bc -l)"
    done < right.txt
    echo "plot 2 notitle"
} > picture.gp
gnuplot picture.gp
echo "wrote $here/docs/pdf-verify.png"
