#!/usr/bin/env bash
# Fetches Debian's source of libdeflate (the version the Linux build links,
# so that both packers deflate alike) and unpacks it into a cache folder:
#
#   scripts/fetch-libdeflate.sh CACHE_FOLDER
#
# prints the unpacked source's folder. The Windows packer's build compiles
# its lib/ into sfxpack.exe; no MinGW package of libdeflate exists. Needs
# deb-src entries (scripts/install-deps.sh adds them) and dpkg-dev.
set -euo pipefail

cache=$1
version=$(dpkg-query -W -f='${source:Version}' libdeflate-dev 2>/dev/null || true)
[[ -n $version ]] || { echo "fetch-libdeflate: libdeflate-dev is not installed" >&2; exit 1; }
upstream=${version%-*}
upstream=${upstream#*:}
folder=$cache/libdeflate-$upstream
if [[ -f $folder/lib/deflate_compress.c ]]; then
  echo "$folder"
  exit 0
fi
mkdir -p "$cache"
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0777 "$work"  # apt fetches as _apt where it can
# apt-get source refuses to run as root into a folder _apt cannot write;
# --download-only and dpkg-source do the same without that.
(cd "$work" && apt-get source -q --download-only "libdeflate=$version" >&2) ||
  { echo "fetch-libdeflate: apt-get source libdeflate=$version failed (are deb-src entries enabled? run scripts/install-deps.sh)" >&2; exit 1; }
(cd "$work" && dpkg-source -q --no-check -x ./*.dsc src >&2)
rm -rf "$folder"
mv "$work/src" "$folder"
echo "$folder"
