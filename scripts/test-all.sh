#!/usr/bin/env bash
# Installs what is missing and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
cmake --preset debug
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

# A short fuzzing run of the signature window locator and decoder, where clang
# and its libFuzzer runtime are there.
fuzzer_probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }'
if command -v clang++ >/dev/null 2>&1 &&
    echo "$fuzzer_probe" | clang++ -fsanitize=fuzzer -x c++ - -o /dev/null 2>/dev/null; then
    cmake --preset fuzz
    cmake --build --preset fuzz -j "$jobs"
    corpus=$(mktemp -d)
    trap 'rm -rf "$corpus"' EXIT
    build/fuzz/fuzz/fuzz_signature_window -max_total_time=30 -print_final_stats=1 \
        "$corpus" fuzz/corpus
    verify_corpus=$(mktemp -d)
    trap 'rm -rf "$corpus" "$verify_corpus"' EXIT
    build/fuzz/fuzz/fuzz_verify_sign_message -max_total_time=30 -print_final_stats=1 \
        "$verify_corpus" fuzz/corpus_verify
else
    echo "clang++ with libFuzzer not found: skipping the fuzz run" >&2
fi
