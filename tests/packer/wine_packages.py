#!/usr/bin/env python3
"""Packages made by sfxpack, run by Wine on a headless X server and driven
by the UI driver: each folder mode and the flags that matter extract exactly
the input tree (contents, folders, times); a package signed with osslsigncode
verifies and still extracts; a large icon and the local header signature in
the resources do not hide the archive; the archives of real writers that
stream (data descriptors: Go, jar, bsdtar, zip to a pipe, Python on an
unseekable file) appended to a configured stub list, verify (the stub's walk,
natively) and extract. ctest runs it on both stubs.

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
import re
import shlex
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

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


    def stub_part(self, destination, archive=None):
        """A configured stub (auto-start into `destination`) without its
        archive; its archive check made for `archive` when one is given, as
        a publisher who appends another archive has to."""
        package = self.pack("--auto-start", "--no-ask-folder", "--folder-mode", "fixed",
                            "--folder", h.win_path(destination), name="configured.exe")
        listing = subprocess.run([SFXPACK, "list", package], capture_output=True, text=True)
        start = int(re.search(r"archive at (\d+)", listing.stdout).group(1))
        with open(package, "rb") as f:
            data = f.read()
        stub = bytearray(data[:start])
        if archive is not None:
            at = stub.index(h.archive_check(data[start:]))
            stub[at:at + 8] = h.archive_check(archive)
        return bytes(stub)

    def streamed_archives(self):
        """{writer: archive bytes} of the payload, each written to a pipe."""
        names = ["readme.txt", "bin/data.bin", "bin/deeper/empty.txt", "docs/notes.txt"]
        work = os.path.join(self.folder, "writers")
        os.makedirs(work)
        out = {}

        def run(command, **kw):
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
            self.assertEqual(result.returncode, 0, result.stderr)
            return result.stdout

        go = os.path.join(work, "main.go")
        with open(go, "w") as f:
            f.write("""package main
import ("archive/zip"; "io"; "os")
func main() {
    w := zip.NewWriter(os.Stdout)
    for _, name := range os.Args[1:] {
        src, err := os.Open(name); if err != nil { panic(err) }
        dst, err := w.Create(name); if err != nil { panic(err) }
        if _, err := io.Copy(dst, src); err != nil { panic(err) }
        src.Close()
    }
    if err := w.Close(); err != nil { panic(err) }
}
""")
        env = dict(os.environ, GOCACHE=os.path.join(work, "gocache"), GOPATH=os.path.join(work, "gopath"),
                   GOFLAGS="-mod=mod", GO111MODULE="off")
        if shutil.which("go"):
            out["go"] = run(["go", "run", go] + names, cwd=self.payload, env=env)
        if shutil.which("jar"):
            jar = os.path.join(work, "out.jar")
            run(["jar", "cfM", jar, "-C", self.payload, "."])
            with open(jar, "rb") as f:
                out["jar"] = f.read()
        if shutil.which("bsdtar"):
            out["bsdtar"] = run(["bsdtar", "--format", "zip", "-cf", "-"] + names, cwd=self.payload)
        out["zip -"] = run(["zip", "-q", "-r", "-", "."], cwd=self.payload)
        out["python"] = run([sys.executable, "-c", "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "    for n in sys.argv[1:]: z.write(n)\n"] + names, cwd=self.payload)
        out["zip -r (seekable)"] = run(["sh", "-c", "zip -q -r " + shlex.quote(os.path.join(work, "plain.zip"))
                                        + " . && cat " + shlex.quote(os.path.join(work, "plain.zip"))],
                                       cwd=self.payload)
        return out

    def test_streamed_archives_of_real_writers_extract(self):
        archives = self.streamed_archives()
        for writer in ("go", "jar", "bsdtar"):
            self.assertIn(writer, archives, writer + " is not installed")
        want = {k: v for k, v in tree(self.payload).items() if v is not None}
        for number, (writer, archive) in enumerate(archives.items()):
            with self.subTest(writer=writer):
                destination = os.path.join(self.folder, "dest-%d" % number)
                streamed = any(archive[i + 6] & 8 for i in range(len(archive) - 8)
                               if archive[i:i + 4] == b"PK\x03\x04")
                self.assertEqual(streamed, writer != "zip -r (seekable)", writer)
                # A plain concatenation: the archive's offsets count from its own start.
                package = os.path.join(self.folder, "streamed.exe")
                with open(package, "wb") as f:
                    f.write(self.stub_part(destination, archive) + archive)
                listing = subprocess.run([SFXPACK, "list", package], capture_output=True, text=True)
                self.assertIn("local headers and central directory agree", listing.stdout, listing.stdout)
                verify = subprocess.run([SFXPACK, "verify", package], capture_output=True, text=True)
                self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
                lines = WINE.drive(package, ["expect-box", "answer OK", "wait-exit"])
                self.assertEqual(h.exit_code(lines), 0, lines)
                got = {k: v for k, v in tree(destination).items() if v is not None}
                self.assertEqual(got, want, writer)

    def test_large_icon_and_signature_bytes_in_the_resources(self):
        icon = os.path.join(self.folder, "large.ico")
        subprocess.run(["sh", "-c", "convert -size 256x256 xc: +noise Random -depth 8 n256.png && "
                        "convert -size 64x64 xc: +noise Random n64.png && convert -size 16x16 xc:red r16.png && "
                        "icotool -c -o large.ico r16.png n64.png --raw=n256.png"], cwd=self.folder, check=True)
        self.assertGreater(os.path.getsize(icon), 200000)
        destination = os.path.join(self.folder, "dest")
        package = self.pack("--auto-start", "--no-ask-folder", "--folder-mode", "fixed",
                            "--folder", h.win_path(destination), "--icon", icon,
                            "--identifier", "504B0304000000000000000000000000")
        with open(package, "rb") as f:
            data = f.read()
        self.assertNotEqual(data.find(b"PK\x03\x04"), data.rfind(b"PK\x03\x04"))
        lines = WINE.drive(package, ["expect-box", "answer OK", "wait-exit"])
        self.assertEqual(h.exit_code(lines), 0, lines)
        self.expect_tree(destination)


    def test_headers_past_2_gib_and_an_entry_past_4_gib(self):
        """Once, on the x86_64 stub: a program part of 2.5 GiB (a hole) puts
        every header past 2 GiB, and a ZIP64 entry unpacks to more than
        4 GiB of zeros, written to memory (/dev/shm) and removed: about
        15 seconds in the prefix the other tests share; the walk's native
        test of the same runs on every tier."""
        if h.pe_machine(STUB) != "x86_64":
            self.skipTest("run once, on the x86_64 stub")
        shm = "/dev/shm"
        if not os.path.isdir(shm) or shutil.disk_usage(shm).free < (6 << 30):
            self.skipTest("no 6 GiB free in /dev/shm for the unpacked entry")
        destination = os.path.join(shm, "sfx-zip64-" + str(os.getpid()))
        shutil.rmtree(destination, ignore_errors=True)
        self.addCleanup(shutil.rmtree, destination, True)
        stub = self.stub_part(destination)
        periods = ((1 << 32) + 4096) // (8 * 258) + 1
        zeros, unpacked, crc = h.deflated_zeros(periods)
        self.assertGreater(unpacked, 1 << 32)
        gap = 5 << 29  # 2.5 GiB of program part, a hole in the file
        base = len(stub) + gap
        text = b"written past 2 GiB"
        packed = zlib.compress(text)[2:-4]
        local, central = bytearray(), bytearray()
        def entry(name, crc32, csize, usize, data, zip64):
            offset = len(local)
            extra = struct.pack("<HHQQ", 1, 16, usize, csize) if zip64 else b""
            local.extend(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0x5A8F, crc32,
                                     0xFFFFFFFF if zip64 else csize, 0xFFFFFFFF if zip64 else usize,
                                     len(name), len(extra)) + name + extra + data)
            listed = struct.pack("<HHQ", 1, 8, usize) if zip64 else b""
            central.extend(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0, 0x5A8F, crc32, csize,
                                       0xFFFFFFFF if zip64 else usize, len(name), len(listed), 0, 0, 0, 0,
                                       offset) + name + listed)
        entry(b"after.txt", zlib.crc32(text), len(packed), len(text), packed, False)
        entry(b"zeros.bin", crc, len(zeros), unpacked, zeros, True)
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(central), len(local), 0)
        package = os.path.join(self.folder, "large.exe")
        # The same stub part, its archive check made for this archive.
        stub = self.stub_part(destination, bytes(local) + bytes(central) + end)
        with open(package, "wb") as f:
            f.write(stub)
            f.seek(gap, os.SEEK_CUR)
            f.write(bytes(local) + bytes(central) + end)
        self.assertGreater(base, 1 << 31)
        lines = WINE.drive(package, ["expect-box", "answer OK", "wait-exit"], timeout_ms=120000)
        self.assertEqual(h.exit_code(lines), 0, lines)
        self.assertEqual(h.boxes(lines)[0]["text"], "2 file(s) unzipped successfully.", lines)
        with open(os.path.join(destination, "after.txt"), "rb") as f:
            self.assertEqual(f.read(), text)
        self.assertEqual(os.path.getsize(os.path.join(destination, "zeros.bin")), unpacked)


if __name__ == "__main__":
    h.exit_if_cannot_run([SFXPACK, STUB, DRIVER, QUICK], "the packer's Wine tests on " + STUB)
    print(f"stub under test: {STUB} ({h.pe_machine(STUB)})", flush=True)
    unittest.main(verbosity=2)
