#!/usr/bin/env python3
"""Screenshots of the stub for the documentation: the main dialog, the
replace prompt and the progress bar mid-extraction, each cropped to its
window. Uses the end-to-end harness (same environment variables). The
README's come from the i686 stub, the product, under 32-bit Wine:

    SFX_STUB=build/win32/sfxstub.exe SFX_UIDRIVER=build/win64/tests/driver/uidriver.exe \
    SFXPACK=build/native/sfxpack SFX_E2E_WORK=build/screenshots python3 tests/e2e/screenshots.py docs
"""
import os
import random
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_harness as h  # noqa: E402


def crop_of(line):
    return h.rect(line.rsplit("rect=", 1)[1].split()[0])


def settled_screenshot(wine, path, crop):
    """The window once its painting has settled: two captures a second apart
    alike (an emulated i686 package paints its controls over a second or
    more). The driver's script leaves the window up for long enough."""
    last = None
    for _ in range(8):
        shot = wine.screenshot(crop=crop)
        if shot == last:
            break
        last = shot
        time.sleep(1.0)
    wine.screenshot(path, crop)


def main(output):
    h.exit_if_cannot_run([h.STUB, h.DRIVER, h.SFXPACK], "screenshots of " + (h.STUB or "no stub"))
    print(f"screenshots of {h.STUB} ({h.pe_machine(h.STUB)})", flush=True)
    os.makedirs(output, exist_ok=True)
    wine = h.Wine()
    wine.start()
    try:
        work = os.path.join(h.WORK, "screenshots")
        # The folder shown and used: C:\Brennor inside the prefix.
        folder = "C:\\Brennor"
        shutil.rmtree(os.path.join(wine.prefix, "drive_c", "Brennor"), ignore_errors=True)
        rng = random.Random(3)
        blob = rng.randbytes(1 << 20)
        entries = [h.Entry(f"setup-data-{i:02}.bin", blob[i:] + blob[:i], method=0) for i in range(50)]
        entries.append(h.Entry("readme.txt", b"read me\r\n"))
        # An icon (a white box on blue, 16 and 32 pixels) for the title bar.
        os.makedirs(work, exist_ok=True)
        images = []
        for size in (16, 32):
            image = os.path.join(work, f"icon{size}.png")
            edge = size // 4
            subprocess.run(["convert", "-size", f"{size}x{size}", "xc:#2060c0", "-fill", "white", "-draw",
                            f"rectangle {edge},{edge} {size - edge - 1},{size - edge - 1}", image], check=True)
            images.append(image)
        icon = os.path.join(work, "example.ico")
        subprocess.run(["icotool", "-c", "-o", icon] + images, check=True)
        package = wine.make_package(os.path.join(work, "pkg"), entries, strings={1: ""},
                                    options=["--icon", icon, "--caption", "Example Setup",
                                             "--description", "Unpacks Example 1.0."])

        def on_line(line):
            if line.startswith("dialog "):
                settled_screenshot(wine, os.path.join(output, "dialog.png"), crop_of(line))
            elif line == "extracting":
                time.sleep(1.0)
                wine.screenshot(os.path.join(output, "progress.png"), on_line.dialog)
            elif line.startswith("box ") and "exists. Replace?" in line:
                settled_screenshot(wine, os.path.join(output, "replace-prompt.png"), crop_of(line))
            if line.startswith("dialog "):
                on_line.dialog = crop_of(line)

        # First run: the dialog and the progress bar; second run: the prompt.
        lines = wine.drive(package, [f"set-folder {folder}", "expect-dialog", "sleep 10000", "click Extract",
                                     "say extracting", "expect-box", "answer OK", "wait-exit"],
                           on_line=on_line, timeout_ms=120000)
        print("\n".join(lines))
        lines = wine.drive(package, [f"set-folder {folder}", "click Extract",
                                     "expect-box", "sleep 10000", "answer Cancel", "wait-exit"], on_line=on_line)
        print("\n".join(lines))
    finally:
        wine.stop()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "docs")
