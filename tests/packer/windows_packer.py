#!/usr/bin/env python3
"""sfxpack.exe, the packer for Windows, under 64-bit Wine, held to the Linux
sfxpack: the same inputs and settings give the same package bytes, the same
refusals (exit code and cause), the same listing, and `verify` passes or
fails alike; packages made by sfxpack.exe extract with both stubs under
Wine; an sfxpack.exe with the stubs beside it needs no --stub.

Environment:
  SFXPACK        the native sfxpack program
  SFXPACK_EXE    sfxpack.exe (build/winpack)
  SFX_STUB64     build/win64's sfxstub64.exe
  SFX_STUB32     build/win32's sfxstub.exe (its extraction case is skipped,
                 saying why, when 32-bit Wine cannot run here)
  SFX_E2E_WORK   working folder
Exits with 77 (skipped), saying why, when a program is not built.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
os.environ.setdefault("SFX_E2E_WORK", os.path.abspath("windows-packer-work"))
import wine_harness as h  # noqa: E402

SFXPACK = os.environ.get("SFXPACK", "")
SFXPACK_EXE = os.environ.get("SFXPACK_EXE", "")
STUB64 = os.environ.get("SFX_STUB64", "")
STUB32 = os.environ.get("SFX_STUB32", "")
WINE = h.Wine()
EPOCH = "1600000000"  # 2020-09-13 12:26:40 UTC
VERIFY_FAILED = 3


def setUpModule():
    WINE.start()
    # The first program of a prefix starts Wine's own services, which would
    # inherit a test's output pipes and hold them open: start them here,
    # writing nowhere.
    subprocess.run([h.WINE, SFXPACK_EXE, "--version"], env=WINE.env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)


def tearDownModule():
    WINE.stop()


def write_files(root, files, when=1500000000):
    """files: {relative path: bytes, or None for an empty folder}."""
    for name, data in files.items():
        path = os.path.join(root, name)
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        os.utime(path, (when, when))


def tree(root):
    out = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        for d in dirs:
            out[os.path.normpath(os.path.join(rel, d))] = None
        for f in files:
            with open(os.path.join(folder, f), "rb") as handle:
                out[os.path.normpath(os.path.join(rel, f))] = handle.read()
    return out


def png_icon(size=16):
    """An .ico file holding one PNG image of size x size pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes((200, 40, 40, 255)) * size for _ in range(size))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(png), 22) + png


TEXT = b"The quick brown fox jumps over the lazy dog.\r\n" * 3000
MIXED = bytes((i * 7919 + (i >> 7)) % 251 for i in range(150000))
# Names in code page 1252 (the default), a long one, and a deep folder whose
# source path is longer than Windows' MAX_PATH (the \\?\ form).
DEEP = "/".join(["verzeichnis-mit-langem-namen-%02d" % i for i in range(6)])
TREE = {
    "readme.txt": TEXT,
    "Größe ändern/Übersicht.txt": b"\xfc" * 3000,
    "bin/data.bin": MIXED,
    "bin/empty.txt": b"",
    "empty folder": None,
    "x" * 120 + ".txt": b"long name",
    DEEP + "/tief.txt": TEXT[:5000],
}


class Packers(unittest.TestCase):
    """Both packers run on one case folder; paths are given to each in its
    own form (Windows sees the Linux root as Z:)."""

    def setUp(self):
        self.folder = os.path.join(h.WORK, "cases", self.id().rsplit(".", 1)[1])
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)

    def linux(self, args, env=None):
        run_env = dict(os.environ, TZ="UTC", SOURCE_DATE_EPOCH=EPOCH, **(env or {}))
        return subprocess.run([SFXPACK] + args, env=run_env, cwd=self.folder, capture_output=True, timeout=300)

    def windows(self, args, env=None, program=None):
        run_env = dict(WINE.env, SOURCE_DATE_EPOCH=EPOCH, **(env or {}))
        return subprocess.run([h.WINE, program or SFXPACK_EXE] + args, env=run_env, cwd=self.folder,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    def both(self, make_args, env=None):
        """Runs make_args(path) for each packer, path() turning a Linux
        path into the packer's own; returns (linux result, windows result)."""
        return (self.linux(make_args(lambda p: p), env),
                self.windows(make_args(h.win_path), env))

    def pack_both(self, inputs, options=(), stub=None):
        """Packs with each packer into linux/NAME.exe and windows/NAME.exe
        (the same file name: it is the default caption); returns the paths."""
        stub = stub or STUB64
        outputs = []
        for side, path, run in (("linux", lambda p: p, self.linux), ("windows", h.win_path, self.windows)):
            out = os.path.join(self.folder, side, "Setup Ärger.exe")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            args = ["--stub", path(stub), "-o", path(out), "--quiet"] + [path(i) for i in inputs]
            args += [path(o) if isinstance(o, Path) else o for o in options]
            result = run(args)
            self.assertEqual(result.returncode, 0, (side, result.stderr.decode(errors="replace")))
            outputs.append(out)
        return outputs

    def assertSameBytes(self, a, b):
        with open(a, "rb") as f:
            left = f.read()
        with open(b, "rb") as f:
            right = f.read()
        if left != right:
            first = next(i for i in range(min(len(left), len(right))) if left[i] != right[i]) \
                if any(x != y for x, y in zip(left, right)) else min(len(left), len(right))
            self.fail(f"{a} and {b} differ: {len(left)} and {len(right)} bytes, first difference at {first}")


class Path(str):
    """An option value that is a path (each packer gets its own form)."""


class SameBytes(Packers):
    """The same input and settings give the same package on both systems."""

    def test_settings_table(self):
        cases = {
            "defaults": [],
            "level 1 and 12": ["--level", "1"],
            "best": ["--best"],
            "texts, flags and folder mode": ["--caption", "Beispiel – Installation", "--description", "Entpackt.",
                                             "--auto-start", "--no-ask-folder", "--folder-mode", "unique-temp",
                                             "--delete-temp", "--run", "setup.exe /quiet"],
            "exclude": ["--exclude", "*.bin", "--exclude", "empty folder"],
            "one worker": ["--jobs", "1"],
        }
        payload = os.path.join(self.folder, "payload")
        write_files(payload, TREE)
        for name, options in cases.items():
            with self.subTest(name):
                a, b = self.pack_both([payload], options)
                self.assertSameBytes(a, b)

    def test_package_file_icon_and_version(self):
        payload = os.path.join(self.folder, "payload")
        write_files(payload, {"a.txt": TEXT, "sub/b.txt": b"b" * 999})
        with open(os.path.join(self.folder, "app.ico"), "wb") as f:
            f.write(png_icon())
        # Relative paths in the package file are read from its own folder.
        with open(os.path.join(self.folder, "package.toml"), "w", encoding="utf-8") as f:
            f.write('inputs = ["payload"]\ncaption = "Über-Installer"\nicon = "app.ico"\n'
                    '[version]\nfile-version = "1.2.3"\ncompany = "Beispiel GmbH"\n')
        a, b = self.pack_both([], ["--config", Path(os.path.join(self.folder, "package.toml"))])
        self.assertSameBytes(a, b)
        with open(b, "rb") as f:
            data = f.read()
        self.assertIn("Beispiel GmbH".encode("utf-16-le"), data)

    def test_code_page_932(self):
        payload = os.path.join(self.folder, "payload")
        write_files(payload, {"日本語/ファイル.txt": TEXT[:7000], "表.txt": b"0x5C as a second byte"})
        a, b = self.pack_both([payload], ["--codepage", "932"])
        self.assertSameBytes(a, b)
        with open(b, "rb") as f:
            self.assertIn("表".encode("cp932"), f.read())

    def test_times_after_the_epoch_are_clamped(self):
        # Files touched after SOURCE_DATE_EPOCH: the package is the one made
        # before they were touched.
        payload = os.path.join(self.folder, "payload")
        write_files(payload, {"a.txt": TEXT}, when=1700000000)
        # The same file name (it is the default caption) in two folders.
        first = os.path.join(self.folder, "first", "p.exe")
        second = os.path.join(self.folder, "second", "p.exe")
        os.makedirs(os.path.dirname(first))
        os.makedirs(os.path.dirname(second))
        self.assertEqual(self.windows(["--stub", h.win_path(STUB64), "-q", "-o", h.win_path(first),
                                       h.win_path(payload)]).returncode, 0)
        write_files(payload, {"a.txt": TEXT}, when=1800000000)
        self.assertEqual(self.windows(["--stub", h.win_path(STUB64), "-q", "-o", h.win_path(second),
                                       h.win_path(payload)]).returncode, 0)
        self.assertSameBytes(first, second)

    def test_stubs_found_beside_the_program(self):
        bindir = os.path.join(self.folder, "bin")
        os.makedirs(bindir)
        for program in (SFXPACK_EXE, STUB64, STUB32):
            if program and os.path.exists(program):
                shutil.copy(program, bindir)
        payload = os.path.join(self.folder, "payload")
        write_files(payload, {"a.txt": TEXT})
        beside = os.path.join(self.folder, "beside", "p.exe")
        given = os.path.join(self.folder, "given", "p.exe")
        os.makedirs(os.path.dirname(beside))
        os.makedirs(os.path.dirname(given))
        r = self.windows(["-q", "--arch", "64", "-o", h.win_path(beside), h.win_path(payload)],
                         program=os.path.join(bindir, "sfxpack.exe"))
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.windows(["-q", "--stub", h.win_path(STUB64), "-o", h.win_path(given), h.win_path(payload)])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertSameBytes(beside, given)


class Refusals(Packers):
    """Each refusal: the same exit code on both systems, the cause in the
    Windows message, and no package (nor a temporary file) left behind."""

    def test_refusal_table(self):
        payload = os.path.join(self.folder, "payload")
        write_files(payload, {"a.txt": b"a"})
        os.makedirs(os.path.join(self.folder, "a folder.exe"))
        write_files(os.path.join(self.folder, "devices"), {"sub/aux.txt": b"x"})
        write_files(os.path.join(self.folder, "cases"), {"Readme.txt": b"1", "README.TXT": b"2"})
        write_files(os.path.join(self.folder, "greek"), {"αβγ.txt": b"x"})
        with open(os.path.join(self.folder, "bad.ico"), "wb") as f:
            f.write(b"not an icon at all")
        out = os.path.join(self.folder, "out", "p.exe")
        os.makedirs(os.path.dirname(out))
        cases = [
            # name, arguments (p turns a path into the packer's form), exit code, cause
            ("missing input", lambda p: [p(os.path.join(self.folder, "nothing-here")), "-o", p(out)], 2, "cannot read"),
            ("output is a folder", lambda p: [p(payload), "-o", p(os.path.join(self.folder, "a folder.exe"))], 2,
             "is a folder"),
            ("output inside the input", lambda p: [p(payload), "-o", p(os.path.join(payload, "p.exe"))], 2,
             "lies inside the input folder"),
            ("device name", lambda p: [p(os.path.join(self.folder, "devices")), "-o", p(out)], 2,
             "reserved device name"),
            ("names that differ in case", lambda p: [p(os.path.join(self.folder, "cases")), "-o", p(out)], 2,
             "ignores case"),
            ("a name the code page cannot hold", lambda p: [p(os.path.join(self.folder, "greek")), "-o", p(out)], 2,
             "code page 1252"),
            ("unknown code page", lambda p: [p(payload), "-o", p(out), "--codepage", "12345"], 2, "12345"),
            ("bad icon", lambda p: [p(payload), "-o", p(out), "--icon", p(os.path.join(self.folder, "bad.ico"))], 2,
             "icon"),
            ("missing stub", lambda p: [p(payload), "-o", p(out), "--stub", p(os.path.join(self.folder, "no.exe"))],
             2, "does not exist"),
            ("bad version number", lambda p: [p(payload), "-o", p(out), "--version", "file-version=1.x"], 2,
             "file-version"),
        ]
        for name, make_args, code, cause in cases:
            with self.subTest(name):
                def args(p, make_args=make_args):
                    a = make_args(p)
                    return a if "--stub" in a else a + ["--stub", p(STUB64)]
                lin, win = self.both(args)
                message = win.stderr.decode("utf-8", errors="replace")
                self.assertEqual(lin.returncode, code, lin.stderr)
                self.assertEqual(win.returncode, code, message)
                causes = cause if isinstance(cause, tuple) else (cause,)
                self.assertTrue(any(c in message for c in causes), (causes, message))
                self.assertEqual(os.listdir(os.path.dirname(out)), [])

    def test_usage_errors_before_any_input(self):
        lin, win = self.both(lambda p: ["--no-such-option", "-o", "x.exe", "in"])
        self.assertEqual(lin.returncode, win.returncode)
        self.assertNotEqual(win.returncode, 0)
        self.assertIn("--no-such-option", win.stderr.decode(errors="replace"))


class ListAndVerify(Packers):
    """`list` and `verify` of sfxpack.exe say what the Linux build says."""

    def test_list_and_verify_a_package(self):
        payload = os.path.join(self.folder, "payload")
        write_files(payload, TREE)
        _, package = self.pack_both([payload])
        lin, win = self.both(lambda p: ["list", p(package)])
        self.assertEqual(win.returncode, 0, win.stderr)
        # The listing names the package by the path it was given.
        strip = lambda text: text.decode("utf-8").replace(h.win_path(package), "P").replace(package, "P")
        self.assertEqual(strip(win.stdout).replace("\r\n", "\n"), strip(lin.stdout))
        self.assertIn("Übersicht.txt", strip(win.stdout))
        lin, win = self.both(lambda p: ["verify", p(package)])
        self.assertEqual((lin.returncode, win.returncode), (0, 0), win.stdout)
        files = sum(1 for data in TREE.values() if data is not None)
        self.assertIn(f"verified: {files} file(s)", win.stdout.decode("utf-8"))
        self.assertEqual(win.stdout.replace(b"\r\n", b"\n"), lin.stdout)

    def test_verify_finds_damage(self):
        payload = os.path.join(self.folder, "payload")
        write_files(payload, {"text.txt": TEXT, "stored.bin": bytes(range(256)) * 4})
        _, package = self.pack_both([payload])
        with open(package, "rb") as f:
            data = bytearray(f.read())
        # The first occurrence of each name is its local header's (entries
        # in byte order of their names: stored.bin, then text.txt).
        cases = {}
        for name, at in (("a deflated entry", data.index(b"text.txt") + len("text.txt") + 200),
                         ("a stored entry", data.index(b"stored.bin") + len("stored.bin") + 100)):
            damaged = bytearray(data)
            damaged[at] ^= 0x55
            path = os.path.join(self.folder, name.replace(" ", "-") + ".exe")
            with open(path, "wb") as f:
                f.write(damaged)
            cases[name] = path
        for name, path in cases.items():
            with self.subTest(name):
                lin, win = self.both(lambda p: ["verify", p(path)])
                self.assertEqual(lin.returncode, VERIFY_FAILED, lin.stdout)
                self.assertEqual(win.returncode, VERIFY_FAILED, win.stdout)
                self.assertIn("verification FAILED", win.stdout.decode("utf-8"))

    def test_not_a_package(self):
        plain = os.path.join(self.folder, "plain.txt")
        with open(plain, "wb") as f:
            f.write(TEXT)
        lin, win = self.both(lambda p: ["list", p(plain)])
        self.assertEqual(win.returncode, lin.returncode)
        self.assertNotEqual(win.returncode, 0)
        self.assertIn("is not a package", win.stderr.decode("utf-8"))


class Extracts(Packers):
    """Packages made by sfxpack.exe unpack with each stub under Wine."""

    def extract(self, stub):
        payload = os.path.join(self.folder, "payload")
        write_files(payload, TREE)
        package = os.path.join(self.folder, "setup.exe")
        r = self.windows(["--stub", h.win_path(stub), "-q", "-o", h.win_path(package), h.win_path(payload)])
        self.assertEqual(r.returncode, 0, r.stderr)
        # A short destination: the deep tree's paths stay within MAX_PATH,
        # which the stub's file calls keep to.
        destination = tempfile.mkdtemp(prefix="sfx", dir="/tmp")
        self.addCleanup(shutil.rmtree, destination, True)
        run = subprocess.run([h.WINE, package, "/S", "/D=" + h.win_path(destination)], env=WINE.env,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(destination), tree(payload))

    def test_x86_64_stub(self):
        self.extract(STUB64)

    def test_i686_stub(self):
        status = subprocess.run(["bash", h.WINE32_STATUS], stdout=subprocess.PIPE, text=True)
        if not STUB32 or not os.path.exists(STUB32) or status.returncode != 0:
            self.skipTest("the i686 stub cannot run here: " + (status.stdout.strip() or "not built"))
        self.extract(STUB32)


if __name__ == "__main__":
    h.exit_if_cannot_run([SFXPACK, SFXPACK_EXE, STUB64], "sfxpack.exe under Wine")
    unittest.main(verbosity=2)
