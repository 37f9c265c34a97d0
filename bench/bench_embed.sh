#!/usr/bin/env bash
# sign --embed against sign on the same 1 GiB page-cached file, in one run:
# embedding copies the two signed ranges (copy_file_range) into an unnamed
# file beside the target, signs that, and writes the window in place.
# Usage: bench/bench_embed.sh [KORVANE] [SIZE_MIB]   (default: the release build, 1024)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
korvane=${1:-$here/../build/release/cli/korvane}
size_mib=${2:-1024}
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-embed-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj "/CN=Korvane bench" 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -out id.p12 -passout pass:bench
echo bench > pw.txt

half=$((size_mib * 1024 * 1024 / 2))
digits=8192
{ head -c "$half" /dev/urandom; printf '<'; head -c "$digits" /dev/zero | tr '\0' '0'; printf '>'; head -c "$half" /dev/urandom; } > big.bin
ranges="0,$half,$((half + digits + 2)),$half"
cat big.bin > /dev/null  # into the page cache

seconds() {  # the best of three runs of the command
    local best=
    for _ in 1 2 3; do
        local start end
        start=$(date +%s.%N)
        "$@" > /dev/null
        end=$(date +%s.%N)
        best=$(python3 -c "t=$end-$start; b='$best'; print(t if not b or t < float(b) else b)")
    done
    echo "$best"
}

sign=$(seconds "$korvane" --quiet sign big.bin --pfx id.p12 --password-file pw.txt -o big.p7s)
embed=$(seconds "$korvane" --quiet sign big.bin --embed --ranges "$ranges" --pfx id.p12 --password-file pw.txt)
"$korvane" --quiet verify big.bin --ranges "$ranges" > /dev/null || { echo "the embedded signature does not verify"; exit 1; }
python3 - "$sign" "$embed" "$size_mib" <<'PY'
import sys
sign, embed, mib = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
print(f"{mib} MiB page-cached, best of 3: sign {sign:.3f} s, sign --embed {embed:.3f} s, "
      f"embed/sign {embed / sign:.2f} (goal <= 1.5)")
PY
