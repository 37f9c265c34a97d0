#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds and runs C and C++ hosts
# against it: through pkg-config (the example host among them), and through
# the CMake package.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR [EXTRA_CFLAGS]
set -euo pipefail
build=$1 source=$2 extra=${3:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name korvane.pc -printf '%h\n' | head -1)
export PKG_CONFIG_PATH=$libdir
flags=$(pkg-config --cflags --libs korvane)
printf 'abc' > "$prefix/abc.txt"

# The public header compiles on its own with strict warnings, in C and C++.
echo '#include <korvane.h>' > "$prefix/only_header.c"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -c "$prefix/only_header.c" $flags -o /dev/null
c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -x c++ -c "$prefix/only_header.c" $flags -o /dev/null

cc -std=c99 -Wall -Wextra -Werror $extra "$source/tests/install/host.c" -o "$prefix/host" $flags \
   -Wl,-rpath,"$prefix/lib" -Wl,-rpath,"$libdir/.."
"$prefix/host" "$prefix/abc.txt"

# The installed example host, built as its comment says, signs and verifies
# with the installed test identity.
example=$(find "$prefix" -name linux_host.c | head -1)
[ -n "$example" ] || { echo "the install lacks the example hosts" >&2; exit 1; }
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $extra "$example" -o "$prefix/linux_host" \
   $flags -Wl,-rpath,"$prefix/lib" -Wl,-rpath,"$libdir/.."
identity=$(find "$prefix" -name korvane-test-identity.p12 | head -1)
(cd "$prefix" && ./linux_host "$identity" "$identity.password" document.txt)
grep -q '^Korvane example document' "$prefix/document.txt"

cmake -S "$source/tests/install/cmake-host" -B "$prefix/cmake-host/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DKORVANE_HOST_FLAGS="$extra" >/dev/null
cmake --build "$prefix/cmake-host/build" >/dev/null
"$prefix/cmake-host/build/host" "$prefix/abc.txt"
echo "installed library works from pkg-config and from the CMake package"
