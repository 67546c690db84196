#!/usr/bin/env bash
# Installs every Debian package that the builds and tests need and that is
# missing. The list is scripts/packages.txt (one name per line; # comments).
# apt-get update runs only when something is missing; nothing is asked.
#
# 32-bit Wine (for the i686 stub, the product, and the i686 test programs):
# where the kernel runs no i386 programs itself, QEMU's user-mode emulator
# (qemu-user-static, in the list) is registered with binfmt_misc; then the
# i386 architecture is added and wine32:i386 and wine32-preloader:i386 are
# installed. Each step happens only when needed. Where the kernel refuses
# (no binfmt_misc, not root), this says what failed, leaves wine32 out and
# ends successfully: scripts/test.sh then skips the i686 Wine tier, loudly.
# The 64-bit tier does not need any of it.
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

# --- Debian's sources --------------------------------------------------------
# sfxpack.exe links libdeflate built for MinGW from Debian's own source
# package (scripts/fetch-libdeflate.sh runs apt-get source), which needs the
# deb-src entries of the Debian archive.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    echo "install-deps: enabling deb-src in /etc/apt/sources.list.d/debian.sources"
    "${sudo[@]}" sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
  elif [[ -f /etc/apt/sources.list ]]; then
    echo "install-deps: adding deb-src lines to /etc/apt/sources.list"
    sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list | "${sudo[@]}" tee -a /etc/apt/sources.list >/dev/null
  fi
  "${sudo[@]}" apt-get update -q || echo "install-deps: WARNING: apt-get update failed after enabling deb-src" >&2
fi

# --- 32-bit Wine -----------------------------------------------------------
status=$here/wine32-status.sh
handler=/proc/sys/fs/binfmt_misc/qemu-i386
# The registration line: i386 ELF executables and shared objects go to the
# static emulator, opened now (F), so that it works in any mount namespace.
qemu_i386=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F'

wine32_failed() {
  echo "install-deps: WARNING: 32-bit Wine cannot be set up here: $*" >&2
  echo "install-deps: WARNING: scripts/test.sh will SKIP the i686 Wine tier (the 64-bit tier is unaffected)." >&2
  # wine32 on a kernel that cannot run it makes wineboot try 32-bit parts
  # that cannot start: keep CI machines as the 64-bit tier expects them.
  if [[ ${CI:-} == true ]] && dpkg-query -W -f='${Status}\n' 'wine32:*' 2>/dev/null | grep -q "install ok installed"; then
    echo "install-deps: removing wine32, which cannot run on this kernel"
    "${sudo[@]}" apt-get remove -y -q wine32 </dev/null
  fi
  exit 0
}

register_qemu_i386() {
  if [[ ! -f /proc/sys/fs/binfmt_misc/status ]]; then
    echo "install-deps: mounting binfmt_misc on /proc/sys/fs/binfmt_misc"
    "${sudo[@]}" mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>&1 ||
      wine32_failed "the kernel refused to mount binfmt_misc (mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc failed)"
  fi
  if [[ ! -x /usr/bin/qemu-i386-static ]]; then
    wine32_failed "/usr/bin/qemu-i386-static is missing (package qemu-user-static)"
  fi
  if [[ -f $handler ]]; then
    if ! grep -qx enabled "$handler"; then
      echo "install-deps: enabling the qemu-i386 handler of binfmt_misc"
      echo 1 | "${sudo[@]}" tee "$handler" >/dev/null ||
        wine32_failed "the kernel refused to enable $handler"
    fi
  else
    echo "install-deps: registering qemu-i386-static with binfmt_misc for i386 programs"
    printf '%s\n' "$qemu_i386" | "${sudo[@]}" tee /proc/sys/fs/binfmt_misc/register >/dev/null ||
      wine32_failed "the kernel refused the qemu-i386 registration in /proc/sys/fs/binfmt_misc/register"
  fi
}

if ! bash "$status" --kernel >/dev/null; then
  register_qemu_i386
  why=$(bash "$status" --kernel) || wine32_failed "$why"
fi
echo "install-deps: $(bash "$status" --kernel)"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-deps: adding the i386 architecture"
  "${sudo[@]}" dpkg --add-architecture i386
  "${sudo[@]}" apt-get update -q
fi
wine32_missing=()
for name in wine32:i386 wine32-preloader:i386; do
  installed "$name" || wine32_missing+=("$name")
done
if ((${#wine32_missing[@]})); then
  echo "install-deps: installing ${wine32_missing[*]}"
  # The lists may predate the i386 architecture: update before installing.
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${wine32_missing[@]}" </dev/null ||
    wine32_failed "apt-get install ${wine32_missing[*]} failed"
fi
why=$(bash "$status") || wine32_failed "$why"
echo "install-deps: $why"
