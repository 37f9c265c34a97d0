#!/usr/bin/env bash
# Builds the release preset and runs the main job: `korvane demo` signs a
# sample file with the test identity, verifies it, changes a byte and shows
# that the signature no longer verifies.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --linux >/dev/null || echo "(could not check the build dependencies; run scripts/install-deps.sh as root)" >&2
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
build/release/cli/korvane demo
