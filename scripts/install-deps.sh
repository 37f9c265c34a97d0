#!/usr/bin/env bash
# Installs, as root through apt-get, the Debian packages the build and the
# tests need, when they are missing: the Linux build (with SoftHSM2 and p11-kit
# for the token suites), and the mingw-w64 cross
# build of Korvane.dll with Wine to run its tests (wine32 from the i386
# architecture for the 32-bit DLL). With --linux, only what the Linux build
# and the korvane tool need (pybind11 and Python's headers: the Python module).
set -euo pipefail

packages=(build-essential cmake pkg-config libssl-dev openssl libcli11-dev libp11-kit-dev libqpdf-dev libcurl4-openssl-dev libmimalloc-dev
          pybind11-dev python3-dev)
if [[ ${1:-} != --linux ]]; then
    # The suites and their peers: OpenSSL, GnuTLS and NSS tools, poppler's
    # pdfsig, qpdf, node with npm (pdf-lib), SoftHSM with the PKCS#11 tools, the fuzzer's clang,
    # Ghostscript and MuPDF to render signed pages; llvm-dlltool and lld-link for the MSVC-style
    # import libraries and their link check; jq and python3-jsonschema to read the tool's JSON
    # answers and check them against their schemas; gnuplot and bc for the README's pictures
    # (bench/plot.sh, scripts/make_pdf_tour_picture.sh); Dask and pandas for the Python module's cluster.
    packages+=(libgtest-dev libbenchmark-dev python3 xxd poppler-utils qpdf ghostscript mupdf-tools nodejs gnutls-bin libnss3-tools
               jq python3-jsonschema gnuplot-nox bc python3-distributed python3-pandas
               softhsm2 opensc libp11-dev p11-kit p11-kit-modules clang libclang-rt-14-dev llvm lld
               mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 googletest)
    # npm comes with some builds of nodejs; Debian's is a package of its own.
    command -v npm >/dev/null || packages+=(npm)
    wine32=wine32:i386
else
    wine32=
fi

installed() { [[ -z $1 ]] || dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if ((${#missing[@]})) || ! installed "$wine32"; then
    if [[ $(id -u) -ne 0 ]]; then
        if ((${#missing[@]})); then
            echo "missing packages: ${missing[*]}; run this script as root to install them" >&2
            exit 1
        fi
        echo "$wine32 is missing: the i686 suite will be skipped (run as root to install it)" >&2
        exit 0
    fi
    export DEBIAN_FRONTEND=noninteractive
    if [[ -n $wine32 ]]; then
        dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    fi
    apt-get update -q
    if ((${#missing[@]})); then
        apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
    if ! installed "$wine32"; then
        apt-get install -y -q --no-install-recommends "$wine32" ||
            echo "$wine32 cannot be installed: the i686 suite will be skipped" >&2
    fi
fi
