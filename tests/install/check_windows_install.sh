#!/usr/bin/env bash
# Installs the Windows build into a fresh prefix, checks its layout, then
# builds hosts from the install alone and runs them under Wine: the
# LoadLibraryA example (by name and by ordinal, PKCS#12 import, sign, verify)
# with the prefix's C compiler, the installed korvane.exe, a host linked
# through the CMake package, and one built with clang's MSVC target and
# linked by lld-link against the MSVC-style Korvane.lib.
# Usage: check_windows_install.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER TOOLCHAIN_FILE WINE
set -euo pipefail
build=$1 source=$2 cc=$3 cxx=$4 toolchain=$5 wine=$6
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
run() { "$source/cmake/wine-run.sh" "$wine" "$@"; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/Korvane.dll bin/korvane.exe lib/Korvane.lib lib/libKorvane.dll.a lib/Korvane.def include/korvane.h \
         include/korvane_platform.h \
         lib/cmake/Korvane/KorvaneConfig.cmake lib/cmake/Korvane/KorvaneTargets.cmake; do
    [ -f "$prefix/$f" ] || { echo "the install lacks $f" >&2; exit 1; }
done

# The public header compiles on its own with strict warnings, in C and C++.
echo '#include <korvane.h>' > "$prefix/only_header.c"
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror -I "$prefix/include" -c "$prefix/only_header.c" -o /dev/null
"$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -x c++ -I "$prefix/include" \
    -c "$prefix/only_header.c" -o /dev/null

# The installed LoadLibraryA example, built as its comment says, beside the DLL.
example=$prefix/share/doc/korvane/examples/windows_host.c
[ -f "$example" ] || { echo "the install lacks the example hosts" >&2; exit 1; }
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror "$example" -I "$prefix/include" \
    -lcrypt32 -o "$prefix/bin/windows_host.exe"
mkdir "$prefix/work"
cp "$source/tests/data/test-signer.p12" "$prefix/work/identity.p12"
printf 'korvane-test\n' > "$prefix/work/password"
(cd "$prefix/work" && run ../bin/windows_host.exe identity.p12 password document.txt)
grep -q '^Korvane example document' "$prefix/work/document.txt"
# A document that is there already is left alone.
cp "$prefix/work/document.txt" "$prefix/work/before.txt"
status=0
(cd "$prefix/work" && run ../bin/windows_host.exe identity.p12 password document.txt 2>/dev/null) || status=$?
[ "$status" = 2 ] && cmp -s "$prefix/work/document.txt" "$prefix/work/before.txt" ||
    { echo "the example host overwrote an existing document (status $status)" >&2; exit 1; }
# A PKCS#12 file that carries the chain, its authority's certificate first:
# the example signs with the certificate that has the key.
(cd "$prefix/work" &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj "/CN=Example CA" -days 2 \
        2>/dev/null &&
    "$source/cmake/full_length_rsa_key.sh" leaf.key &&
    openssl req -new -key leaf.key -out leaf.csr -subj "/CN=Example signer" 2>/dev/null &&
    openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 1 2>/dev/null &&
    openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile ca.pem -passout pass:korvane-test \
        -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1 -out chain.p12 &&
    run ../bin/windows_host.exe chain.p12 password chain-document.txt | grep -q 'signed by: Example signer') ||
    { echo "the example host did not sign with the key's certificate of a PKCS#12 file with its chain" >&2; exit 1; }
# Every PKCS#12 layout of the peer files (PeerFiles.Make: the leaf alone,
# with its chain in either order, the leaf last, NSS's export): the example
# signs as the leaf, whose public key is the key's.
printf 'pw\n' > "$prefix/work/pw"
for p12 in "$build"/peer-files/chain-*.p12; do
    name=$(basename "$p12")
    cp "$p12" "$prefix/work/$name"
    (cd "$prefix/work" && run ../bin/windows_host.exe "$name" pw "$name.txt" | grep -q 'signed by: Korvane Chain Signer') ||
        { echo "the example host did not sign as the leaf of $name" >&2; exit 1; }
done

# The installed korvane.exe digests, signs and verifies there.
(cd "$prefix/work" &&
    run ../bin/korvane.exe digest document.txt | grep -q '^sha1: [0-9A-F]\{40\}$' &&
    run ../bin/korvane.exe sign document.txt --pfx identity.p12 --password-file password -o document.p7s \
        | grep -q '^result: 0$' &&
    run ../bin/korvane.exe verify document.txt --signature document.p7s --no-trust-check | grep -q '^intact: true$') ||
    { echo "the installed korvane.exe failed" >&2; exit 1; }

# A host linked with the import library through find_package(Korvane).
cmake -S "$source/tests/install/cmake-host" -B "$prefix/cmake-host/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/cmake-host/build" >/dev/null
cp "$prefix/bin/Korvane.dll" "$prefix/cmake-host/build/"
printf 'abc' > "$prefix/cmake-host/build/abc.txt"
(cd "$prefix/cmake-host/build" && run host.exe abc.txt)

# A host as MSVC builds one: clang's MSVC target, lld-link with /SAFESEH on
# x86, the kit's Korvane.lib; it runs beside the DLL and exits with 3.
if [ "$wine" = wine64 ]; then target=x86_64 safeseh=; else target=i686 safeseh=/safeseh; fi
msvc=$prefix/msvc-host
mkdir "$msvc"
clang --target=$target-pc-windows-msvc -O1 -Wall -Werror -c "$source/tests/install/msvc-host/host.c" -o "$msvc/host.obj"
lld-link /nologo $safeseh /nodefaultlib /entry:HostStart /subsystem:console "/out:$msvc/host.exe" "$msvc/host.obj" \
    "$prefix/lib/Korvane.lib"
cp "$prefix/bin/Korvane.dll" "$msvc/"
status=0
(cd "$msvc" && run host.exe) || status=$?
[ "$status" = 3 ] || { echo "the host linked by lld-link exited with $status, not 3" >&2; exit 1; }
echo "hosts build from the Windows install alone and run under $wine"
