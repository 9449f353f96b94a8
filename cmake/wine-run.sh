#!/bin/sh
# Runs a Windows program under Wine with the build tree's own prefix, so tests
# never touch the user's ~/.wine and stay quiet.
: "${VELMOR_WINEPREFIX:=${WINEPREFIX:-$PWD/wineprefix}}"
export WINEPREFIX="$VELMOR_WINEPREFIX"
export WINEDEBUG="${WINEDEBUG:--all}"
# A 64-bit prefix, as on the Windows the library ships to (32-bit programs run
# under WoW64 there).
export WINEARCH="${WINEARCH:-win64}"
# No Mono/Gecko installers during prefix creation.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
