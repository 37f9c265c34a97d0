#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh wine64|wine PROGRAM [ARGS].
# The prefix defaults to one in the source tree's build folder, shared by
# both architectures; Wine's own diagnostics and its add-on installers are off.
here=$(cd "$(dirname "$0")" && pwd)
wine=$1
shift
: "${WINEPREFIX:=$here/../build/wine-prefix}"
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
# Wine spells file names on the Unix side in the locale's encoding: without
# a UTF-8 one (a bare environment has none), a name outside ASCII cannot be
# made at all.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
*UTF-8* | *utf8* | *UTF8* | *utf-8*) ;;
*) LC_ALL=C.UTF-8 && export LC_ALL ;;
esac
# Debian keeps wine64 out of PATH.
if ! command -v "$wine" >/dev/null 2>&1 && [ -x "/usr/lib/wine/$wine" ]; then
    wine=/usr/lib/wine/$wine
fi
exec "$wine" "$@"
