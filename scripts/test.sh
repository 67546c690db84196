#!/usr/bin/env bash
# The project's test command: builds every preset, then runs every test tier
# and ends with one summary line, "N passed, N failed, N skipped". Exit code 0
# only when nothing failed.
#
#   native  unit tests (doubles), differential tests against zlib, the
#           packer's tests; its Wine tests run packages on both stubs
#           (packer_wine.i686, packer_wine.x86_64)
#   asan    the same unit tests under AddressSanitizer + UBSan
#   fuzz    clang/libFuzzer: corpus replays and bounded fuzz runs
#   win32   checks of the i686 stub (size, signature, imports, resources),
#           the portable unit tests as i686 Windows programs under Wine
#   win64   checks of the x86_64 stub, the portable unit tests as x86_64
#           Windows programs under Wine, and the end-to-end tests on both
#           stubs (e2e_wine.i686, e2e_wine.x86_64)
#   winpack sfxpack.exe, the packer for Windows (no tests of its own: the
#           native build's packer_windows runs it under Wine)
#
# The i686 tier (every .i686 test and win32's Wine tests) needs 32-bit Wine,
# which scripts/install-deps.sh sets up. Where it cannot run, those tests say
# SKIPPED with the reason and count as skipped, never as passed.
# A preset that fails to build counts as one failure; its tests are skipped.
# SFX_JOBS (default 2) sets build and ctest parallelism; SFX_PRESETS (default
# all six, in the order below) runs only the presets it names.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${SFX_JOBS:-2}
# The Windows builds first: the native packer tests run packages with
# build/win64's stub and run build/winpack's sfxpack.exe.
read -r -a presets <<<"${SFX_PRESETS:-win32 win64 winpack native asan fuzz}"
passed=0
failed=0
skipped=0
i686_seconds=0
declare -A built

# Every Wine server this run started serves a prefix inside build/.
stop_wine() {
  find build -name system.reg -printf '%h\n' 2>/dev/null | sort -u | while read -r prefix; do
    WINEPREFIX=$PWD/$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  done
}
trap stop_wine EXIT

if wine32=$(bash scripts/wine32-status.sh); then
  echo "== 32-bit Wine: $wine32"
else
  echo "!!"
  echo "!! SKIPPED: the i686 Wine tier cannot run here: $wine32"
  echo "!! (its tests will count as skipped, not passed)"
  echo "!!"
fi

start=$SECONDS
for preset in "${presets[@]}"; do
  echo "== build: $preset"
  t0=$SECONDS
  if cmake --preset "$preset" >/dev/null && cmake --build "build/$preset" -j "$jobs"; then
    built[$preset]=1
  else
    echo "== build FAILED: $preset"
    failed=$((failed + 1))
  fi
  echo "== build $preset: $((SECONDS - t0)) s"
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
  # ctest counts a skipped test (SKIP_RETURN_CODE) as not failed: count
  # it apart, and say loudly which test it was and why.
  skips=$(grep -E '^\s+[0-9]+ - .* \((Skipped|Disabled)\)$' "$out" | sed -E 's/^\s+[0-9]+ - //')
  s=0
  [[ -n $skips ]] && s=$(wc -l <<<"$skips")
  if [[ -n $summary ]]; then
    read -r f _ _ _ _ total <<<"$summary"
    passed=$((passed + total - f - s))
    failed=$((failed + f))
    skipped=$((skipped + s))
    if ((s)); then
      echo "!!"
      while read -r line; do echo "!! SKIPPED in $preset: $line"; done <<<"$skips"
      grep -h '^SKIPPED:' "build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u |
        while read -r line; do echo "!!   $line"; done
      echo "!!"
    fi
  elif grep -q "No tests were found" "$out"; then
    :
  else
    echo "== ctest did not finish in $preset (status $status)"
    failed=$((failed + 1))
  fi
  # The i686 tier's test time: every test named *.i686, and win32's tests
  # under Wine (ctest runs tests side by side: this adds their own times).
  i686_seconds=$((i686_seconds + $(awk -v preset="$preset" '
    /Test +#[0-9]+: / && / sec$/ && !/\*\*\*(Skipped|Not Run)/ {
      name = $4
      if (name ~ /\.i686$/ || (preset == "win32" && name ~ /^wine\./)) total += $(NF - 1)
    }
    END { printf "%d", total + 0.5 }' "$out")))
  rm -f "$out"
  echo "== $preset: $((SECONDS - t0)) s"
done

for stub in build/win32/sfxstub.exe build/win64/sfxstub64.exe; do
  # The i686 stub's goal is 24 KiB; a figure, not a test.
  goal=""
  [[ $stub == */sfxstub.exe ]] && goal=" (goal 24576)"
  [[ -f $stub ]] && echo "stub size: $(basename "$stub") $(stat -c %s "$stub") bytes$goal"
done
echo "== i686 tier (tests *.i686 and win32's wine.*): $i686_seconds s of test time"
echo "== total $((SECONDS - start)) s"
stop_wine
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
