#!/usr/bin/env bash
# Builds the release preset and runs the main job: the library's SHA-1 digest
# of a sample file, printed by the example host.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
sample=build/release/sample.txt
printf 'Korvane sample file\n' > "$sample"
build/release/cli/korvane_digest_example "$sample"
