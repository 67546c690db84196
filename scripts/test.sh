#!/usr/bin/env bash
# The project's test command: builds every preset, then runs every test tier
# and ends with one summary line, "N passed, N failed". Exit code 0 only when
# nothing failed.
#
#   native  unit tests (doubles), differential tests against zlib, the
#           packer's tests (its Wine tests use build/win64)
#   asan    the same unit tests under AddressSanitizer + UBSan
#   fuzz    clang/libFuzzer: corpus replays and bounded fuzz runs
#   win32   checks of the i686 stub (size, signature, imports, resources)
#   win64   checks of the x86_64 stub, the portable unit tests as Windows
#           programs under 64-bit Wine, and the end-to-end tests
#
# A preset that fails to build counts as one failure; its tests are skipped.
# SFX_JOBS (default 2) sets build and ctest parallelism.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${SFX_JOBS:-2}
# win64 first: the native packer tests run packages with build/win64's stub.
presets=(win32 win64 native asan fuzz)
passed=0
failed=0
declare -A built

# Every Wine server this run started serves a prefix inside build/.
stop_wine() {
  find build -name system.reg -printf '%h\n' 2>/dev/null | sort -u | while read -r prefix; do
    WINEPREFIX=$PWD/$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  done
}
trap stop_wine EXIT

start=$SECONDS
for preset in "${presets[@]}"; do
  echo "== build: $preset"
  if cmake --preset "$preset" >/dev/null && cmake --build "build/$preset" -j "$jobs"; then
    built[$preset]=1
  else
    echo "== build FAILED: $preset"
    failed=$((failed + 1))
  fi
done
echo "== builds done in $((SECONDS - start)) s"

for preset in "${presets[@]}"; do
  [[ -n ${built[$preset]:-} ]] || continue
  echo "== test: $preset"
  t0=$SECONDS
  out=$(mktemp)
  ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  summary=$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$out" | tail -1)
  if [[ -n $summary ]]; then
    read -r f _ _ _ _ total <<<"$summary"
    passed=$((passed + total - f))
    failed=$((failed + f))
  elif grep -q "No tests were found" "$out"; then
    :
  else
    echo "== ctest did not finish in $preset (status $status)"
    failed=$((failed + 1))
  fi
  rm -f "$out"
  echo "== $preset: $((SECONDS - t0)) s"
done

for stub in build/win32/sfxstub.exe build/win64/sfxstub64.exe; do
  [[ -f $stub ]] && echo "stub size: $(basename "$stub") $(stat -c %s "$stub") bytes"
done
echo "== total $((SECONDS - start)) s"
stop_wine
echo "$passed passed, $failed failed"
((failed == 0))
