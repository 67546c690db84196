#!/usr/bin/env bash
# Configures and builds CMake presets (default: all of them) into build/<preset>.
#
#   scripts/build.sh [PRESET...]    presets: native asan fuzz win32 win64 winpack
#
# The stubs end up as build/win32/sfxstub.exe (the product, i686) and
# build/win64/sfxstub64.exe (x86_64); the packer as build/native/sfxpack and,
# for Windows, build/winpack/sfxpack.exe.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
presets=("$@")
((${#presets[@]})) || presets=(native asan fuzz win32 win64 winpack)
jobs=${SFX_JOBS:-2}

for preset in "${presets[@]}"; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs"
done
