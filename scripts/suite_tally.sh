# What each suite of a run passed and failed, for the run's last line, so
# that nobody need scroll back. Sourced by scripts/test-all.sh:
#   run_ctest NAME CTEST-ARGS...  runs ctest, shows its output, counts its tests under NAME
#   tally NAME PASSED FAILED      adds to NAME's counts (fuzz targets, release kits)
#   tally_line                    "debug: 850 passed, 0 failed; fuzz: 8 passed, 0 failed; ..."
tally_names=()
declare -A tally_passed tally_failed

tally() {
    [[ -n ${tally_passed[$1]+set} ]] || { tally_names+=("$1"); tally_passed[$1]=0; tally_failed[$1]=0; }
    tally_passed[$1]=$((tally_passed[$1] + $2))
    tally_failed[$1]=$((tally_failed[$1] + $3))
}

# CTest ends with "NN% tests passed, F tests failed out of T"; a run that never
# got there (it did not start, or was stopped) counts as one failure.
run_ctest() {
    local name=$1 log status=0 counts
    shift
    log=$(mktemp)
    ctest "$@" 2>&1 | tee "$log" || status=$?
    counts=$(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' "$log" | tail -n 1)
    rm -f "$log"
    if [[ -n $counts ]]; then
        set -- $counts
        tally "$name" $(($2 - $1)) "$1"
    else
        tally "$name" 0 1
    fi
    return "$status"
}

tally_line() {
    local line= name
    for name in "${tally_names[@]}"; do
        line+="${line:+; }$name: ${tally_passed[$name]} passed, ${tally_failed[$name]} failed"
    done
    echo "${line:-nothing ran}"
}
