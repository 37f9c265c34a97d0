#!/usr/bin/env bash
# Installs what is missing and runs every test suite: the Linux build under
# the sanitizers, then Korvane.dll for x86-64 and for i686 under Wine. Its
# last line says what ran and passed, suite by suite.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/suite_tally.sh
wine_started=
finish() {
    local status=$?
    [[ -z $wine_started ]] || wineserver -k || true
    echo "$(tally_line)$( ((status == 0)) || echo " (stopped: exit $status)")"
}
trap finish EXIT

scripts/install-deps.sh

jobs=$(nproc)
cmake --preset debug
cmake --build --preset debug -j "$jobs"
run_ctest debug --preset debug -j "$jobs"

# A short run of every fuzz target, where clang
# and its libFuzzer runtime are there.
fuzzer_probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }'
if command -v clang++ >/dev/null 2>&1 &&
    echo "$fuzzer_probe" | clang++ -fsanitize=fuzzer -x c++ - -o /dev/null 2>/dev/null; then
    cmake --preset fuzz
    cmake --build --preset fuzz -j "$jobs"
    # fuzz TARGET SEEDS RUNS [OPTION]: the committed seeds, then RUNS inputs
    # from a fixed seed, with the memory limits set, so that every CI run
    # meets the same inputs (about 10 s a target, 25 s the PDF one). Addresses steer the
    # mutations (the table of compared values holds heap addresses, and
    # coverage counts hash-table walks keyed by them): so no such table, the
    # address space not randomised where the system allows it, and no
    # rereading of the corpus on a timer. Its progress goes to a log, whose
    # end is shown, with the finding, when the target fails.
    # fuzz/run-long.sh is the long run.
    fixed=()
    setarch "$(uname -m)" -R true 2>/dev/null && fixed=(setarch "$(uname -m)" -R)
    fuzz() {
        local corpus log
        corpus=$(mktemp -d)
        log=build/fuzz/$1.log
        if ! "${fixed[@]}" "build/fuzz/fuzz/$1" -seed=1 -runs="$3" -max_total_time=120 -rss_limit_mb=2048 \
            -malloc_limit_mb=512 -timeout=10 -close_fd_mask=1 -use_cmp=0 -reload=0 -print_final_stats=1 ${4:+"$4"} \
            "$corpus" "$2" >"$log" 2>&1; then
            tail -n 60 "$log"
            rm -rf "$corpus"
            echo "fuzz target $1 failed" >&2
            tally fuzz 0 1
            return 1
        fi
        tally fuzz 1 0
        grep -E '^Done|stat::number_of_executed_units' "$log" | sed "s/^/$1: /" || true
        rm -rf "$corpus"
    }
    fuzz fuzz_signature_window fuzz/corpus 150000
    fuzz fuzz_verify_sign_message fuzz/corpus_verify 80000
    fuzz fuzz_verify_all_structured fuzz/corpus_structured 12000 -dict=fuzz/der.dict
    fuzz fuzz_verify_d_structured fuzz/corpus_leading 12000 -dict=fuzz/der.dict
    fuzz fuzz_verify_hash_structured fuzz/corpus_structured 12000 -dict=fuzz/der.dict
    fuzz fuzz_get_signed_msg fuzz/corpus 300000
    fuzz fuzz_sign_arguments fuzz/corpus_sign 40000
    fuzz fuzz_pdf_document fuzz/corpus_pdf 40000 -dict=fuzz/pdf.dict
else
    echo "clang++ with libFuzzer not found: skipping the fuzz run" >&2
fi

# One Wine prefix for both architectures, made once wine32 is there. A
# persistent wineserver, with Wine's system processes started here and not
# by a test, saves their start-up on every test; started by a test they
# would inherit CTest's output pipe and keep it open.
export WINEPREFIX=$PWD/build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cmake/wine-run.sh wine64 wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p
wine_started=1
cmake/wine-run.sh wine64 wineboot </dev/null >/dev/null 2>&1

suites=(mingw64)
if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
    suites+=(mingw32)
else
    echo "wine32:i386 is not installed: skipping the i686 suite of Korvane.dll" >&2
fi
for preset in "${suites[@]}"; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    start=$SECONDS
    # One test at a time: Wine keeps the key of every PKCS#12 import of a
    # prefix in one shared container, which parallel signers overwrite
    # between import and use (the tool then refuses to sign, as it must).
    # Now and then Wine fails to start a program at all (the test fails in
    # 0.01 s with no output): a failed test runs once more, and a fault of
    # ours fails both times.
    run_ctest "$preset" --preset "$preset" -j 1 --repeat until-pass:2
    echo "$preset suite under Wine: $((SECONDS - start)) s"
done

# The release builds that hosts ship: optimised and stripped, zipped by CPack.
# Korvane.dll must stay within its size budget (about 210 KiB for x86-64 and
# 280 KiB for i686 when this was set).
dll_budget=$((384 * 1024))
for arch in 64 32; do
    preset=release-mingw$arch
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    size=$(stat -c %s "build/$preset/bin/Korvane.dll")
    echo "$preset: Korvane.dll is $((size / 1024)) KiB (budget $((dll_budget / 1024)) KiB)"
    if [ "$size" -gt "$dll_budget" ]; then
        echo "$preset: Korvane.dll exceeds its size budget" >&2
        tally "release kits" 0 1
        exit 1
    fi
    cpack --preset "$preset" | tail -n 1
    tally "release kits" 1 0
done
