#!/usr/bin/env python3
"""Packages made by sfxpack, run by Wine on a headless X server and driven
by the UI driver: each folder mode and the flags that matter extract exactly
the input tree (contents, folders, times); a package signed with osslsigncode
verifies and still extracts. ctest runs it on both stubs.

Environment:
  SFXPACK        the native sfxpack program
  SFX_WIN64_DIR  a win64 build folder holding tests/driver/uidriver.exe
                 and quick.exe (64-bit; they run i686 packages too)
  SFX_STUB       the stub under test (default: sfxstub64.exe of SFX_WIN64_DIR)
  SFX_E2E_WORK   working folder (default: wine-packages-work here)
Exits with 77 (skipped), saying why, when a Windows program is not built or
the stub is i686 and 32-bit Wine cannot run here.
"""
import calendar
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WIN64 = os.environ.get("SFX_WIN64_DIR", os.path.join(HERE, "..", "..", "build", "win64"))
SFXPACK = os.environ.get("SFXPACK", "")
STUB = os.environ.get("SFX_STUB") or os.path.join(WIN64, "sfxstub64.exe")
DRIVER = os.path.join(WIN64, "tests", "driver", "uidriver.exe")
QUICK = os.path.join(WIN64, "tests", "driver", "quick.exe")
os.environ.setdefault("SFX_E2E_WORK", os.path.abspath("wine-packages-work"))
os.environ["SFX_STUB"] = STUB
os.environ["SFX_UIDRIVER"] = DRIVER

sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import wine_harness as h  # noqa: E402

WINE = h.Wine()
WHEN = calendar.timegm((2021, 6, 15, 10, 20, 30))  # an even second: DOS times keep it exactly


def setUpModule():
    WINE.start()


def tearDownModule():
    WINE.stop()


def tree(root):
    """{relative path: bytes, or None for a folder} below root."""
    out = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        for d in dirs:
            out[os.path.normpath(os.path.join(rel, d))] = None
        for f in files:
            with open(os.path.join(folder, f), "rb") as handle:
                out[os.path.normpath(os.path.join(rel, f))] = handle.read()
    return out


class SfxpackPackageTest(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.join(h.WORK, "packer-cases", self.id().split(".", 1)[1])
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.payload = os.path.join(self.folder, "payload")
        self.make_payload()

    def make_payload(self):
        files = {
            "readme.txt": b"hello\r\n" * 200,
            "bin/data.bin": bytes((i * 7919) % 256 for i in range(40000)),
            "bin/deeper/empty.txt": b"",
            "docs/notes.txt": b"notes " * 5000,
        }
        for name, data in files.items():
            path = os.path.join(self.payload, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
            os.utime(path, (WHEN, WHEN + 2 * len(name)))
        os.makedirs(os.path.join(self.payload, "empty-folder"))

    def pack(self, *options, name="package.exe", payload=None):
        package = os.path.join(self.folder, name)
        result = subprocess.run([SFXPACK, "--stub", STUB, payload or self.payload, "-o", package, "-q",
                                 "--greeting", ""] + list(options),
                                env=dict(os.environ, TZ="UTC"), capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return package

    def expect_tree(self, destination, extra=()):
        """The destination holds exactly the payload (plus `extra`), with its times."""
        got = tree(destination)
        for name in extra:
            got.pop(name, None)
        want = tree(self.payload)
        self.assertEqual(sorted(got), sorted(want))
        for name, data in want.items():
            self.assertEqual(got[name], data, name)
            if data is not None:
                source = int(os.stat(os.path.join(self.payload, name)).st_mtime)
                source -= source % 2  # DOS times count in 2-second steps
                self.assertEqual(int(os.stat(os.path.join(destination, name)).st_mtime), source, name)

    def test_fixed_folder_extracts_the_exact_tree(self):
        destination = os.path.join(self.folder, "dest")
        package = self.pack("--auto-start", "--no-ask-folder", "--folder-mode", "fixed",
                            "--folder", h.win_path(destination), "--caption", "Fixed")
        lines = WINE.drive(package, ["expect-box", "answer OK", "wait-exit"])
        boxes = h.boxes(lines)
        self.assertEqual(boxes[0]["caption"], "Fixed", lines)
        self.assertEqual(boxes[0]["text"], "4 file(s) unzipped successfully.", lines)
        self.assertEqual(h.exit_code(lines), 0, lines)
        self.expect_tree(destination)

    def test_unique_temp_runs_the_command_and_removes_the_folder(self):
        shutil.copy(QUICK, os.path.join(self.payload, "quick.exe"))
        marker = os.path.join(self.folder, "marker.txt")
        package = self.pack("--auto-start", "--no-ask-folder", "--folder-mode", "unique-temp", "--delete-temp",
                            "--run", "quick.exe " + h.win_path(marker))
        lines = WINE.drive(package, ["expect-box", "answer OK", "wait-exit"])
        self.assertEqual(h.exit_code(lines), 0, lines)
        with open(marker) as f:
            ran_in = f.read()
        self.assertRegex(ran_in, r"\\PH\d{5}$")
        # Everything in it is removed, and the folder itself (the stub leaves
        # it before the removal), so its number is free for the next run.
        unique = h.linux_path(ran_in, WINE.prefix)
        self.assertFalse(os.path.exists(unique), sorted(os.listdir(unique)) if os.path.isdir(unique) else unique)

    def test_unique_temp_without_delete_keeps_the_exact_tree(self):
        shutil.copy(QUICK, os.path.join(self.payload, "quick.exe"))
        marker = os.path.join(self.folder, "marker.txt")
        package = self.pack("--auto-start", "--no-ask-folder", "--folder-mode", "unique-temp",
                            "--run", "quick.exe " + h.win_path(marker))
        lines = WINE.drive(package, ["expect-box", "answer OK", "wait-exit"])
        self.assertEqual(h.exit_code(lines), 0, lines)
        with open(marker) as f:
            self.expect_tree(h.linux_path(f.read(), WINE.prefix))

    def test_temp_folder_mode(self):
        shutil.copy(QUICK, os.path.join(self.payload, "quick.exe"))
        marker = os.path.join(self.folder, "marker.txt")
        package = self.pack("--auto-start", "--no-ask-folder", "--folder-mode", "temp", "--overwrite",
                            "--run", "quick.exe " + h.win_path(marker))
        lines = WINE.drive(package, ["expect-box", "answer OK", "wait-exit"])
        self.assertEqual(h.exit_code(lines), 0, lines)
        with open(marker) as f:
            temp = h.linux_path(f.read().rstrip("\\"), WINE.prefix)
        self.assertTrue(temp.rstrip("/").lower().endswith("temp"), temp)
        # The temporary folder holds other things too: every payload item must be there.
        got, want = tree(temp), tree(self.payload)
        for name, data in want.items():
            self.assertEqual(got.get(name, "missing"), data, name)

    def test_program_folder_with_the_folder_box(self):
        # ask-folder (the default): the box shows the program's folder, and
        # auto-start presses Extract with it.
        package = self.pack("--auto-start", "--folder-mode", "program", name="setup.exe")
        lines = WINE.drive(package, ["expect-box", "answer OK", "wait-exit"])
        self.assertEqual(h.exit_code(lines), 0, lines)
        self.expect_tree(self.folder, extra=("setup.exe", "payload", "script.txt") +
                         tuple(k for k in tree(self.folder) if k.startswith("payload")))

    def test_overwrite_flag_decides_about_existing_files(self):
        destination = os.path.join(self.folder, "dest")
        os.makedirs(destination)
        existing = os.path.join(destination, "readme.txt")
        for overwrite, expect_prompt in (("--no-overwrite", True), ("--overwrite", False)):
            with open(existing, "wb") as out:
                out.write(b"old")
            package = self.pack("--auto-start", "--no-ask-folder", "--folder-mode", "fixed",
                                "--folder", h.win_path(destination), overwrite)
            script = (["expect-box", "answer No"] if expect_prompt else []) + ["expect-box", "answer OK",
                                                                             "wait-exit"]
            lines = WINE.drive(package, script)
            boxes = h.boxes(lines)
            if expect_prompt:
                self.assertEqual(boxes[0]["text"], "readme.txt exists. Replace?", lines)
                with open(existing, "rb") as f:
                    self.assertEqual(f.read(), b"old")
            else:
                self.assertEqual(len(boxes), 1, lines)
                self.expect_tree(destination)

    def test_texts_and_translated_messages(self):
        destination = os.path.join(self.folder, "dest")
        package = self.pack("--auto-start", "--no-ask-folder", "--folder-mode", "fixed",
                            "--folder", h.win_path(destination), "--caption", "Installateur",
                            "--greeting", "Willkommen!", "--message", "11=%1 Datei(en) entpackt.")
        lines = WINE.drive(package, ["expect-box", "answer OK", "expect-box", "answer OK", "wait-exit"])
        boxes = h.boxes(lines)
        self.assertEqual([b["text"] for b in boxes], ["Willkommen!", "4 Datei(en) entpackt."], lines)
        self.assertTrue(all(b["caption"] == "Installateur" for b in boxes), lines)

    def test_signed_package_verifies_and_still_extracts(self):
        destination = os.path.join(self.folder, "dest")
        package = self.pack("--auto-start", "--no-ask-folder", "--folder-mode", "fixed",
                            "--folder", h.win_path(destination))
        key, cert = os.path.join(self.folder, "key.pem"), os.path.join(self.folder, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=sfxpack test"], check=True, capture_output=True)
        signed = os.path.join(self.folder, "signed.exe")
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "sfxpack test", "-in", package,
                        "-out", signed], check=True, capture_output=True)
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                                capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertIn("Signature verification: ok", verify.stdout)
        ours = subprocess.run([SFXPACK, "verify", signed], capture_output=True, text=True)
        self.assertEqual(ours.returncode, 0, ours.stdout)
        lines = WINE.drive(signed, ["expect-box", "answer OK", "wait-exit"])
        self.assertEqual(h.exit_code(lines), 0, lines)
        self.expect_tree(destination)


if __name__ == "__main__":
    h.exit_if_cannot_run([SFXPACK, STUB, DRIVER, QUICK], "the packer's Wine tests on " + STUB)
    print(f"stub under test: {STUB} ({h.pe_machine(STUB)})", flush=True)
    unittest.main(verbosity=2)
