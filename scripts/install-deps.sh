#!/usr/bin/env bash
# Installs, as root through apt-get, the Debian packages the build and the
# tests need, when they are missing.
set -euo pipefail

packages=(build-essential cmake pkg-config libssl-dev openssl libgtest-dev libbenchmark-dev
          clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "missing packages: ${missing[*]}; run this script as root to install them" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
