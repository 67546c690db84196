#!/bin/sh
# Builds the packer and the 32-bit stub (the product), makes a real package
# from examples/payload plus the example program, and runs it under Wine on a
# headless X server: auto-start into a unique temporary folder, the program
# runs there and writes a report, the folder is removed. Prints what happened.
#
#   examples/run_demo.sh            (from the repository's top folder)
#
# The package is i686 throughout: sfxstub.exe and an i686 example program.
# It runs under 32-bit Wine, which on this kind of machine runs through
# QEMU's user-mode emulator (scripts/install-deps.sh sets that up), started
# by the 64-bit UI driver in a 64-bit prefix. Where 32-bit Wine cannot run,
# the script says why and runs the same package made on the 64-bit stub.
# NATIVE_BUILD, WIN32_BUILD, WIN64_BUILD and DEMO_DIR choose other folders.
#
# Installs what scripts/packages.txt lists and is missing first. Works in build/demo/.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${JOBS:-2}
bash scripts/install-deps.sh
native=${NATIVE_BUILD:-build/native}
win64=${WIN64_BUILD:-build/win64}
win32=${WIN32_BUILD:-build/win32}
demo=${DEMO_DIR:-$top/build/demo}

echo "== building the packer (native), the 32-bit stub and the example program (win32), the UI driver (win64)"
cmake --preset native -B "$native" >/dev/null
cmake --build "$native" -j"$jobs" --target sfxpack
cmake --preset win32 -B "$win32" >/dev/null
cmake --build "$win32" -j"$jobs" --target sfxstub setup_demo
cmake --preset win64 -B "$win64" >/dev/null
cmake --build "$win64" -j"$jobs" --target uidriver

if wine32=$(bash scripts/wine32-status.sh); then
  stub=$win32/sfxstub.exe program=$win32/setup_demo.exe what="the i686 stub (sfxstub.exe, the product) under 32-bit Wine"
  how="   ($wine32)"
else
  echo "!! the i686 package cannot run here: $wine32"
  echo "!! running the same package made on the x86_64 stub (sfxstub64.exe) instead"
  cmake --build "$win64" -j"$jobs" --target sfxstub64 setup_demo
  stub=$win64/sfxstub64.exe program=$win64/setup_demo.exe what="the x86_64 stub (sfxstub64.exe) under 64-bit Wine"
  how="   (NOT the product: 32-bit Wine cannot run here)"
fi

rm -rf "$demo/payload" "$demo/report.txt" "$demo/demo.exe" "$demo/demo32.exe"
mkdir -p "$demo/payload"
cp -R examples/payload/. "$demo/payload/"
cp "$program" "$demo/payload/"

echo "== packing on $stub"
"$native/sfxpack" --stub "$stub" "$demo/payload" -o "$demo/demo.exe" \
  --caption "sfxpack demo" --description "Unpacks the example and runs setup_demo.exe." \
  --link "https://example.invalid/sfxpack" --greeting "" \
  --auto-start --no-ask-folder --folder-mode unique-temp --delete-temp --run setup_demo.exe
"$native/sfxpack" list "$demo/demo.exe"
"$native/sfxpack" verify "$demo/demo.exe"

echo "== running demo.exe, made on $what (headless)"
echo "$how"
export WINEPREFIX="$demo/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
# Wine's Z: drive is the Linux root (printf, since sh's echo eats backslashes).
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
SFX_DEMO_REPORT=$(winpath "$demo/report.txt")
export SFX_DEMO_REPORT
if [ ! -d "$WINEPREFIX" ]; then
  xvfb-run -a /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  # No window manager here: let Wine place windows itself.
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
fi
# The UI driver (64-bit) starts the package, prints each window it sees, and
# presses OK in the summary box ("N file(s) unzipped successfully.").
xvfb-run -a /usr/lib/wine/wine64 "$win64/tests/driver/uidriver.exe" --timeout 60000 \
  "$(winpath "$demo/demo.exe")" expect-box "answer OK" wait-exit
/usr/lib/wine/wineserver -k 2>/dev/null || true

echo "== what the program reported"
cat "$demo/report.txt"
