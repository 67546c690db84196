#!/usr/bin/env bash
# Runs a Windows program under Wine in a 64-bit prefix inside the build tree.
#
#   scripts/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
#
# An i686 program runs through 32-bit Wine (which 64-bit Wine starts by
# itself). Where 32-bit Wine cannot run (scripts/wine32-status.sh says why),
# this prints "SKIPPED: ..." and exits with 77, which ctest counts as skipped.
#
# The prefix is DIR, else $WINEPREFIX, else build/win64/wineprefix of this
# checkout. It is created once (wineboot -i) when missing; parallel callers
# wait for the one that creates it. The program's exit code is this script's.
# Wine is told not to install Mono or Gecko, to keep quiet, and not to start
# its debugger on a crash (under the i686 emulation the debugger itself can
# hang, so a crashing test would wait for ctest's timeout instead of failing). The win64
# build uses this script as its CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs
# every Windows test program through it. Stop the prefix's server afterwards
# with: WINEPREFIX=DIR /usr/lib/wine/wineserver -k
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=${WINEPREFIX:-$here/../build/win64/wineprefix}
case ${1:-} in
  --prefix) prefix=$2; shift 2 ;;
  --prefix=*) prefix=${1#--prefix=}; shift ;;
esac
if [[ $# -eq 0 ]]; then
  echo "usage: $0 [--prefix DIR] PROGRAM.exe [ARGS...]" >&2
  exit 2
fi

# The program's machine: the PE header's machine field (0x14c is i386).
program=$1
if [[ -f $program ]] && [[ $(od -An -tx1 -j "$(od -An -tu4 -j 60 -N 4 "$program" | tr -d ' ')" -N 6 "$program" |
  tr -d ' \n') == 504500004c01 ]]; then
  if ! why=$(bash "$here/wine32-status.sh"); then
    echo "SKIPPED: $(basename "$program") is an i686 program: $why"
    exit 77
  fi
fi

WINE=/usr/lib/wine/wine64
export WINEPREFIX=$(realpath -m "$prefix")
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

if [[ ! -f $WINEPREFIX/.sfx-ready ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f $WINEPREFIX/.sfx-ready ]]; then
      "$WINE" wineboot -i >/dev/null 2>&1
      touch "$WINEPREFIX/.sfx-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec "$WINE" "$@"
