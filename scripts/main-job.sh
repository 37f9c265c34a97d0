#!/usr/bin/env bash
# Builds the release preset and runs the main job: `korvane demo` signs a
# sample file with the test identity, verifies it, changes a byte and shows
# that the signature no longer verifies.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --linux >/dev/null || echo "(could not check the build dependencies; run scripts/install-deps.sh as root)" >&2
echo "Configuring the release build..." >&2
cmake --preset release >/dev/null
# The build's progress on one line (a line per step when not on a terminal);
# the whole log is kept and shown if the build fails.
log=build/release-build.log
mkdir -p build
show_progress() {
    local line percent shown=
    while IFS= read -r line; do
        [[ $line =~ ^\[\ *([0-9]+)%\] ]] || continue
        percent=${BASH_REMATCH[1]}
        # Each target counts on its own: only a larger figure is shown.
        [[ -n $shown ]] && ((percent <= shown)) && continue
        shown=$percent
        if [[ -t 2 ]]; then printf '\rBuilding: %3s%%' "$percent" >&2; else echo "Building: $percent%" >&2; fi
    done
}
if ! cmake --build --preset release -j "$(nproc)" 2>&1 | tee "$log" | show_progress; then
    echo >&2
    tail -n 40 "$log" >&2
    echo "The build failed; the whole log is in $log" >&2
    exit 2
fi
if [[ -t 2 ]]; then echo >&2; fi
build/release/cli/korvane demo
