#!/usr/bin/env bash
# Runs every fuzz target in parallel for a given time, each from its
# committed seeds with the dictionary and the limits set, and prints per
# target the executions (of all its workers), the coverage, the corpus and
# the findings; then how many inputs of each structured target's corpus
# reach the signed-attribute check and the RSA and the ECDSA verification
# (replayed through the same export).
# A run goes on from the corpora an earlier run left in build/fuzz-long.
#
# Every target runs several workers (libFuzzer's fork mode) on the cores
# given, the slow structured targets the most. The targets share those cores:
# with RUNS set, a target stops once its workers have made RUNS executions
# and leaves its share to the others.
# The structured targets also keep inputs that come closer to a compared
# value (libFuzzer's value profile): a sixth slower, but their corpora then
# hold many more inputs that get through the decoder to the signed-attribute
# check and the signature verification.
# Usage: fuzz/run-long.sh [SECONDS (3600)] [CORES (6)] [RUNS (no limit)]
#   CORES: a count (cores 0..CORES-1) or a taskset list such as 5-14
#   KORVANE_FUZZ_TARGETS: the names of the targets to run (all by default)
# Needs the fuzz preset built: cmake --preset fuzz && cmake --build --preset fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
cores=${2:-6}
runs=${3:--1}
bin=${KORVANE_FUZZ_BIN:-build/fuzz/fuzz}
out=build/fuzz-long
# Leaks: each harness checks that a call released every handle and block;
# the per-input leak scan would halve the speed.
limits=(-rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=20 -print_final_stats=1 -close_fd_mask=1 -detect_leaks=0)
# Every error is still caught; only the allocation stack of a report is left
# out (a fifth of the time of the structured targets). Replaying the finding
# without this gives the full report.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0}

if [[ $cores =~ ^[0-9]+$ ]]; then
    cpus=$(seq -s, 0 $((cores - 1)))
    count=$cores
else
    cpus=$cores
    count=$(taskset -c "$cpus" nproc)
fi

# target seeds dictionary share [options]: the share is workers per ten
# cores, after what each target costs per input under the sanitizers. The
# shares add up to more than ten: the cores are shared in their proportion,
# and the fast targets finish first when RUNS is set.
targets=(
    "fuzz_signature_window fuzz/corpus - 1"
    "fuzz_verify_sign_message fuzz/corpus_verify - 2"
    "fuzz_verify_all_structured fuzz/corpus_structured fuzz/der.dict 4 -use_value_profile=1"
    "fuzz_verify_d_structured fuzz/corpus_leading fuzz/der.dict 4 -use_value_profile=1"
    "fuzz_verify_hash_structured fuzz/corpus_structured fuzz/der.dict 4 -use_value_profile=1"
    "fuzz_get_signed_msg fuzz/corpus - 1"
    "fuzz_sign_arguments fuzz/corpus_sign - 2"
    "fuzz_pdf_document fuzz/corpus_pdf fuzz/pdf.dict 2"
)

if [ -n "${KORVANE_FUZZ_TARGETS:-}" ]; then
    chosen=()
    for entry in "${targets[@]}"; do
        for wanted in $KORVANE_FUZZ_TARGETS; do [ "${entry%% *}" = "$wanted" ] && chosen+=("$entry"); done
    done
    targets=("${chosen[@]}")
fi

mkdir -p "$out"
pids=()
for entry in "${targets[@]}"; do
    read -r name seeds dict share extra <<<"$entry"
    workers=$(((count * share + 5) / 10))
    [ "$workers" -ge 1 ] || workers=1
    rm -rf "$out/$name/findings" "$out/$name/log"
    mkdir -p "$out/$name/corpus" "$out/$name/findings"
    options=("${limits[@]}" -max_total_time="$seconds" -runs="$runs" -artifact_prefix="$out/$name/findings/")
    [ "$dict" != - ] && options+=(-dict="$dict")
    [ -n "$extra" ] && options+=($extra)
    # -fork keeps a run going past a finding, so every finding is counted.
    taskset -c "$cpus" "$bin/$name" "${options[@]}" -fork="$workers" -ignore_crashes=1 -ignore_ooms=1 \
        -ignore_timeouts=1 "$out/$name/corpus" "$seeds" >"$out/$name/log" 2>&1 &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

printf '%-30s %8s %14s %8s %8s %9s\n' target workers executions coverage corpus findings
for entry in "${targets[@]}"; do
    read -r name _ <<<"$entry"
    log=$out/$name/log
    # Fork mode reports "#<executions of all workers>: cov: <n> ft: <n> corp: <n> ..." lines.
    last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)
    executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
    coverage=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
    workers=$(sed -nE 's/^INFO: -fork=([0-9]+): fuzzing.*/\1/p' "$log" | head -n 1)
    corpus=$(find "$out/$name/corpus" -type f | wc -l)
    findings=$(find "$out/$name/findings" -type f | wc -l)
    printf '%-30s %8s %14s %8s %8s %9s\n' "$name" "${workers:-?}" "${executions:-?}" "${coverage:-?}" "$corpus" \
        "$findings"
done

for export in all d hash; do
    reach=$bin/fuzz_reach_$export
    # awk reads all of nm's output: quitting early would fail nm with SIGPIPE, and the script with it.
    attributes=$(nm "$reach" | awk '/CheckSignedAttributes/ && !found { print $1; found = 1 }')
    name=fuzz_verify_${export}_structured
    [ -d "$out/$name/corpus" ] || continue
    find "$out/$name/corpus" -type f -print0 |
        KORVANE_REACH_SIGNED_ATTRIBUTES=$attributes xargs -0 "$reach" 2>/dev/null |
        awk -v name="$name" '{ n += $2; a += $5; r += $8; e += $11 }
            END { printf "%s corpus: %d inputs; signed-attribute check %d, RSA verification %d, ECDSA verification %d\n", name, n, a, r, e }'
done
