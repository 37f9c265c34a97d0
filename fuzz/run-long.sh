#!/usr/bin/env bash
# Runs every fuzz target in parallel for a given time, each from its
# committed seeds with the dictionary and the limits set, and prints per
# target the executions, the coverage, the corpus and the findings; then how
# many inputs of the structured _ALL corpus reach the signed-attribute check
# and the RSA and the ECDSA verification (replayed through the _ALL target).
# A run goes on from the corpora an earlier run left in build/fuzz-long.
# Usage: fuzz/run-long.sh [SECONDS (3600)] [CORES (6)]
# Needs the fuzz preset built: cmake --preset fuzz && cmake --build --preset fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
cores=${2:-6}
bin=${KORVANE_FUZZ_BIN:-build/fuzz/fuzz}
out=build/fuzz-long
# Leaks: each harness checks that a call released every handle and block;
# the per-input leak scan would halve the speed.
limits=(-rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=20 -print_final_stats=1 -close_fd_mask=1 -detect_leaks=0)

# target seeds dictionary
targets=(
    "fuzz_signature_window fuzz/corpus -"
    "fuzz_verify_sign_message fuzz/corpus_verify -"
    "fuzz_verify_all_structured fuzz/corpus_structured fuzz/der.dict"
    "fuzz_verify_d_structured fuzz/corpus_leading fuzz/der.dict"
    "fuzz_verify_hash_structured fuzz/corpus_structured fuzz/der.dict"
    "fuzz_get_signed_msg fuzz/corpus -"
    "fuzz_sign_arguments fuzz/corpus_sign -"
)

mkdir -p "$out"
cpus=$(seq -s, 0 $((cores - 1)))
pids=()
for entry in "${targets[@]}"; do
    read -r name seeds dict <<<"$entry"
    rm -rf "$out/$name/findings" "$out/$name/log"
    mkdir -p "$out/$name/corpus" "$out/$name/findings"
    options=("${limits[@]}" -max_total_time="$seconds" -artifact_prefix="$out/$name/findings/")
    [ "$dict" != - ] && options+=(-dict="$dict")
    # -fork keeps a run going past a finding, so every finding is counted.
    taskset -c "$cpus" "$bin/$name" "${options[@]}" -fork=1 -ignore_crashes=1 -ignore_ooms=1 \
        -ignore_timeouts=1 "$out/$name/corpus" "$seeds" >"$out/$name/log" 2>&1 &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

printf '%-30s %14s %8s %8s %9s\n' target executions coverage corpus findings
for entry in "${targets[@]}"; do
    read -r name _ _ <<<"$entry"
    log=$out/$name/log
    # Fork mode reports "#<executions>: cov: <n> ft: <n> corp: <n> ..." lines.
    last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)
    executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
    coverage=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
    corpus=$(find "$out/$name/corpus" -type f | wc -l)
    findings=$(find "$out/$name/findings" -type f | wc -l)
    printf '%-30s %14s %8s %8s %9s\n' "$name" "${executions:-?}" "${coverage:-?}" "$corpus" "$findings"
done

attributes=$(nm "$bin/fuzz_reach" | awk '/CheckSignedAttributes/ {print $1; exit}')
for name in fuzz_verify_all_structured fuzz_verify_d_structured fuzz_verify_hash_structured; do
    find "$out/$name/corpus" -type f -print0 |
        KORVANE_REACH_SIGNED_ATTRIBUTES=$attributes xargs -0 "$bin/fuzz_reach" 2>/dev/null |
        awk -v name="$name" '{ n += $2; a += $5; r += $8; e += $11 }
            END { printf "%s corpus: %d inputs; signed-attribute check %d, RSA verification %d, ECDSA verification %d\n", name, n, a, r, e }' 
done
