#!/usr/bin/env python3
"""End-to-end tests: real packages (made by sfxpack: stub, resources,
appended ZIP) run by Wine on a headless X server and driven by our UI driver.
Each test checks the driver's transcript, the files on disk and the exit
code. The stub under test is SFX_STUB: ctest runs the suite once on the i686
stub and once on the x86_64 one."""
import calendar
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_harness as h  # noqa: E402

CAPTION = "Brennor Installer"
GREETING = "This is text that greets the user when the self extractor starts up."
WINE = h.Wine()


def setUpModule():
    WINE.start()


def tearDownModule():
    WINE.stop()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def unique_folder(tmp):
    """The one PHnnnnn folder a run made in `tmp` (its number is drawn at
    random), or a path that does not exist when there is none."""
    import re
    made = [name for name in os.listdir(tmp) if re.fullmatch(r"PH\d{5}", name)]
    assert len(made) <= 1, made
    return os.path.join(tmp, made[0] if made else "no-unique-folder")


class PackageTest(unittest.TestCase):
    """A fresh folder per test; helpers to build and run its package."""

    def setUp(self):
        self.folder = os.path.join(h.WORK, "cases", self.id().split(".", 1)[1])
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.out = os.path.join(self.folder, "out")

    def package(self, entries, config=None, strings=None, options=(), archive=None):
        self.packages = getattr(self, "packages", 0) + 1
        return WINE.make_package(os.path.join(self.folder, f"pkg{self.packages}"), entries, config, strings, options,
                                 archive)

    def drive(self, package, script, **kwargs):
        lines = WINE.drive(package, script, **kwargs)
        self.transcript = lines
        return lines

    def assertBox(self, box, text, icon, buttons="OK"):
        self.assertEqual((box["caption"], box["text"], box["buttons"], box["icon"]), (CAPTION, text, buttons, icon),
                         "\n".join(self.transcript))

    # A package without its greeting, which extracts into `folder` at once.
    def quiet(self, entries, flags=0, mode=h.FOLDER_FIXED, folder=None, command="", wait="", strings=None,
              archive=None):
        config = h.config_record(flags | h.CFG_AUTO_START, mode, folder or "", command, wait)
        return self.package(entries, config, {1: "", **(strings or {})}, archive=archive)


TWO_FILES = [h.Entry("a.txt", b"hello\r\n", when=(2019, 3, 4, 5, 6, 8)),
             h.Entry("sub/", b"", method=0),
             h.Entry("sub/b.bin", bytes(range(256)) * 300, when=(2001, 12, 31, 23, 58, 58))]


class DefaultResources(PackageTest):
    def test_greeting_folder_box_and_extraction_with_archive_times(self):
        package = self.package(TWO_FILES)
        lines = self.drive(package, ["expect-box", "answer OK", "expect-dialog", f"set-folder {h.win_path(self.out)}",
                                     "click Extract", "expect-box", "answer OK", "wait-exit"])
        first, summary = h.boxes(lines)
        self.assertBox(first, GREETING, "none")
        dialog = [h.DIALOG.match(line).groupdict() for line in lines if h.DIALOG.match(line)][0]
        self.assertEqual(dialog["caption"], CAPTION)
        self.assertEqual(dialog["folder"], h.win_path(os.path.dirname(package)))
        self.assertEqual(dialog["overwrite"], "0")
        self.assertBox(summary, "2 file(s) unzipped successfully.", "warning")
        self.assertEqual(h.exit_code(lines), 0)
        self.assertEqual(read(os.path.join(self.out, "a.txt")), b"hello\r\n")
        self.assertEqual(read(os.path.join(self.out, "sub", "b.bin")), bytes(range(256)) * 300)
        for name, when in (("a.txt", (2019, 3, 4, 5, 6, 8)), ("sub/b.bin", (2001, 12, 31, 23, 58, 58))):
            self.assertEqual(int(os.stat(os.path.join(self.out, name)).st_mtime), calendar.timegm(when), name)

    def test_default_folder_is_the_package_folder(self):
        package = self.package([h.Entry("c.txt", b"c")])
        lines = self.drive(package, ["expect-box", "answer OK", "click Extract", "expect-box", "answer OK",
                                     "wait-exit"])
        self.assertBox(h.boxes(lines)[1], "1 file(s) unzipped successfully.", "warning")
        self.assertEqual(read(os.path.join(os.path.dirname(package), "c.txt")), b"c")


class DecodedContent(PackageTest):
    """Every kind of data comes out byte for byte, with the progress bar
    repainting after each flush of the output window."""

    def test_binaries_text_and_random_data_at_every_level(self):
        import random
        rng = random.Random(11)
        sources = {name: read(path) for name, path in (("stub.exe", h.STUB), ("quick.exe", h.QUICK),
                                                        ("holdfile.exe", h.HOLDFILE), ("uidriver.exe", h.DRIVER))}
        sources["text.txt"] = read(__file__) * 20
        sources["random.bin"] = bytes(rng.getrandbits(8) for _ in range(150000))
        sources["zeros.bin"] = bytes(300000)
        entries = []
        for level in (1, 6, 9):
            for name, data in sources.items():
                entries.append(h.Entry(f"l{level}/{name}", data, level=level))
        entries.append(h.Entry("stored/quick.exe", sources["quick.exe"], method=0))
        package = self.quiet(entries, folder=h.win_path(self.out))
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"], timeout_ms=60000)
        (summary,) = h.boxes(lines)
        self.assertBox(summary, f"{len(entries)} file(s) unzipped successfully.", "warning")
        for entry in entries:
            with self.subTest(entry.name):
                self.assertEqual(read(os.path.join(self.out, *entry.name.split("/"))), entry.data)


class DialogInitialisation(PackageTest):
    def test_folder_box_by_folder_mode_and_overwrite_tick(self):
        tmp = os.path.join(self.folder, "tmp")
        os.makedirs(tmp)
        env = {"TMP": h.win_path(tmp), "TEMP": h.win_path(tmp)}
        # A temporary path too long for MAX_PATH leaves the box empty.
        too_long = {"TMP": "C:\\" + "t" * 280, "TEMP": "C:\\" + "t" * 280}
        cases = [(h.FOLDER_TEMP, 0, h.win_path(tmp) + "\\", env), (h.FOLDER_TEMP, 0, "", too_long),
                 (h.FOLDER_PROGRAM, 0, None, env), (h.FOLDER_UNIQUE_TEMP, h.CFG_OVERWRITE, "", env),
                 (h.FOLDER_FIXED, h.CFG_OVERWRITE, "D:\\Fixed\\Place", env), (7, 0, "", env), (-1, 0, "", env)]
        for mode, flags, expected, environment in cases:
            with self.subTest(mode=mode, flags=flags, tmp=environment["TMP"][:12]):
                config = h.config_record(h.CFG_ASK_FOLDER | flags, mode, folder="D:\\Fixed\\Place")
                package = self.package([h.Entry("x.txt", b"x")], config, {1: ""})
                lines = self.drive(package, ["expect-dialog", "click Cancel", "wait-exit"], env=environment)
                dialog = h.DIALOG.match([line for line in lines if line.startswith("dialog ")][0])
                if expected is None:
                    expected = h.win_path(os.path.dirname(package))
                self.assertEqual(dialog["folder"], expected)
                self.assertEqual(dialog["overwrite"], "1" if flags & h.CFG_OVERWRITE else "0")
                self.assertEqual(h.exit_code(lines), 1)  # cancelled
                self.assertEqual(os.listdir(tmp), [])

    def test_notice_before_the_greeting_and_3d_controls_absent(self):
        # The system has no CTL3D32.DLL: the dialog runs as without the flag.
        config = h.config_record(h.CFG_ASK_FOLDER | h.CFG_USE_CTL3D, h.FOLDER_PROGRAM)
        package = self.package([h.Entry("n.txt", b"n")], config, {2: "Read this first."})
        # While the notice is up nothing else may appear: the greeting waits for it.
        lines = self.drive(package, ["expect-box", "expect-no-box 1500", "answer OK", "expect-box", "answer OK",
                                     "expect-dialog", "click Extract", "expect-box", "answer OK", "wait-exit"])
        self.assertIn("no-box", lines, "\n".join(lines))
        notice, greeting, summary = h.boxes(lines)
        self.assertBox(notice, "Read this first.", "none")
        self.assertBox(greeting, GREETING, "none")
        self.assertBox(summary, "1 file(s) unzipped successfully.", "warning")
        self.assertEqual(read(os.path.join(os.path.dirname(package), "n.txt")), b"n")
        self.assertEqual(h.exit_code(lines), 0)


class AutomaticStart(PackageTest):
    def test_empty_greeting_starts_at_once_without_a_box(self):
        package = self.quiet(TWO_FILES, folder=h.win_path(self.out))
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"])
        boxes = h.boxes(lines)
        self.assertEqual(len(boxes), 1)
        self.assertBox(boxes[0], "2 file(s) unzipped successfully.", "warning")
        self.assertTrue(os.path.isfile(os.path.join(self.out, "sub", "b.bin")))
        self.assertEqual(h.exit_code(lines), 0)

    def test_notice_holds_back_the_automatic_start(self):
        package = self.quiet(TWO_FILES, folder=h.win_path(self.out), strings={2: "Read this first."})
        lines = self.drive(package, ["expect-box", "expect-no-box 1500", "answer OK",
                                     "expect-box", "answer OK", "wait-exit"])
        self.assertIn("no-box", lines, "\n".join(lines))
        notice, summary = h.boxes(lines)
        self.assertBox(notice, "Read this first.", "none")
        self.assertBox(summary, "2 file(s) unzipped successfully.", "warning")
        self.assertEqual(h.exit_code(lines), 0)

    def test_unique_temp_with_ask_folder_wants_a_folder_first(self):
        config = h.config_record(h.CFG_AUTO_START | h.CFG_ASK_FOLDER, h.FOLDER_UNIQUE_TEMP)
        package = self.package(TWO_FILES, config, {1: ""})
        tmp = os.path.join(self.folder, "tmp")
        os.makedirs(tmp)
        lines = self.drive(package, ["expect-box", "answer OK", "focus", "expect-dialog",
                                     f"set-folder {h.win_path(self.out)}", "click Extract", "expect-box",
                                     "answer OK", "wait-exit"], env={"TMP": h.win_path(tmp), "TEMP": h.win_path(tmp)})
        warning, summary = h.boxes(lines)
        self.assertBox(warning, "No folder specified", "warning")
        self.assertIn("focus=folder sel=0,0", lines)
        self.assertIn('folder=""', [line for line in lines if line.startswith("dialog")][0])
        self.assertBox(summary, "2 file(s) unzipped successfully.", "warning")
        self.assertTrue(os.path.isfile(os.path.join(self.out, "a.txt")))
        self.assertEqual(os.listdir(tmp), [], "no unique folder is made when the user names one")


class FolderCheck(PackageTest):
    def test_drive_without_root_is_refused_and_the_text_selected(self):
        package = self.package(TWO_FILES, strings={1: ""})
        lines = self.drive(package, ["expect-dialog", "set-folder Q:\\Setup", "click Extract", "expect-box",
                                     "answer OK", "focus", "click Cancel", "wait-exit"])
        (warning,) = h.boxes(lines)
        self.assertBox(warning, "The drive is invalid", "warning")
        self.assertIn("focus=folder sel=0,8", lines)
        self.assertEqual(h.exit_code(lines), 1)  # cancelled
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(package), "a.txt")))

    def test_forms_that_pass_without_a_drive_check(self):
        # Each form reaches the Extract sequence: a relative folder is made
        # below the current directory; the others fail there with the
        # system's text, never with the folder check's warnings.
        cases = [("relative", "rel\\out", True), ("drive-relative", "Q:Setup", False),
                 ("network", "\\\\nohost\\noshare\\x", False)]
        package = self.package([h.Entry("r.txt", b"r")], strings={1: ""})
        for label, text, extracts in cases:
            with self.subTest(label):
                lines = self.drive(package, ["expect-dialog", f"set-folder {text}", "click Extract", "expect-box",
                                             "answer OK", "wait-exit"], cwd=self.folder)
                (box,) = h.boxes(lines)
                self.assertNotIn(box["text"], ("The drive is invalid", "No folder specified"))
                if extracts:
                    self.assertBox(box, "1 file(s) unzipped successfully.", "warning")
                    self.assertEqual(read(os.path.join(self.folder, "rel", "out", "r.txt")), b"r")
                else:
                    self.assertEqual(box["icon"], "error", "\n".join(lines))
                self.assertEqual(h.exit_code(lines), 0 if extracts else 2)


class ReplacePrompt(PackageTest):
    def test_yes_no_cancel(self):
        package = self.quiet([h.Entry("a.txt", b"new"), h.Entry("z.txt", b"z")], folder=h.win_path(self.out))
        cases = [("Yes", b"new", "2 file(s) unzipped successfully.", 0),
                 ("No", b"old", "1 file(s) unzipped successfully.", 0),
                 ("Cancel", b"old", None, 1)]
        for answer, content, summary, code in cases:
            with self.subTest(answer):
                shutil.rmtree(self.out, ignore_errors=True)
                os.makedirs(self.out)
                with open(os.path.join(self.out, "a.txt"), "wb") as f:
                    f.write(b"old")
                script = ["expect-box", f"answer {answer}"]
                script += ["expect-box", "answer OK"] if summary else []
                lines = self.drive(package, script + ["wait-exit"])
                shown = h.boxes(lines)
                self.assertBox(shown[0], "a.txt exists. Replace?", "warning", "Yes+No+Cancel")
                self.assertEqual(len(shown), 2 if summary else 1)
                if summary:
                    self.assertBox(shown[1], summary, "warning")
                self.assertEqual(read(os.path.join(self.out, "a.txt")), content)
                self.assertEqual(os.path.exists(os.path.join(self.out, "z.txt")), answer != "Cancel")
                self.assertEqual(h.exit_code(lines), code)

    def test_overwrite_ticked_replaces_without_asking(self):
        package = self.package([h.Entry("a.txt", b"new")], strings={1: ""})
        os.makedirs(self.out)
        with open(os.path.join(self.out, "a.txt"), "wb") as f:
            f.write(b"old")
        lines = self.drive(package, ["expect-dialog", f"set-folder {h.win_path(self.out)}", "set-overwrite 1",
                                     "click Extract", "expect-box", "answer OK", "wait-exit"])
        (summary,) = h.boxes(lines)
        self.assertBox(summary, "1 file(s) unzipped successfully.", "warning")
        self.assertEqual(read(os.path.join(self.out, "a.txt")), b"new")


class DamagedPackages(PackageTest):
    def test_bad_deflate_data_reports_bad_download_with_the_error_icon(self):
        # Block type 3 does not exist: the decoder refuses the stream.
        bad = h.Entry("a.txt", b"x" * 100, data_override=b"\xff" * 40)
        package = self.quiet([bad], folder=h.win_path(self.out))
        lines = self.drive(package, ["expect-box", "answer OK", "expect-no-box 800", "wait-exit"])
        (box,) = h.boxes(lines)
        self.assertBox(box, "Internal error. Bad download?", "error")
        self.assertIn("no-box", lines)
        self.assertEqual(h.exit_code(lines), 2)

    def test_a_flipped_byte_anywhere_in_the_archive_is_refused_before_anything_is_created(self):
        tmp = os.path.join(self.folder, "tmp")
        env = {"TMP": h.win_path(tmp), "TEMP": h.win_path(tmp)}
        entries = [h.Entry("a.txt", b"first"), h.Entry("sub/b.bin", bytes(range(256)) * 40)]
        config = h.config_record(h.CFG_AUTO_START | h.CFG_DELETE_TEMP, h.FOLDER_UNIQUE_TEMP, command="cmd /c exit 5")
        package = self.package(entries, config, {1: ""})
        data = read(package)
        start = data.index(h.LOCAL_HEADER)
        # The first local header's name, the middle of an entry's data, the
        # central directory, the end record's last byte.
        places = {"local header": start + 30, "entry data": start + (len(data) - start) // 2,
                  "central directory": data.rindex(b"PK\x01\x02") + 46, "end record": len(data) - 1}
        for label, at in places.items():
            with self.subTest(label):
                shutil.rmtree(tmp, ignore_errors=True)
                os.makedirs(tmp)
                damaged = bytearray(data)
                damaged[at] ^= 0x10
                with open(package, "wb") as out:
                    out.write(damaged)
                script = ["expect-box", "answer OK", "expect-no-box 800", "wait-exit"]
                lines = self.drive(package, script, env=env) if label == "entry data" else \
                    self.drive(package, ["watch-exit"], args="/S", env=env)
                if label == "entry data":
                    (box,) = h.boxes(lines)
                    self.assertBox(box, "Internal error. Bad download?", "error")
                else:
                    self.assertEqual(h.windows(lines), [], "\n".join(lines))
                self.assertEqual(h.exit_code(lines), 2, "\n".join(lines))
                self.assertEqual(os.listdir(tmp), [], "nothing is created")
        # Undamaged, it runs: the unique folder is made, used and removed.
        with open(package, "wb") as out:
            out.write(data)
        shutil.rmtree(tmp)
        os.makedirs(tmp)
        lines = self.drive(package, ["watch-exit"], args="/S", env=env)
        self.assertEqual(h.exit_code(lines), 5, "\n".join(lines))

    def test_a_package_made_by_cat_is_extracted_unchecked(self):
        # No archive check resource: as before there was one.
        package = os.path.join(self.folder, "cat.exe")
        with open(package, "wb") as out:
            out.write(read(h.STUB) + h.zip_bytes(TWO_FILES))
        lines = self.drive(package, ["watch-exit"], args=f"/S /D={h.win_path(self.out)}")
        self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))
        self.assertEqual(read(os.path.join(self.out, "a.txt")), b"hello\r\n")

    def test_a_dialog_that_cannot_be_created_ends_the_run_with_exit_code_2(self):
        # A NUL in the caption (sfxpack refuses it; patched in by hand) ends
        # the caption early, and the template's rest is read as garbage.
        package = self.quiet(TWO_FILES, folder=h.win_path(self.out))
        h.replace_text(package, CAPTION, CAPTION.replace(" ", "\0"))
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"])
        (box,) = h.boxes(lines)
        self.assertEqual(box["icon"], "error", "\n".join(lines))
        self.assertNotEqual(box["text"].strip(), "", "the system's text")
        self.assertEqual(h.exit_code(lines), 2, "\n".join(lines))
        self.assertFalse(os.path.exists(self.out), "nothing extracted")

    def test_folder_mode_without_a_folder_is_refused(self):
        # FolderMode 5 names no folder: a failure is reported, nothing written.
        config = h.config_record(h.CFG_AUTO_START, 5)
        package = self.package([h.Entry("a.txt", b"a")], config, {1: ""})
        lines = self.drive(package, ["expect-box", "answer OK", "expect-no-box 800", "wait-exit"],
                           cwd=self.folder)
        (box,) = h.boxes(lines)
        self.assertBox(box, "Internal error. Bad download?", "error")
        self.assertEqual(h.exit_code(lines), 2)
        self.assertEqual(sorted(os.listdir(self.folder)), ["pkg1"])
        self.assertEqual(sorted(os.listdir(os.path.dirname(package))), ["package.exe", "script.txt"])

    def test_crc_mismatch_shows_only_its_own_message(self):
        data = b"payload of the second entry"
        wrong = 0x1234ABCD
        entries = [h.Entry("one.txt", b"1"), h.Entry("two.txt", data, crc=wrong), h.Entry("three.txt", b"3")]
        package = self.quiet(entries, folder=h.win_path(self.out))
        lines = self.drive(package, ["expect-box", "answer OK", "expect-no-box 800", "wait-exit"])
        (box,) = h.boxes(lines)
        found = zlib.crc32(data) ^ 0xFFFFFFFF
        self.assertBox(box, f"Couldn't verify two.txt. CRC is {found:08X} (should be {wrong ^ 0xFFFFFFFF:08X}).",
                       "warning")
        self.assertEqual(read(os.path.join(self.out, "one.txt")), b"1")
        self.assertFalse(os.path.exists(os.path.join(self.out, "three.txt")))
        self.assertEqual(h.exit_code(lines), 2)


def compiled_locale(test, name):
    """The Unix environment of a Wine process in the locale `name` (ko_KR,
    ja_JP, ...), compiled here for the run: Wine takes its ANSI code page from
    the Unix locale."""
    locales = os.path.join(h.WORK, "locales")
    path = os.path.join(locales, f"{name}.UTF-8")
    if not os.path.isdir(path):
        os.makedirs(locales, exist_ok=True)
        made = subprocess.run(["localedef", "-i", name, "-f", "UTF-8", path], capture_output=True, text=True)
        if not os.path.isdir(path):
            test.skipTest(f"no {name} locale can be made here: {made.stderr.strip()}")
    return {"LOCPATH": locales, "LC_ALL": f"{name}.UTF-8"}


def archive_bytes(local, listed=None, comment=b""):
    """A ZIP archive of stored entries whose directory may disagree with its
    local headers. `local`: (name, data, method, declared size[, flags]) per
    local entry, method and size None for stored and the true size, flags 0
    unless given; a name given as bytes is written as it is, a text as
    Latin-1; `listed`: the indexes of the local entries the directory lists
    (all by default), each with its own local header's fields."""
    out = bytearray()
    records = []
    for name, data, method, declared, *flags in local:
        name = name if isinstance(name, bytes) else name.encode("latin-1")
        crc = zlib.crc32(data)
        if method == 8:
            packer = zlib.compressobj(9, zlib.DEFLATED, -15)
            data = packer.compress(data) + packer.flush()
        fields = struct.pack("<HHHHIIIH", flags[0] if flags else 0, method or 0, 0, 0x5A8F, crc, len(data),
                             len(data) if declared is None else declared, len(name))
        records.append((fields, name, len(out)))
        out += struct.pack("<IH", 0x04034B50, 20) + fields + struct.pack("<H", 0) + name + data
    start = len(out)
    chosen = range(len(local)) if listed is None else listed
    for i in chosen:
        fields, name, offset = records[i]
        out += struct.pack("<IHH", 0x02014B50, 20, 20) + fields + struct.pack("<HHHHII", 0, 0, 0, 0, 0, offset) + name
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(chosen), len(chosen), len(out) - start, start,
                       len(comment)) + comment
    return bytes(out)


class ListedEntriesOnly(PackageTest):
    """The package extracts what its directory lists, or nothing at all."""

    def run_package(self, archive):
        package = self.quiet([h.Entry("unused.txt", b"")], folder=h.win_path(self.out), archive=archive)
        return self.drive(package, ["expect-box", "answer OK", "expect-no-box 800", "wait-exit"])

    def test_archives_whose_listing_differs_are_refused_before_anything_is_created(self):
        a, b = ("a.txt", b"listed", None, None), ("b.txt", b"also listed", None, None)
        cases = [
            ("a hidden entry behind the listed ones", archive_bytes([a, ("evil.dll", b"MZ", None, None)], [0])),
            ("a second setup.cmd replacing the listed one",
             archive_bytes([("setup.cmd", b"echo hi", None, None), ("setup.cmd", b"format", None, None)], [0])),
            # (An unlisted entry in front of the first listed one is part of
            # the program: the directory names where the archive starts.)
            ("an entry missing from the directory",
             archive_bytes([a, ("c.txt", b"c", None, None), b], [0, 2])),
            ("a control character in a name", archive_bytes([a, ("b\x01.txt", b"b", None, None)])),
        ]
        # A damaged compressed size in one local header only.
        damaged = bytearray(archive_bytes([a, b]))
        struct.pack_into("<I", damaged, 18, len(a[1]) + 5)
        cases.append(("a damaged compressed size", bytes(damaged)))
        for label, archive in cases:
            with self.subTest(label):
                shutil.rmtree(self.out, ignore_errors=True)
                lines = self.run_package(archive)
                (box,) = h.boxes(lines)
                self.assertBox(box, "Internal error. Bad download?", "error")
                self.assertEqual(h.exit_code(lines), 2)
                self.assertFalse(os.path.exists(self.out), "nothing is created, not even the folder")

    def test_names_that_are_one_file_on_windows_or_hold_a_nul_are_refused_before_anything_is_created(self):
        cases = {"trailing dot": ("setup.cmd", "setup.cmd."), "trailing space and case": ("setup.cmd", "SETUP.CMD "),
                 "a folder's dot and case": ("Sub/a.txt", "sub./A.TXT"), "a NUL": ("a.txt", "x\0/../../evil.txt")}
        for label, (first, second) in cases.items():
            with self.subTest(label):
                archive = archive_bytes([(first, b"first", None, None), ("b.txt", b"b", None, None),
                                         (second, b"second", None, None)])
                package = self.quiet([h.Entry("x.txt", b"x")], folder=h.win_path(self.out), archive=archive)
                lines = self.drive(package, ["expect-box", "answer OK", "expect-no-box 800", "wait-exit"])
                (box,) = h.boxes(lines)
                self.assertBox(box, "Internal error. Bad download?", "error")
                self.assertEqual(h.exit_code(lines), 2)
                self.assertFalse(os.path.exists(self.out), "nothing is created")
                self.assertEqual(sorted(os.listdir(os.path.dirname(package))), ["package.exe", "script.txt"])
                verify = subprocess.run([h.SFXPACK, "verify", package], capture_output=True, text=True)
                self.assertEqual(verify.returncode, 3, verify.stdout + verify.stderr)
                self.assertIn("the stub refuses it", verify.stdout + verify.stderr)

    def test_names_flagged_utf8_that_are_not_utf8_are_refused_before_anything_is_created(self):
        # Flag bit 11 says the name is UTF-8: a name that is not is bad data,
        # never read in the ANSI code page (C0 AF, an overlong "/", would
        # climb out of the folder if it were decoded loosely).
        for label, name in (("a cut sequence", b"\xc3(.txt"), ("an overlong slash", b"\xc0\xaf..\xc0\xafx.txt"),
                            ("a surrogate", b"a/\xed\xa0\x80.txt")):
            with self.subTest(label):
                shutil.rmtree(self.out, ignore_errors=True)
                lines = self.run_package(archive_bytes([("first.txt", b"1", None, None, 0x0800),
                                                        (name, b"x", None, None, 0x0800)]))
                (box,) = h.boxes(lines)
                self.assertBox(box, "Internal error. Bad download?", "error")
                self.assertEqual(h.exit_code(lines), 2)
                self.assertFalse(os.path.exists(self.out), "nothing is created, not even the folder")

    def test_comments_and_dot_components_extract_as_listed(self):
        archive = archive_bytes([("./a.txt", b"A", None, None), ("d/./b.txt", b"B", None, None)],
                                comment=b"an archive comment")
        lines = self.run_package(archive)
        (box,) = h.boxes(lines)
        self.assertBox(box, "2 file(s) unzipped successfully.", "warning")
        self.assertEqual(sorted(os.listdir(self.out)), ["a.txt", "d"])
        self.assertEqual((read(os.path.join(self.out, "a.txt")), read(os.path.join(self.out, "d", "b.txt"))),
                         (b"A", b"B"))

    def test_a_device_name_spelt_in_the_ansi_code_page_is_refused(self):
        # "COM" followed by the bytes A9 F6 is COM¹, a device, in code page
        # 949 (Korean), and "COM©ö", an ordinary name, in 1252. Wine takes
        # its ANSI code page from the Unix locale, compiled here for the run.
        korean = compiled_locale(self, "ko_KR")
        archive = archive_bytes([("a.txt", b"A", None, None), ("COM\xa9\xf6", b"device", None, None)])
        package = self.quiet([h.Entry("unused.txt", b"")], folder=h.win_path(self.out), archive=archive)
        for label, env, shown in (("949", korean, "Internal error. Bad download?"),
                                  ("1252", {}, "2 file(s) unzipped successfully.")):
            with self.subTest(label):
                shutil.rmtree(self.out, ignore_errors=True)
                lines = self.drive(package, ["expect-box", "answer OK", "expect-no-box 800", "wait-exit"],
                                   unix_env=env)
                (box,) = h.boxes(lines)
                self.assertBox(box, shown, "error" if label == "949" else "warning")
                if label == "949":
                    self.assertFalse(os.path.exists(self.out), "nothing is created, not even the folder")
                else:
                    self.assertEqual(sorted(os.listdir(self.out)), ["COM©ö", "a.txt"])

    def test_an_entry_that_expands_past_its_declared_size_stops_at_it(self):
        # 4 MiB of zeros deflate to about 4 KB; the headers declare 10 bytes.
        lines = self.run_package(archive_bytes([("bomb.bin", bytes(4 << 20), 8, 10), ("c.txt", b"C", None, None)]))
        (box,) = h.boxes(lines)
        self.assertBox(box, "Internal error. Bad download?", "error")
        self.assertEqual(h.exit_code(lines), 2)
        self.assertLessEqual(os.path.getsize(os.path.join(self.out, "bomb.bin")), 10)
        self.assertFalse(os.path.exists(os.path.join(self.out, "c.txt")))


class PostExtractionCommand(PackageTest):
    def tools(self):
        return [h.Entry("quick.exe", read(h.QUICK)), h.Entry("holdfile.exe", read(h.HOLDFILE))]

    def test_command_that_ends_at_once_runs_in_the_destination(self):
        marker = os.path.join(self.folder, "ran.txt")
        package = self.quiet(self.tools(), folder=h.win_path(self.out), command=f'quick.exe "{h.win_path(marker)}"')
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"])
        self.assertEqual(h.exit_code(lines), 0)
        self.assertEqual(read(marker).decode().rstrip("\\").lower(), h.win_path(self.out).lower())

    def test_the_unpacked_program_is_started_not_one_beside_the_package(self):
        marker = os.path.join(self.folder, "ran.txt")
        package = self.quiet(self.tools(), folder=h.win_path(self.out), command=f'quick "{h.win_path(marker)}"')
        # A program of the same name planted beside the package, which would
        # be found first by the system's search; it writes no marker.
        shutil.copyfile(h.HOLDFILE, os.path.join(os.path.dirname(package), "quick.exe"))
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"])
        self.assertEqual(h.exit_code(lines), 0)
        self.assertTrue(os.path.exists(marker), "\n".join(lines))

    def test_a_system_program_is_the_systems_not_one_beside_the_package(self):
        # cmd.exe planted beside the package, where the system's own search
        # would look first (our quick.exe: under another name it leaves
        # NAME.ran beside itself and ends with 3). The system's cmd ends with
        # the code the command gives it, which the package passes back.
        package = self.quiet(self.tools(), folder=h.win_path(self.out), command="cmd /c exit 7")
        planted = os.path.join(os.path.dirname(package), "cmd.exe")
        shutil.copyfile(h.QUICK, planted)
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"], cwd=os.path.dirname(package))
        (summary,) = h.boxes(lines)
        self.assertBox(summary, "2 file(s) unzipped successfully.", "warning")
        self.assertFalse(os.path.exists(planted + ".ran"), "the program planted beside the package ran")
        self.assertEqual(h.exit_code(lines), 7, "the system's cmd ran the command")

    def test_wait_file_held_by_another_process(self):
        # A destination whose wait-file path passes 128 characters must be
        # waited for just the same. The long one is made 190 characters
        # whatever the checkout's own path, so it stays below MAX_PATH.
        long_out = self.out
        while len(h.win_path(long_out)) < 190:
            long_out = os.path.join(long_out, "d" * max(1, min(60, 190 - len(h.win_path(long_out)) - 1)))
        for label, out in (("short path", self.out), ("long path", long_out)):
            with self.subTest(label):
                done = os.path.join(self.folder, f"released-{len(out)}.txt")
                command = f'holdfile.exe --spawn held.dat 2500 "{h.win_path(done)}"'
                package = self.quiet(self.tools(), folder=h.win_path(out), command=command, wait="held.dat")
                self.assertGreater(len(h.win_path(out)), 0 if label == "short path" else 128)
                lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"])
                self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))
                self.assertTrue(os.path.exists(done), "the program ended before the wait file was let go")

    def test_a_wait_file_path_beyond_max_path_is_waited_for_as_any_other(self):
        # The long form takes a path of MAX_PATH characters and more.
        marker = os.path.join(self.folder, "ran.txt")
        package = self.quiet(self.tools(), folder=h.win_path(self.out), command=f'quick.exe "{h.win_path(marker)}"',
                             wait="w" * 255)
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"])
        [summary] = h.boxes(lines)
        self.assertBox(summary, "2 file(s) unzipped successfully.", "warning")
        self.assertTrue(os.path.exists(marker), "the command ran")
        self.assertEqual(h.exit_code(lines), 0)

    def test_a_wait_file_we_may_never_open_is_not_waited_for(self):
        # An immutable file can never be opened for writing, by root
        # neither (as which these tests may run, so a read-only one would
        # not do): no process holds it, and the package ends instead of
        # waiting for ever.
        os.makedirs(self.out)
        locked = os.path.join(self.out, "locked.dat")
        with open(locked, "wb") as out:
            out.write(b"x")
        made = subprocess.run(["chattr", "+i", locked], capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest(f"no immutable file can be made here: {made.stderr.strip()}")
        self.addCleanup(subprocess.run, ["chattr", "-i", locked])
        try:
            os.close(os.open(locked, os.O_RDWR))
        except PermissionError:
            pass
        else:
            self.skipTest("an immutable file opens for writing here")
        package = self.quiet(self.tools(), folder=h.win_path(self.out), command="quick.exe", wait="locked.dat")
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"], timeout_ms=15000)
        (summary,) = h.boxes(lines)
        self.assertBox(summary, "2 file(s) unzipped successfully.", "warning")
        self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))

    def test_a_translated_summary_with_inserts_it_is_not_given(self):
        # Message 11 is given one text. %2 and %3 show empty instead of
        # reading whatever lies behind it; a text that asks for more (%4) or
        # for a format (%2!p!) is shown as it stands. sfxpack refuses such
        # texts, so the package is made with a placeholder of the same
        # length, patched afterwards.
        cases = [("%1 file(s); [%2] [%3]", "2 file(s); [] []"),
                 ("%1 file(s); %2 %3 %4", "%1 file(s); %2 %3 %4"),
                 ("%1 file(s) %2!p!", "%1 file(s) %2!p!")]
        for number, (text, shown) in enumerate(cases):
            with self.subTest(text):
                placeholder = "%1" + text[2:].replace("%", "#")
                out = os.path.join(self.out, str(number))
                package = self.quiet(self.tools(), folder=h.win_path(out), strings={11: placeholder})
                h.replace_text(package, placeholder, text)
                lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"])
                (summary,) = h.boxes(lines)
                self.assertBox(summary, shown, "warning")
                self.assertEqual(h.exit_code(lines), 0)

    def test_command_that_cannot_start_shows_the_system_text(self):
        package = self.quiet(self.tools(), folder=h.win_path(self.out), command="no-such-program.exe")
        lines = self.drive(package, ["expect-box", "answer OK", "expect-box", "answer OK", "wait-exit"])
        summary, failure = h.boxes(lines)
        self.assertBox(summary, "2 file(s) unzipped successfully.", "warning")
        self.assertEqual(failure["icon"], "error")
        self.assertEqual(failure["text"], "no-such-program.exe: " + system_text(0x80070002))
        self.assertEqual(h.exit_code(lines), 2)


class PlantedPrograms(PackageTest):
    """Programs planted where downloads land: the package's folder, %TEMP%,
    the destination and folders on PATH. Our quick.exe, planted under a
    system program's name, leaves NAME.ran beside itself and ends with 3."""

    def setUp(self):
        super().setUp()
        self.tmp = os.path.join(self.folder, "tmp")
        os.makedirs(self.tmp)
        self.env = {"TMP": h.win_path(self.tmp), "TEMP": h.win_path(self.tmp)}

    def plant(self, folder, name):
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(h.QUICK, os.path.join(folder, name))
        return os.path.join(folder, name)

    def silent(self, package, args="/S", **kwargs):
        lines = self.drive(package, ["watch-exit"], args=args, env=dict(self.env, **kwargs.pop("env", {})), **kwargs)
        self.assertEqual(h.windows(lines), [], "\n".join(lines))
        return lines

    def test_the_systems_program_runs_not_one_planted_where_the_package_extracts(self):
        # Program mode extracts beside the package (Downloads); temp mode
        # into %TEMP%. Each holds a planted program of the command's name.
        cases = [("program", h.FOLDER_PROGRAM, None, "cmd.exe", "cmd /c exit 7", 7),
                 ("temp", h.FOLDER_TEMP, self.tmp, "msiexec.exe", "msiexec /i payload.msi /qn", None)]
        for label, mode, where, name, command, code in cases:
            with self.subTest(label):
                config = h.config_record(h.CFG_AUTO_START | h.CFG_OVERWRITE, mode, command=command)
                package = self.package([h.Entry("a.txt", b"a")], config, {1: ""})
                planted = self.plant(where or os.path.dirname(package), name)
                lines = self.silent(package, cwd=os.path.dirname(package))
                self.assertFalse(os.path.exists(planted + ".ran"), "the planted program ran")
                self.assertNotEqual(h.exit_code(lines), 3, "\n".join(lines))
                if code is not None:
                    self.assertEqual(h.exit_code(lines), code, "the system's cmd ran the command")
                self.assertTrue(os.path.exists(os.path.join(where or os.path.dirname(package), "a.txt")))

    def test_a_program_of_the_package_still_runs_where_it_extracts(self):
        # In program mode too: the package's own quick.exe lands beside it.
        marker = os.path.join(self.folder, "ran.txt")
        config = h.config_record(h.CFG_AUTO_START | h.CFG_OVERWRITE, h.FOLDER_PROGRAM,
                                 command=f'quick "{h.win_path(marker)}"')
        package = self.package([h.Entry("quick.exe", read(h.QUICK))], config, {1: ""})
        lines = self.silent(package)
        self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))
        self.assertEqual(read(marker).decode().rstrip("\\").lower(), h.win_path(os.path.dirname(package)).lower())

    def test_a_relative_destination_is_taken_from_where_the_package_started(self):
        marker = os.path.join(self.folder, "ran.txt")
        relsub = os.path.join(self.folder, "relsub")
        # The archive also holds relsub/quick.exe, another program (which
        # writes no marker), where a destination joined twice would look.
        entries = [h.Entry("quick.exe", read(h.QUICK)), h.Entry("relsub/quick.exe", read(h.HOLDFILE))]
        package = self.quiet(entries, folder=h.win_path(self.out), command=f'quick.exe "{h.win_path(marker)}"')
        lines = self.silent(package, "/S /D=relsub", cwd=self.folder)
        self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))
        self.assertEqual(read(marker).decode().rstrip("\\").lower(), h.win_path(relsub).lower())
        self.assertTrue(os.path.isfile(os.path.join(relsub, "relsub", "quick.exe")))

    def test_spellings_of_the_packages_folder_on_path_are_not_searched(self):
        folder = os.path.join(self.folder, "Downloads")
        os.makedirs(folder)
        package = self.quiet([h.Entry("a.txt", b"a")], folder=h.win_path(self.out), command="planted --x")
        moved = os.path.join(folder, "package.exe")
        shutil.move(package, moved)
        planted = self.plant(folder, "planted.exe")
        win = h.win_path(folder)
        spellings = [win + "\\.", win.replace("\\", "/"), win + "\\\\",
                     h.win_path(self.folder) + "\\..\\" + os.path.basename(self.folder) + "\\Downloads"]
        for spelling in spellings:
            with self.subTest(spelling):
                shutil.rmtree(self.out, ignore_errors=True)
                lines = self.silent(moved, env={"PATH": spelling + ";C:\\windows\\system32;C:\\windows"},
                                    cwd=self.folder)
                self.assertEqual(h.exit_code(lines), 2, "\n".join(lines))
                self.assertFalse(os.path.exists(planted + ".ran"), "the planted program ran")


class UniqueTemporaryFolder(PackageTest):
    def setUp(self):
        super().setUp()
        self.tmp = os.path.join(self.folder, "tmp")
        os.makedirs(self.tmp)
        self.env = {"TMP": h.win_path(self.tmp), "TEMP": h.win_path(self.tmp)}

    def unique(self, command="", flags=h.CFG_DELETE_TEMP, entries=None):
        entries = entries or [h.Entry("quick.exe", read(h.QUICK)), h.Entry("holdfile.exe", read(h.HOLDFILE)),
                              h.Entry("docs/readme.txt", b"read me")]
        return self.quiet(entries, flags, h.FOLDER_UNIQUE_TEMP, command=command)

    def test_the_folder_the_command_ran_in_is_removed(self):
        marker = os.path.join(self.folder, "ran.txt")
        package = self.unique(f'quick.exe "{h.win_path(marker)}"')
        for run in (1, 2):
            with self.subTest(run=run):
                lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"], env=self.env)
                self.assertEqual(h.exit_code(lines), 0)
                ran_in = h.linux_path(read(marker).decode().rstrip("\\"), WINE.prefix)
                self.assertEqual(os.path.dirname(ran_in), self.tmp)
                self.assertRegex(os.path.basename(ran_in), r"^PH\d{5}$")
                self.assertEqual(os.listdir(self.tmp), [], "the folder itself is removed too")
                os.remove(marker)

    def test_without_delete_temp_the_folder_and_files_stay(self):
        package = self.unique(flags=0)
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"], env=self.env)
        self.assertEqual(h.exit_code(lines), 0)
        self.assertEqual(read(os.path.join(unique_folder(self.tmp), "docs", "readme.txt")), b"read me")

    def test_failure_table(self):
        # (label, package, environment, boxes expected as (text or None, icon), what stays in the unique folder)
        crc = [h.Entry("one.txt", b"1"), h.Entry("two.txt", b"2", crc=5), h.Entry("three.txt", b"3")]
        held_command = f'holdfile.exe --spawn docs\\held.dat 4000'
        cases = [
            ("start fails: shown, then unpacked files removed", self.unique("no-such-program.exe"),
             self.env, [("3 file(s) unzipped successfully.", "warning"),
                        ("no-such-program.exe: " + system_text(0x80070002), "error")], []),
            ("crc mismatch: one message, then removed", self.unique(entries=crc), self.env,
             [("Couldn't verify two.txt. CRC is FFFFFFFF (should be FFFFFFFA).".replace(
                 "FFFFFFFF", f"{zlib.crc32(b'2') ^ 0xFFFFFFFF:08X}"), "warning")], []),
            ("removal fails on a held file: shown once, the rest stays", self.unique(held_command), self.env,
             [("3 file(s) unzipped successfully.", "warning"), (None, "error")], None),
            ("no unique folder can be made: shown, nothing extracted", self.unique(),
             {"TMP": h.win_path(os.path.join(self.folder, "missing", "deeper")),
              "TEMP": h.win_path(os.path.join(self.folder, "missing", "deeper"))}, [(None, "error")], "none"),
        ]
        for label, package, env, expected, remains in cases:
            with self.subTest(label):
                shutil.rmtree(self.tmp, ignore_errors=True)
                os.makedirs(self.tmp)
                script = []
                for _ in expected:
                    script += ["expect-box", "answer OK"]
                lines = self.drive(package, script + ["expect-no-box 800", "wait-exit"], env=env)
                shown = h.boxes(lines)
                self.assertEqual(len(shown), len(expected), "\n".join(lines))
                for box, (text, icon) in zip(shown, expected):
                    self.assertEqual(box["icon"], icon, "\n".join(lines))
                    if text is None:
                        self.assertTrue(box["text"].strip(), "a system text")
                    else:
                        self.assertBox(box, text, icon)
                self.assertEqual(h.exit_code(lines), 2)  # every row is a failure
                unique = unique_folder(self.tmp)
                if remains == "none":
                    self.assertEqual(os.listdir(self.tmp), [])
                elif remains is None:
                    self.assertTrue(os.path.exists(os.path.join(unique, "docs", "held.dat")))
                else:
                    self.assertEqual(sorted(os.listdir(unique)) if os.path.isdir(unique) else [], remains)


class SetupFlow(PackageTest):
    """What a publisher ships: no forced box, an honest folder box, Cancel
    that cancels, a temporary folder that never stays, a question and a
    licence, texts of any length, folders named by variables."""

    def setUp(self):
        super().setUp()
        self.tmp = os.path.join(self.folder, "tmp")
        os.makedirs(self.tmp)
        self.env = {"TMP": h.win_path(self.tmp), "TEMP": h.win_path(self.tmp)}

    def marked(self, name="ran.txt"):
        return os.path.join(self.folder, name)

    def test_no_summary_auto_start_runs_its_command_with_no_box(self):
        marker = self.marked()
        config = h.config_record(h.CFG_AUTO_START | h.CFG_DELETE_TEMP, h.FOLDER_UNIQUE_TEMP,
                                 command=f'quick.exe "{h.win_path(marker)}"')
        package = self.package([h.Entry("quick.exe", read(h.QUICK))], config, {1: ""}, options=["--no-summary"])
        lines = self.drive(package, ["expect-no-box 1500", "wait-exit"], env=self.env)
        self.assertIn("no-box", lines, "\n".join(lines))
        self.assertEqual(h.boxes(lines), [])
        self.assertEqual(h.exit_code(lines), 0)
        self.assertTrue(os.path.exists(marker), "the command ran")
        self.assertEqual(os.listdir(self.tmp), [])

    def test_the_folder_box_cannot_be_changed_when_the_package_decides(self):
        fixed = os.path.join(self.folder, "FixedDest")
        package = self.package(TWO_FILES, h.config_record(0, h.FOLDER_FIXED, h.win_path(fixed)), {1: ""})
        typed = h.win_path(os.path.join(self.folder, "UserTyped"))
        lines = self.drive(package, ["expect-dialog", "control 1005", "control 1006", f"type {typed}",
                                     "expect-dialog", "click Extract", "expect-box", "answer OK", "wait-exit"])
        controls = {line.split()[1]: line for line in lines if line.startswith("control ")}
        self.assertIn("readonly=1", controls["1005"])
        self.assertIn("enabled=0", controls["1006"])
        shown = [h.DIALOG.match(line).group("folder") for line in lines if h.DIALOG.match(line)]
        self.assertEqual(shown, [h.win_path(fixed)] * 2, "the box shows the fixed folder, and keeps it")
        self.assertEqual(h.exit_code(lines), 0)
        self.assertEqual(read(os.path.join(fixed, "a.txt")), b"hello\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "UserTyped")))

        # A unique temporary folder is named by a word, not an empty box.
        package = self.package(TWO_FILES, h.config_record(0, h.FOLDER_UNIQUE_TEMP), {1: ""})
        lines = self.drive(package, ["expect-dialog", "control 1005", "click Cancel", "wait-exit"], env=self.env)
        dialog = [h.DIALOG.match(line) for line in lines if h.DIALOG.match(line)][0]
        self.assertEqual(dialog.group("folder"), "(a new temporary folder)")
        self.assertEqual(h.exit_code(lines), 1)
        self.assertEqual(os.listdir(self.tmp), [])

    def large_entries(self):
        """Whole files, then one that unpacks for seconds (Cancel lands in it)."""
        import random
        blob = random.Random(5).randbytes(1 << 20)
        return [h.Entry(f"big{i:02}.bin", blob[i:] + blob[:i], method=0) for i in range(6)] + [
            h.long_entry("long.bin", 2 << 30)]

    def test_cancel_midway_keeps_whole_files_removes_the_partial_one_and_starts_nothing(self):
        entries = self.large_entries()
        marker = self.marked()
        cases = [
            ("the folder box's folder", h.config_record(h.CFG_ASK_FOLDER, h.FOLDER_PROGRAM,
                                                       command=f'quick.exe "{h.win_path(marker)}"'), False),
            ("a unique folder due for removal", h.config_record(h.CFG_AUTO_START | h.CFG_DELETE_TEMP,
                                                               h.FOLDER_UNIQUE_TEMP,
                                                               command=f'quick.exe "{h.win_path(marker)}"'), True),
        ]
        for label, config, unique in cases:
            with self.subTest(label):
                package = self.package(entries + [h.Entry("quick.exe", read(h.QUICK))], config, {1: ""})
                script = ([] if unique else ["expect-dialog", f"set-folder {h.win_path(self.out)}", "click Extract"])
                script += ["expect-progress", "sleep 400", "click Cancel", "expect-no-box 1500", "wait-exit"]
                lines = self.drive(package, script, env=self.env, timeout_ms=120000)
                self.assertEqual(h.exit_code(lines), 1, "\n".join(lines))
                self.assertIn("no-box", lines)
                self.assertFalse(os.path.exists(marker), "nothing started")
                if unique:
                    self.assertEqual(os.listdir(self.tmp), [], "the unique folder is removed")
                    continue
                written = sorted(os.listdir(self.out))
                self.assertLess(len(written), len(entries), "stopped before the end")
                self.assertEqual(written, [e.name for e in entries[:len(written)]], "in order, none skipped")
                for entry in entries[:len(written)]:
                    self.assertEqual(read(os.path.join(self.out, entry.name)), entry.data, entry.name)

    def test_console_and_cmd_commands_leave_no_folder_over_five_runs(self):
        entries = [h.Entry("quick.exe", read(h.QUICK)), h.Entry("setup.cmd", b"@echo off\r\nquick.exe\r\n"),
                   h.Entry("holdfile.exe", read(h.HOLDFILE)), h.Entry("docs/readme.txt", b"read me")]
        # (command, runs): a console program, a command script, and a command
        # whose child outlives it, holding a file in the folder for a second
        # (as a console host may hold the folder a moment after its command).
        for command, runs in (("quick.exe", 5), ("setup.cmd", 5), ("holdfile.exe --spawn docs\\held.dat 1000", 2)):
            package = self.quiet(entries, h.CFG_DELETE_TEMP, h.FOLDER_UNIQUE_TEMP, command=command)
            for run in range(runs):
                with self.subTest(command=command, run=run):
                    lines = self.drive(package, ["wait-exit"], env=self.env, args="/S")
                    self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))
                    self.assertEqual(os.listdir(self.tmp), [])

    def test_ninety_nine_leftovers_do_not_stop_a_package(self):
        leftovers = sorted(f"PH{n:05}" for n in range(1, 100))
        for name in leftovers:
            os.makedirs(os.path.join(self.tmp, name))
        marker = self.marked()
        package = self.quiet([h.Entry("quick.exe", read(h.QUICK))], h.CFG_DELETE_TEMP, h.FOLDER_UNIQUE_TEMP,
                             command=f'quick.exe "{h.win_path(marker)}"')
        lines = self.drive(package, ["wait-exit"], env=self.env, args="/S")
        self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))
        ran_in = read(marker).decode().rstrip("\\").split("\\")[-1]
        self.assertRegex(ran_in, r"^PH\d{5}$")
        self.assertNotIn(ran_in, leftovers)
        self.assertEqual(sorted(os.listdir(self.tmp)), leftovers)

    def test_question_and_licence(self):
        licence_text = "".join(f"Clause {i}: the software is provided as is.\n" for i in range(200))
        licence = os.path.join(self.folder, "licence.txt")
        with open(licence, "w") as f:
            f.write(licence_text)
        config = h.config_record(0, h.FOLDER_FIXED, h.win_path(self.out))
        ask = self.package(TWO_FILES, config, {1: ""}, options=["--question", "Install Example now?"])
        accept = self.package(TWO_FILES, config, {1: ""}, options=["--licence", licence])
        shown_licence = licence_text.replace("\n", "\\n")
        # (label, package, script, what the first box holds, exit code, files written)
        cases = [
            ("question answered No", ask, ["expect-box", "answer No", "expect-no-box 800", "wait-exit"],
             ("Install Example now?", "Yes+No"), 1, False),
            ("question answered Yes", ask, ["expect-box", "answer Yes", "expect-dialog", "click Extract",
                                            "expect-box", "answer OK", "wait-exit"],
             ("Install Example now?", "Yes+No"), 0, True),
            ("licence declined", accept, ["expect-box", "answer Cancel", "expect-no-box 800", "wait-exit"],
             (shown_licence, "OK+Cancel"), 1, False),
            ("licence accepted", accept, ["expect-box", "answer OK", "expect-dialog", "click Extract",
                                          "expect-box", "answer OK", "wait-exit"],
             (shown_licence, "OK+Cancel"), 0, True),
        ]
        for label, package, script, (text, buttons), code, written in cases:
            with self.subTest(label):
                shutil.rmtree(self.out, ignore_errors=True)
                lines = self.drive(package, script)
                first = h.boxes(lines)[0]
                self.assertEqual((first["text"], first["buttons"]), (text, buttons))
                self.assertEqual(h.exit_code(lines), code)
                self.assertEqual(os.path.exists(os.path.join(self.out, "a.txt")), written)
        for label, package in (("question", ask), ("licence", accept)):
            with self.subTest(f"silent run takes the {label} as accepted"):
                shutil.rmtree(self.out, ignore_errors=True)
                lines = self.drive(package, ["wait-exit"], args="/S")
                self.assertEqual(h.exit_code(lines), 0)
                self.assertTrue(os.path.exists(os.path.join(self.out, "a.txt")))

    def test_a_six_thousand_character_notice_is_shown_whole(self):
        notice = " ".join(f"word{i:04}" for i in range(670))[:6000]
        self.assertEqual(len(notice), 6000)
        package = self.package(TWO_FILES, strings={1: "", 2: notice})
        lines = self.drive(package, ["expect-box", "answer OK", "expect-dialog", "click Cancel", "wait-exit"])
        self.assertEqual(h.boxes(lines)[0]["text"], notice)

    def test_environment_variables_in_the_fixed_folder_are_expanded(self):
        programs = [os.path.join(WINE.prefix, "drive_c", name, "AcmeE2E") for name in
                    ("Program Files", "Program Files (x86)")]
        for folder, places in (("%ProgramFiles%\\AcmeE2E", programs),
                               ("%SFX_E2E_DEST%\\Acme", [os.path.join(self.out, "Acme")])):
            with self.subTest(folder):
                for place in places:
                    shutil.rmtree(place, ignore_errors=True)
                package = self.quiet([h.Entry("a.txt", b"expanded")], folder=folder)
                lines = self.drive(package, ["wait-exit"], args="/S", env={"SFX_E2E_DEST": h.win_path(self.out)},
                                   cwd=self.folder)
                self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))
                found = [p for p in places if os.path.exists(os.path.join(p, "a.txt"))]
                self.assertEqual(len(found), 1, places)
                self.assertFalse(os.path.exists(os.path.join(self.folder, folder.split("\\")[0])),
                                 "no folder named after the variable")


class DialogCommands(PackageTest):
    def test_about_shows_its_text_each_time(self):
        package = self.package(TWO_FILES, strings={0: "About this package.", 1: ""})
        lines = self.drive(package, ["expect-dialog", "click About", "expect-box", "answer OK", "click About",
                                     "expect-box", "answer OK", "click Cancel", "wait-exit"])
        shown = h.boxes(lines)
        self.assertEqual(len(shown), 2)
        for box in shown:
            self.assertBox(box, "About this package.", "none")
        self.assertEqual(h.exit_code(lines), 1)

    def test_escape_and_close_button_cancel_without_extracting(self):
        package = self.package(TWO_FILES, strings={1: ""})
        for label, action in (("escape", "key escape"), ("close button", "close"), ("cancel", "click Cancel")):
            with self.subTest(label):
                lines = self.drive(package, ["expect-dialog", f"set-folder {h.win_path(self.out)}", action,
                                             "expect-no-box 500", "wait-exit"])
                self.assertEqual(h.exit_code(lines), 1)
                self.assertIn("no-box", lines)
                self.assertFalse(os.path.exists(self.out))

    def test_link_text_is_blue(self):
        package = self.package(TWO_FILES, strings={1: ""})
        shot = {}

        def on_line(line):
            if line.startswith("control 1011 "):
                shot["link"] = WINE.screenshot(crop=h.rect(line.split()[2].split("=")[1]))

        lines = self.drive(package, ["expect-dialog", "sleep 300", "control 1011", "sleep 1500", "click Cancel",
                                     "wait-exit"],
                           on_line=on_line)
        self.assertEqual(h.exit_code(lines), 1)
        width, height, rows = h.parse_ppm(shot["link"])
        blue_per_row = [sum(1 for p in row if p == (0, 0, 255)) for row in rows]
        self.assertGreater(sum(blue_per_row), 50, "text in pure blue")
        # (The underlined font selected on WM_CTLCOLORSTATIC does not show
        # under Wine: its static control selects its own font afterwards.)

    def test_link_the_shell_cannot_open_gives_no_box(self):
        package = self.package(TWO_FILES, strings={1: ""})
        lines = self.drive(package, ["expect-dialog", f"set-link {h.win_path(self.folder)}\\missing\\nothing.xyz",
                                     "click link", "expect-no-box 1500", "click Cancel", "wait-exit"])
        self.assertIn("no-box", lines)
        self.assertEqual(h.exit_code(lines), 1)


# Names in every script, and the characters that Windows' best-fit mapping
# would turn into separators (U+FF0F, U+FF3C, U+2215, U+2216, yen, won).
UNICODE_NAMES = ["R\u00e9sum\u00e9.txt", "\u0395\u03bb\u03bb\u03ac\u03b4\u03b1/\u03b1.txt",
                 "\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438.txt",
                 "\u65e5\u672c\u8a9e\u306e\u30ac\u30a4\u30c9.txt", "\ud55c\uad6d\uc5b4.txt",
                 "\U0001F389 release notes.txt", "e\u0301t\u0308.txt", "\u05e9\u05dc\u05d5\u05dd.txt",
                 "a\uff0fb\uff3cc\u2215d\u2216e\u00a5f\u20a9.txt", "..\uff0f..\uff0fescape.txt"]


class UnicodeEverywhere(PackageTest):
    """Names, folders and texts outside every ANSI code page: the stub speaks
    UTF-16 to the system, the driver reads the windows in UTF-16."""

    def setUp(self):
        super().setUp()
        self.tmp = os.path.join(self.folder, "\u4e34\u65f6 \u0412\u0440\u0435\u043c\u0435\u043d\u043d\u044b\u0435")
        os.makedirs(self.tmp)
        self.env = {"TMP": h.win_path(self.tmp), "TEMP": h.win_path(self.tmp)}

    def test_names_in_every_script_from_and_to_folders_in_every_script(self):
        entries = [h.Entry(name, name.encode()) for name in UNICODE_NAMES]
        package = self.package(entries, strings={1: ""})
        # Started from a folder whose name no code page holds, into another.
        start = os.path.join(self.folder, "\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438 \u4e0b\u8f7d")
        os.makedirs(start)
        moved = os.path.join(start, "package.exe")
        shutil.move(package, moved)
        out = os.path.join(self.folder, "\u0426\u0435\u043b\u044c \u76ee\u6a19")
        lines = self.drive(moved, ["watch-exit"], args=f"/S /D={h.win_path(out)}", env=self.env)
        self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))
        written = {}
        for root, _, files in os.walk(self.folder):
            for name in files:
                path = os.path.join(root, name)
                if not path.startswith(out + os.sep):
                    continue
                written[os.path.relpath(path, out).replace(os.sep, "/")] = read(path)
        self.assertEqual(written, {name: name.encode() for name in UNICODE_NAMES})
        self.assertEqual(sorted(os.listdir(self.folder)), sorted([os.path.basename(start), os.path.basename(out),
                                                                 os.path.basename(self.tmp), "pkg1"]))

    def test_unique_temp_in_a_unicode_temp_folder_runs_the_command_and_removes_a_deep_tree(self):
        marker = os.path.join(self.folder, "ran.txt")
        deep = "/".join(["\u0433\u043b\u0443\u0431\u043e\u043a\u043e" + "d" * 40] * 8) + "/\u65e5\U0001F389.txt"
        entries = [h.Entry("quick.exe", read(h.QUICK)), h.Entry(deep, b"deep")]
        package = self.package(entries, strings={1: ""}, options=(
            "--auto-start", "--no-ask-folder", "--folder-mode", "unique-temp", "--delete-temp",
            "--run", f'quick.exe "{h.win_path(marker)}"'))
        # The deepest path is well over 400 characters below the temporary folder.
        self.assertGreater(len(h.win_path(os.path.join(self.tmp, "PH00001", deep))), 400)
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"], env=self.env)
        self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))
        self.assertTrue(os.path.exists(marker), "the command ran")
        self.assertEqual(os.listdir(self.tmp), [], "the unique folder and its deep tree are removed")

    def test_a_folder_typed_in_any_script_receives_the_files(self):
        # Typed key by key (WM_CHAR), as a user would, in no code page.
        out = os.path.join(self.folder, "\u0426\u0435\u043b\u044c \u76ee\u6a19 \u2713")
        package = self.package([h.Entry("a.txt", b"a"), h.Entry("sub/b.txt", b"b")], strings={1: ""})
        typed = h.win_path(out)
        lines = self.drive(package, ["expect-dialog", f"type {typed}", "expect-dialog", "click Extract", "expect-box",
                                     "answer OK", "wait-exit"])
        shown = [h.DIALOG.match(line).group("folder") for line in lines if h.DIALOG.match(line)]
        self.assertEqual(shown[1], typed, "\n".join(lines))
        self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))
        self.assertEqual((read(os.path.join(out, "a.txt")), read(os.path.join(out, "sub", "b.txt"))), (b"a", b"b"))

    def test_one_package_gives_one_tree_under_two_locales(self):
        # The system's ANSI code page (1252 under en_US, 932 under ja_JP)
        # must not change what a package writes: UTF-8 names never pass
        # through it, and a --codepage package names its entries in Unicode
        # as well. An old package's names (no flag bit 11, no Unicode Path
        # field) are read in it, as ever: 82 A0 is "\u201a\u00a0" in 1252 and
        # "\u3042" in 932.
        utf8 = ["R\u00e9sum\u00e9.txt", "\u65e5\u672c\u8a9e\u306e\u30ac\u30a4\u30c9.txt",
                "\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438/\U0001F389 notes.txt", "plain.txt"]
        legacy = ["R\u00e9sum\u00e9.txt", "\u00c6r\u00f8/na\u00efve.txt", "plain.txt"]
        same = lambda names: {locale_name: {n: n.encode() for n in names} for locale_name in ("en_US", "ja_JP")}
        old = archive_bytes([("plain.txt", b"plain", None, None), (b"\x82\xa0/x.txt", b"in a folder", None, None),
                             (b"y\x82\xa0.txt", b"a file", None, None)])
        packages = (("utf-8", self.package([h.Entry(n, n.encode()) for n in utf8], strings={1: ""}), same(utf8)),
                    ("code page 1252", self.package([h.Entry(n, n.encode()) for n in legacy], strings={1: ""},
                                                    options=("--codepage", "1252")), same(legacy)),
                    ("old, in the ANSI code page", self.package([h.Entry("unused.txt")], strings={1: ""}, archive=old),
                     {"en_US": {"plain.txt": b"plain", "\u201a\u00a0/x.txt": b"in a folder",
                                "y\u201a\u00a0.txt": b"a file"},
                      "ja_JP": {"plain.txt": b"plain", "\u3042/x.txt": b"in a folder", "y\u3042.txt": b"a file"}}))
        for label, package, expected in packages:
            for locale_name in ("en_US", "ja_JP"):
                with self.subTest(package=label, locale=locale_name):
                    out = os.path.join(self.folder, f"out-{locale_name}")
                    shutil.rmtree(out, ignore_errors=True)
                    lines = self.drive(package, ["watch-exit"], args=f"/S /D={h.win_path(out)}", env=self.env,
                                       unix_env=compiled_locale(self, locale_name))
                    self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))
                    written = {}
                    for root, _, files in os.walk(out):
                        for name in files:
                            path = os.path.join(root, name)
                            written[os.path.relpath(path, out).replace(os.sep, "/")] = read(path)
                    self.assertEqual(written, expected[locale_name])

    def test_texts_in_japanese_and_russian_show_as_written(self):
        # The caption, the greeting, the replace prompt (a Russian text
        # naming a Japanese file) and the summary. (The progress bar's text
        # is painted, not a window's: the driver cannot read it.)
        caption = "\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7"
        greeting = "\u0414\u043e\u0431\u0440\u043e \u043f\u043e\u0436\u0430\u043b\u043e\u0432\u0430\u0442\u044c"
        replace = "%1 \u0443\u0436\u0435 \u0435\u0441\u0442\u044c. \u0417\u0430\u043c\u0435\u043d\u0438\u0442\u044c?"
        summary = "%1 \u500b\u306e\u30d5\u30a1\u30a4\u30eb\u3092\u5c55\u958b\u3057\u307e\u3057\u305f\u3002"
        name = "\u65e5\u672c.txt"
        package = self.package([h.Entry(name, b"new"), h.Entry("b.txt", b"b")], strings={8: replace, 11: summary},
                               options=("--caption", caption, "--greeting", greeting))
        os.makedirs(self.out)
        with open(os.path.join(self.out, name), "wb") as f:
            f.write(b"old")
        lines = self.drive(package, ["expect-box", "answer OK", "expect-dialog", f"set-folder {h.win_path(self.out)}",
                                     "click Extract", "expect-box", "answer Yes", "expect-box", "answer OK",
                                     "wait-exit"])
        shown = [(box["caption"], box["text"], box["buttons"]) for box in h.boxes(lines)]
        self.assertEqual(shown, [(caption, greeting, "OK"), (caption, replace.replace("%1", name), "Yes+No+Cancel"),
                                 (caption, summary.replace("%1", "2"), "OK")], "\n".join(lines))
        dialog = h.DIALOG.match([line for line in lines if line.startswith("dialog ")][0])
        self.assertEqual(dialog["caption"], caption)
        self.assertEqual(h.exit_code(lines), 0)
        self.assertEqual(read(os.path.join(self.out, name)), b"new")


class Switches(PackageTest):
    """The package's command line: /S, /D=, /O and /?, and the exit codes.
    A silent run shows no window at all: `watch-exit` reports every visible
    window of the package until it ends."""

    def setUp(self):
        super().setUp()
        self.tmp = os.path.join(self.folder, "tmp")
        os.makedirs(self.tmp)
        self.env = {"TMP": h.win_path(self.tmp), "TEMP": h.win_path(self.tmp)}

    def silent(self, package, args, **kwargs):
        lines = self.drive(package, ["watch-exit"], args=args, env=self.env, **kwargs)
        self.assertEqual(h.windows(lines), [], "\n".join(lines))
        return lines

    def test_silent_run_by_each_folder_mode(self):
        fixed = os.path.join(self.folder, "fixed")
        for ask in (h.CFG_ASK_FOLDER, 0):
            for mode in (h.FOLDER_TEMP, h.FOLDER_PROGRAM, h.FOLDER_UNIQUE_TEMP, h.FOLDER_FIXED):
                with self.subTest(ask=ask, mode=mode):
                    # The default greeting would be a box in a run with the dialog.
                    package = self.package(TWO_FILES, h.config_record(ask, mode, folder=h.win_path(fixed)))
                    shutil.rmtree(self.tmp)
                    os.makedirs(self.tmp)
                    shutil.rmtree(fixed, ignore_errors=True)
                    lines = self.silent(package, "/S")
                    self.assertEqual(h.exit_code(lines), 0, "\n".join(lines))
                    where = {h.FOLDER_TEMP: self.tmp, h.FOLDER_PROGRAM: os.path.dirname(package),
                             h.FOLDER_UNIQUE_TEMP: unique_folder(self.tmp), h.FOLDER_FIXED: fixed}[mode]
                    self.assertEqual(read(os.path.join(where, "sub", "b.bin")), bytes(range(256)) * 300)

    def test_existing_files_kept_unless_overwrite(self):
        for flags, args, content in ((0, "/S", b"old"), (0, "/s /o", b"new"), (h.CFG_OVERWRITE, "/S", b"new")):
            with self.subTest(flags=flags, args=args):
                config = h.config_record(h.CFG_ASK_FOLDER | flags, h.FOLDER_FIXED, folder=h.win_path(self.out))
                package = self.package([h.Entry("a.txt", b"new"), h.Entry("b.txt", b"b")], config)
                shutil.rmtree(self.out, ignore_errors=True)
                os.makedirs(self.out)
                with open(os.path.join(self.out, "a.txt"), "wb") as f:
                    f.write(b"old")
                lines = self.silent(package, args)
                self.assertEqual(h.exit_code(lines), 0)
                self.assertEqual(read(os.path.join(self.out, "a.txt")), content)
                self.assertEqual(read(os.path.join(self.out, "b.txt")), b"b")

    def test_destination_with_spaces(self):
        out = os.path.join(self.folder, "out dir", "with  two spaces")
        package = self.package(TWO_FILES, strings={1: ""})
        # Silent: the folder is the rest of the line.
        lines = self.silent(package, f"/S /D={h.win_path(out)}")
        self.assertEqual(h.exit_code(lines), 0)
        self.assertEqual(read(os.path.join(out, "a.txt")), b"hello\r\n")
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(package), "a.txt")))
        # With the dialog: the folder box holds it, the overwrite box is ticked by /O.
        lines = self.drive(package, ["expect-dialog", "click Cancel", "wait-exit"], args=f"/o /D={h.win_path(out)}")
        dialog = h.DIALOG.match([line for line in lines if line.startswith("dialog ")][0])
        self.assertEqual((dialog["folder"], dialog["overwrite"]), (h.win_path(out), "1"))
        # Without the folder box: /D= wins over the folder mode.
        shutil.rmtree(out)
        package = self.quiet(TWO_FILES, folder=h.win_path(self.out))
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"], args=f"/D={h.win_path(out)}")
        self.assertEqual(h.exit_code(lines), 0)
        self.assertTrue(os.path.isfile(os.path.join(out, "sub", "b.bin")))
        self.assertFalse(os.path.exists(self.out))

    def test_silent_failures_end_with_exit_code_2_and_no_box(self):
        tools = [h.Entry("quick.exe", read(h.QUICK))]
        cases = [
            ("crc mismatch", self.quiet([h.Entry("one.txt", b"1", crc=5)], folder=h.win_path(self.out)), "/S"),
            ("no destination", self.package(TWO_FILES, h.config_record(0, 5)), "/S"),
            ("command cannot start", self.quiet(tools, folder=h.win_path(self.out), command="missing.exe"), "/S"),
            ("empty /D=", self.package(TWO_FILES), "/S /D="),
            ("folder cannot be made", self.package(TWO_FILES), f"/S /D={h.win_path(self.folder)}\\q.txt\\x"),
        ]
        with open(os.path.join(self.folder, "q.txt"), "wb") as f:
            f.write(b"a file in the way")
        for label, package, args in cases:
            with self.subTest(label):
                lines = self.silent(package, args, cwd=self.folder)
                self.assertEqual(h.exit_code(lines), 2, "\n".join(lines))

    def test_the_commands_exit_code_is_passed_back(self):
        tools = [h.Entry("quick.exe", read(h.QUICK))]
        package = self.quiet(tools, folder=h.win_path(self.out), command="quick.exe --exit 7")
        self.assertEqual(h.exit_code(self.silent(package, "/S")), 7)
        shutil.rmtree(self.out)
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"])
        self.assertEqual(h.exit_code(lines), 7)
        # A failure after the command wins: the removal of a held file.
        config = h.config_record(h.CFG_AUTO_START | h.CFG_DELETE_TEMP, h.FOLDER_UNIQUE_TEMP,
                                 command="holdfile.exe --spawn held.dat 4000")
        package = self.package([h.Entry("holdfile.exe", read(h.HOLDFILE))], config, {1: ""})
        self.assertEqual(h.exit_code(self.silent(package, "/S")), 2)

    def test_switch_list(self):
        package = self.package(TWO_FILES)
        lines = self.drive(package, ["expect-box", "answer OK", "wait-exit"], args="/?")
        (box,) = h.boxes(lines)
        self.assertEqual((box["caption"], box["icon"], box["buttons"]), ("package.exe", "information", "OK"))
        for switch in ("/S\t", "/D=FOLDER\t", "/O\t", "/?\t", "Exit codes", "\\n2\t"):
            self.assertIn(switch, box["text"])
        self.assertEqual(h.exit_code(lines), 0)
        self.assertEqual(sorted(os.listdir(os.path.dirname(package))), ["package.exe", "script.txt"])


class CommandLineTable(PackageTest):
    """Command lines as scripts and administrators write them, against one
    package whose command (quick.exe --argv) writes back the arguments it was
    given and ends with their count; its silent command adds /quiet. Each
    row: the arguments, the exit code, where the files went, the arguments
    the command read back (None: it did not run) and lines the log holds."""

    def setUp(self):
        super().setUp()
        self.marker = os.path.join(self.folder, "argv.txt")
        command = f'quick.exe --argv "{h.win_path(self.marker)}"'
        config = h.config_record(h.CFG_AUTO_START, h.FOLDER_FIXED, h.win_path(os.path.join(self.folder, "default")),
                                 command)
        entries = [h.Entry("quick.exe", read(h.QUICK))] + TWO_FILES
        self.pkg = self.package(entries, config, {1: ""}, options=["--run-silent", command + " /quiet"])

    def run_row(self, args, script=("watch-exit",)):
        if os.path.exists(self.marker):
            os.remove(self.marker)
        return self.drive(self.pkg, list(script), args=args)

    def started(self):
        if not os.path.exists(self.marker):
            return None
        return read(self.marker).decode().splitlines()

    def test_switches_quoting_arguments_and_modes(self):
        d = lambda name: os.path.join(self.folder, "dest dir", name)  # noqa: E731
        w = lambda name: h.win_path(d(name))  # noqa: E731
        rows = [
            # /D= quoted as a whole, first or last; unquoted and last; /D="..." then more.
            (f'/S "/D={w("q1")}"', 1, d("q1"), ["/quiet"]),
            (f'"/D={w("q2")}" /S', 1, d("q2"), ["/quiet"]),
            (f"/s /D={w('q3 two  spaces')}", 1, d("q3 two  spaces"), ["/quiet"]),
            (f'/D="{w("q4")}" /S /X', 0, d("q4"), None),
            # "--": the rest reaches the command as given, quotes and all.
            (f'/S "/D={w("q5")}" -- "two words" "say \\"hi\\"" plain', 4, d("q5"),
             ["/quiet", "two words", 'say "hi"', "plain"]),
            # A line longer than a formatted text holds (1024 bytes) arrives whole.
            (f'/S "/D={w("q8")}" -- ' + "L" * 1500, 2, d("q8"), ["/quiet", "L" * 1500]),
            # Unknown switches: no window under /S, nothing written.
            (f'/S -y "/D={w("q6")}"', 2, None, None),
            (f'/S /quiet INSTALLDIR=C:\\X "/D={w("q7")}"', 2, None, None),
        ]
        for args, code, where, argv in rows:
            with self.subTest(args):
                lines = self.run_row(args)
                self.assertEqual(h.windows(lines), [], "\n".join(lines))
                self.assertEqual(h.exit_code(lines), code, "\n".join(lines))
                self.assertEqual(self.started(), argv)
                if where:
                    self.assertEqual(read(os.path.join(where, "sub", "b.bin")), bytes(range(256)) * 300)
        self.assertFalse(os.path.exists(d("q6")) or os.path.exists(d("q7")))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "default")), "a row went to the default folder")

    def test_unknown_switch_with_the_dialog_shows_the_list_and_fails(self):
        lines = self.run_row("-y", ["expect-box", "answer OK", "wait-exit"])
        (box,) = h.boxes(lines)
        self.assertEqual((box["icon"], box["buttons"]), ("error", "OK"))
        self.assertIn("/LOG=FILE\t", box["text"])
        self.assertEqual(h.exit_code(lines), 2)
        self.assertIsNone(self.started())
        self.assertFalse(os.path.exists(os.path.join(self.folder, "default")))

    def test_passive_shows_progress_asks_nothing_and_runs_the_silent_command(self):
        out = os.path.join(self.folder, "passive")
        os.makedirs(out)
        with open(os.path.join(out, "a.txt"), "wb") as f:
            f.write(b"old")  # no replace prompt: kept, as under /S
        lines = self.run_row(f"/P /D={h.win_path(out)}", ["expect-dialog", "wait-exit"])
        self.assertEqual(h.boxes(lines), [], "\n".join(lines))
        self.assertEqual(h.exit_code(lines), 1, "\n".join(lines))
        self.assertEqual(self.started(), ["/quiet"])
        self.assertEqual(read(os.path.join(out, "a.txt")), b"old")
        self.assertTrue(os.path.isfile(os.path.join(out, "sub", "b.bin")))
        # Without /S or /P the package's own command line runs.
        lines = self.run_row(f"/O /D={h.win_path(out)}", ["expect-box", "answer OK", "wait-exit"])
        self.assertEqual(h.exit_code(lines), 0)
        self.assertEqual(self.started(), [])
        self.assertEqual(read(os.path.join(out, "a.txt")), b"hello\r\n")

    def test_log_in_a_folder_with_spaces_and_other_scripts(self):
        logs = os.path.join(self.folder, "l\u00f6g dir \u65e5\u672c")
        os.makedirs(logs)
        log = os.path.join(logs, "run \u00fc.log")
        out = os.path.join(self.folder, "logged")
        lines = self.run_row(f'/S "/LOG={h.win_path(log)}" "/D={h.win_path(out)}" -- PASSWORD=hunter2')
        self.assertEqual(h.exit_code(lines), 2, "\n".join(lines))
        self.assertEqual(self.started(), ["/quiet", "PASSWORD=hunter2"])
        text = read(log).decode("utf-8").splitlines()
        # What follows "--" reaches the command but not the log.
        self.assertNotIn("hunter2", "\n".join(text))
        self.assertIn("command arguments: given after --, not logged", text)
        self.assertTrue(text[0].startswith("package: ") and text[0].endswith("package.exe"), text)
        self.assertIn("destination: " + h.win_path(out), text)
        self.assertIn("written: " + h.win_path(os.path.join(out, "a.txt")), text)
        self.assertIn("written: " + h.win_path(os.path.join(out, "sub", "b.bin")), text)
        self.assertIn(f'command: quick.exe --argv "{h.win_path(self.marker)}" /quiet', text)
        self.assertEqual(text[-2:], ["command exit code: 2", "exit code: 2"])
        # An unknown switch is logged too.
        lines = self.run_row(f'"/LOG={h.win_path(log)}" /S -y')
        self.assertEqual(h.exit_code(lines), 2)
        text = read(log).decode("utf-8").splitlines()
        self.assertIn("unknown switch: -y", text)
        self.assertEqual(text[-1], "exit code: 2")
        # A log that cannot be made is a failure that names it, before anything is unpacked.
        missing = os.path.join(self.folder, "no such folder", "run.log")
        lines = self.run_row(f'"/LOG={h.win_path(missing)}" /D={h.win_path(out)}-2', ["expect-box", "answer OK",
                                                                                     "wait-exit"])
        (box,) = h.boxes(lines)
        self.assertEqual(box["icon"], "error")
        self.assertTrue(box["text"].startswith(h.win_path(missing) + ": "), box["text"])
        self.assertEqual(h.exit_code(lines), 2)
        self.assertFalse(os.path.exists(out + "-2"))
        self.assertIsNone(self.started())

    def test_a_failure_in_the_middle_names_its_file_and_the_log_keeps_what_came_before(self):
        out = os.path.join(self.folder, "blocked")
        os.makedirs(out)
        with open(os.path.join(out, "sub"), "wb") as f:
            f.write(b"a file where the folder goes")
        log = os.path.join(self.folder, "blocked.log")
        blocked = h.win_path(os.path.join(out, "sub", "b.bin"))
        lines = self.run_row(f'"/LOG={h.win_path(log)}" /D={h.win_path(out)}', ["expect-box", "answer OK",
                                                                                 "wait-exit"])
        (box,) = h.boxes(lines)
        self.assertEqual(box["icon"], "error")
        self.assertTrue(box["text"].startswith(blocked + ": "), box["text"])
        self.assertEqual(h.exit_code(lines), 2)
        self.assertIsNone(self.started())
        text = read(log).decode("utf-8").splitlines()
        self.assertIn("written: " + h.win_path(os.path.join(out, "a.txt")), text)
        self.assertIn("refused: " + blocked, text)
        self.assertIn("error: " + box["text"].replace("\\r", "").replace("\\n", "").rstrip(), text)
        self.assertEqual(text[-1], "exit code: 2")
        self.assertFalse(any(line.startswith("command:") for line in text), text)

    def test_a_missing_command_is_named(self):
        package = self.quiet([h.Entry("a.txt", b"a")], folder=h.win_path(self.out), command="absent.exe /x")
        lines = self.drive(package, ["expect-box", "answer OK", "expect-box", "answer OK", "wait-exit"])
        summary, failure = h.boxes(lines)
        self.assertEqual(failure["text"], "absent.exe /x: " + system_text(0x80070002))
        self.assertEqual(h.exit_code(lines), 2)


class DialogLooks(PackageTest):
    def test_empty_about_and_link_are_hidden_and_the_dialog_centred(self):
        shown = {}
        for label, about, link in (("both", "About it.", "https://example.org/"), ("neither", "", "")):
            package = self.package(TWO_FILES, strings={0: about, 1: ""}, options=["--link", link])
            # Two Wine runs share two cores in the test command: the dialog may be slow to come.
            lines = self.drive(package, ["expect-dialog", "control 9", "control 1011", "click Cancel", "wait-exit"],
                               timeout_ms=60000)
            dialogs = [line for line in lines if line.startswith("dialog ")]
            self.assertTrue(dialogs, "\n".join(lines))
            dialog = h.rect(h.DIALOG.match(dialogs[0])["rect"])
            controls = {line.split()[1]: line for line in lines if line.startswith("control ")}
            shown[label] = (dialog, {c: "visible=1" in controls[c] for c in ("9", "1011")},
                            h.rect(controls["1011"].split()[2].split("=")[1]))
            left, top, right, bottom = dialog
            # The screen is 1024 x 768.
            self.assertLessEqual(abs(left + right - 1024), 3, lines)
            self.assertLessEqual(abs(top + bottom - 768), 3, lines)
        self.assertEqual(shown["both"][1], {"9": True, "1011": True})
        self.assertEqual(shown["neither"][1], {"9": False, "1011": False})
        both, neither = shown["both"][0], shown["neither"][0]
        link = shown["both"][2]
        self.assertEqual(both[2] - both[0], neither[2] - neither[0])
        self.assertEqual((both[3] - both[1]) - (neither[3] - neither[1]), link[3] - link[1],
                         "the dialog loses the link's strip")

    def red_icon(self, *raw):
        """A red icon of 16x16 and 32x32 bitmaps, and PNG images of the sizes in `raw`."""
        args = []
        for size in (16, 32) + raw:
            image = os.path.join(self.folder, f"red{size}.png")
            subprocess.run(["convert", "-size", f"{size}x{size}", "xc:#ff0000", image], check=True)
            args.append(image if size not in raw else "--raw=" + image)
        icon = os.path.join(self.folder, "red.ico")
        subprocess.run(["icotool", "-c", "-o", icon] + args, check=True)
        return icon

    def test_icon_and_version_as_the_system_reads_them(self):
        versions = ["--version", "file-version=3.1.4.1", "--version", "company=Example Ltd", "--version",
                    "description=Example setup", "--version", "copyright=(c) 2026 Example Ltd"]
        package = self.package(TWO_FILES, options=["--icon", self.red_icon(48)] + versions)
        read = WINE.run([h.QUICK, "--resources", h.win_path(package)]).stdout.splitlines()
        for line in ("fixed 00030001 00040001 00030001 00040001", "string CompanyName = Example Ltd",
                     "string FileDescription = Example setup", "string FileVersion = 3.1.4.1",
                     "string LegalCopyright = (c) 2026 Example Ltd", "string OriginalFilename = package.exe",
                     "string ProductVersion = 3.1.4.1", "icon 32x32"):
            self.assertIn(line, read)
        plain = self.package(TWO_FILES)
        read = WINE.run([h.QUICK, "--resources", h.win_path(plain)]).stdout.splitlines()
        self.assertEqual(read, ["no version information", "no icon"])

    def test_the_packages_icon_is_in_the_title_bar(self):
        icon = self.red_icon()
        shots = {}
        for label, options in (("with", ["--icon", icon]), ("without", [])):
            package = self.package(TWO_FILES, strings={1: ""}, options=options)

            where = {}

            def on_line(line):
                if line.startswith("dialog "):
                    where["rect"] = h.rect(h.DIALOG.match(line)["rect"])
                if line == "shoot":  # once the dialog has painted itself
                    left, top, right, bottom = where["rect"]
                    shots[label] = WINE.screenshot(crop=(left, top, left + 40, top + 24))
                    WINE.screenshot(os.path.join(self.folder, f"dialog-{label}.png"), crop=(left, top, right, bottom))

            lines = self.drive(package, ["expect-dialog", "sleep 700", "say shoot", "sleep 300", "click Cancel",
                                         "wait-exit"], on_line=on_line)
            self.assertEqual(h.exit_code(lines), 1)
        red = {label: sum(1 for row in h.parse_ppm(shot)[2] for p in row if p == (255, 0, 0))
               for label, shot in shots.items()}
        self.assertGreater(red["with"], 100, "the red icon at the caption's left")
        self.assertEqual(red["without"], 0)

    def test_dialog_is_on_screen_while_an_automatic_start_extracts(self):
        import random
        blob = random.Random(5).randbytes(1 << 20)
        entries = [h.Entry(f"big{i:02}.bin", blob[i:] + blob[:i], method=0) for i in range(29)]
        package = self.quiet(entries + [h.long_entry("long.bin")], folder=h.win_path(self.out))
        shot = os.path.join(self.folder, "extracting.png")

        def on_line(line):
            if line.startswith("progress-visible"):
                WINE.screenshot(shot)

        lines = self.drive(package, ["expect-progress", "expect-box", "answer OK", "wait-exit"], on_line=on_line,
                           timeout_ms=120000)
        self.assertTrue(any(line.startswith("progress-visible") for line in lines), "\n".join(lines))
        self.assertBox(h.boxes(lines)[0], "30 file(s) unzipped successfully.", "warning")
        self.assertEqual(h.exit_code(lines), 0)
        self.assertTrue(os.path.getsize(shot) > 0)


def system_text(code):
    """The system's text for a status, as the driver's transcript shows it."""
    text = WINE.run([h.QUICK, "--system-text", hex(code)]).stdout
    return text.replace("\r", "").replace("\n", "\\n")


def colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


class ProgressBar(PackageTest):
    """The bar seen mid-extraction: highlight colour left of the split, the
    highlight-text colour right of it, inside a two-pixel sunken frame."""

    def test_bar_pixels_while_a_large_package_extracts(self):
        import random
        rng = random.Random(7)
        # Poorly compressible data, then an entry that unpacks for a while.
        blob = rng.randbytes(1 << 20)
        entries = [h.Entry(f"big{i:02}.bin", blob[i:] + blob[:i], method=0) for i in range(59)]
        entries.append(h.long_entry("long.bin"))
        package = self.package(entries, strings={1: ""})
        shots = []
        state = {}

        def on_line(line):
            if line.startswith("progress "):
                fields = dict(f.split("=") for f in line.split()[1:])
                state.update(rect=h.rect(fields["rect"]), hi=colour(fields["highlight"]),
                             hitext=colour(fields["highlight-text"]))
            if line == "extracting":
                for _ in range(40):
                    shots.append(WINE.screenshot(crop=state["rect"]))
                    if self.split_of(shots[-1], state) is not None:
                        full = os.path.join(self.folder, "progress.png")
                        WINE.screenshot(full)
                        break

        lines = self.drive(package, ["expect-dialog", f"set-folder {h.win_path(self.out)}", "progress",
                                     "click Extract", "say extracting", "expect-box", "answer OK", "wait-exit"],
                           on_line=on_line, timeout_ms=120000)
        self.assertEqual(h.exit_code(lines), 0)
        splits = [self.split_of(shot, state) for shot in shots]
        seen = [s for s in splits if s is not None]
        self.assertTrue(seen, f"no partly filled bar in {len(shots)} screenshots")
        width, height, rows = h.parse_ppm(shots[splits.index(seen[0])])
        split = seen[0]
        # The sunken frame: black then dark grey on the left and top, white
        # then light grey on the right and bottom.
        for x in (3, width // 2, width - 4):
            self.assertEqual([rows[y][x] for y in (0, 1, height - 2, height - 1)],
                             [(0, 0, 0), (64, 64, 64), (192, 192, 192), (255, 255, 255)])
        for y in (3, height // 2, height - 4):
            self.assertEqual([rows[y][x] for x in (0, 1, width - 2, width - 1)],
                             [(0, 0, 0), (64, 64, 64), (192, 192, 192), (255, 255, 255)])
        # The text, centred, is drawn in the highlight colour right of the split
        # and in the highlight-text colour left of it.
        middle = [rows[y] for y in range(3, height - 3)]
        right = sum(1 for row in middle for p in row[split:width - 2] if p == state["hi"])
        self.assertGreater(right, 20, "text in the highlight colour on the unfilled part")
        # The run went on to its end.
        self.assertTrue(any(line.startswith("box ") and "60 file(s)" in line for line in lines))

    @staticmethod
    def split_of(shot, state):
        """The column where the highlighted part ends, when the bar is partly
        filled: along the first and the last inner row (which the text does
        not reach) the pixels are highlight colour up to that column and
        highlight-text colour after it."""
        width, height, rows = h.parse_ppm(shot)
        splits = set()
        for y in (2, height - 3):
            kinds = "".join("h" if p == state["hi"] else "t" if p == state["hitext"] else "?"
                            for p in rows[y][2:width - 2])
            split = kinds.find("t")
            if split <= 0 or kinds[split:] != "t" * (len(kinds) - split) or kinds[:split] != "h" * split:
                return None
            splits.add(split + 2)
        return splits.pop() if len(splits) == 1 else None


if __name__ == "__main__":
    if not h.SFXPACK or not os.path.exists(h.SFXPACK):
        sys.exit(f"sfxpack not found at {h.SFXPACK!r}: build it (cmake --build build/native --target sfxpack) "
                 "or point the SFXPACK cache variable of this build at it")
    h.exit_if_cannot_run([h.STUB, h.DRIVER, h.HOLDFILE, h.QUICK], "end-to-end tests on " + (h.STUB or "no stub"))
    print(f"stub under test: {h.STUB} ({h.pe_machine(h.STUB)})", flush=True)
    unittest.main(verbosity=2)
