#!/usr/bin/env bash
# Says whether 32-bit Windows programs (the i686 stub, the i686 test
# programs) can run under Wine on this machine, and if not, why.
#
#   scripts/wine32-status.sh            32-bit Linux programs run and 32-bit Wine is installed
#   scripts/wine32-status.sh --kernel   32-bit Linux programs run (natively or through
#                                       QEMU's user-mode emulator registered with binfmt_misc)
#
# Prints one line: "ready: ..." (exit 0) or the reason it cannot run (exit 1).
# The kernel check runs a 96-byte i386 Linux program that exits with 42:
# it is made here, so that no 32-bit toolchain is needed.
set -uo pipefail

probe=$(mktemp "${TMPDIR:-/tmp}/i386-probe.XXXXXX")
trap 'rm -f "$probe"' EXIT
# ELF header, one loadable segment, then: mov eax,1; mov ebx,42; int 0x80.
printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08'\
'\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00'\
'\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00'\
'\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$probe"
chmod +x "$probe"

handler=/proc/sys/fs/binfmt_misc/qemu-i386
"$probe" 2>/dev/null
if [[ $? -ne 42 ]]; then
  if [[ ! -f /proc/sys/fs/binfmt_misc/status ]]; then
    echo "32-bit Linux programs cannot run: the kernel runs no i386 programs itself and binfmt_misc is not mounted (scripts/install-deps.sh sets it up as root)"
  elif [[ ! -f $handler ]]; then
    echo "32-bit Linux programs cannot run: no qemu-i386 handler in binfmt_misc (scripts/install-deps.sh registers it as root)"
  elif ! grep -qx enabled "$handler"; then
    echo "32-bit Linux programs cannot run: the qemu-i386 handler in binfmt_misc is disabled"
  else
    echo "32-bit Linux programs cannot run: the qemu-i386 handler is registered but the probe program failed ($(sed -n 's/^interpreter //p' "$handler"))"
  fi
  exit 1
fi
if [[ -f $handler ]] && grep -qx enabled "$handler"; then
  how="through $(sed -n 's/^interpreter //p' "$handler") (binfmt_misc)"
else
  how="natively"
fi
if [[ ${1:-} == --kernel ]]; then
  echo "ready: 32-bit Linux programs run $how"
  exit 0
fi

for part in /usr/lib/wine/wine /usr/lib/wine/wine-preloader; do
  if [[ ! -x $part ]]; then
    echo "32-bit Wine is not installed: $part is missing (packages wine32:i386 and wine32-preloader:i386; scripts/install-deps.sh installs them)"
    exit 1
  fi
done
if ! version=$(/usr/lib/wine/wine --version 2>&1); then
  echo "32-bit Wine does not start: /usr/lib/wine/wine --version says: ${version//$'\n'/ }"
  exit 1
fi
echo "ready: 32-bit Wine ($version) runs $how"
