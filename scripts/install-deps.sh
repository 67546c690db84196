#!/usr/bin/env bash
# Installs every Debian package that the builds and tests need and that is
# missing. The list is scripts/packages.txt (one name per line; # comments).
# apt-get update runs only when something is missing; nothing is asked.
#
# Wine: the tests call /usr/lib/wine/wine64 directly and never need wine32.
# wine32 cannot run on kernels without 32-bit support and makes the `wine`
# wrapper fail there; under CI=true it is removed, elsewhere we only warn.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list=$here/packages.txt

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  sudo=()
fi
export DEBIAN_FRONTEND=noninteractive

installed() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == "install ok installed" ]]
}

missing=()
while read -r line; do
  name=${line%%#*}
  name=${name//[[:space:]]/}
  [[ -z $name ]] && continue
  installed "$name" || missing+=("$name")
done <"$list"

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
else
  echo "install-deps: all $(grep -cv '^\s*\(#\|$\)' "$list") packages present"
fi

if installed wine32 || dpkg-query -W -f='${Status}\n' 'wine32:*' 2>/dev/null | grep -q "install ok installed"; then
  if [[ ${CI:-} == true ]]; then
    echo "install-deps: removing wine32 (the tests use 64-bit Wine only)"
    "${sudo[@]}" apt-get remove -y -q wine32 </dev/null
  else
    echo "install-deps: note: wine32 is installed; the tests use /usr/lib/wine/wine64 and do not need it." >&2
  fi
fi
