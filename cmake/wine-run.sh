#!/bin/sh
# Runs a Windows program under Wine with the build tree's own prefix, so tests
# never touch the user's ~/.wine and stay quiet.
: "${VELMOR_WINEPREFIX:=${WINEPREFIX:-$PWD/wineprefix64}}"
export WINEPREFIX="$VELMOR_WINEPREFIX"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono/Gecko installers during prefix creation.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
