#!/usr/bin/env python3
"""sfxpack's documentation against the sfxpack that was built: `--help`, the
man page and the bash completion name the same options, the completion
offers --no-FLAG for exactly the options that take it, the man page lists
every exit status that --help does, and the example package file shows every
key, each with a comment. From the table of texts (resources/texts.h): every
text's key is documented everywhere, and every message is listed with its
inserts.

  SFX_SFXPACK  the sfxpack to ask"""
import os
import re
import subprocess
import sys
import unittest

SFXPACK = os.environ.get("SFX_SFXPACK", "")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "resources"))
import texts_table  # noqa: E402


def read(*path):
    with open(os.path.join(SOURCE, *path), encoding="utf-8") as f:
        return f.read()


def sfxpack(*args):
    return subprocess.run([SFXPACK, *args], capture_output=True, text=True)


class Docs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.help = sfxpack("--help").stdout
        # The options of --help: the long names at the start of its option lines.
        cls.options = set(re.findall(r"^  (?:-\w, )?--([a-z0-9-]+)", cls.help, re.M))
        # Taking --no-NAME is what makes a flag; the others call it unknown.
        cls.flags = {o for o in cls.options if "unknown option" not in sfxpack("--no-" + o).stderr}

    def test_help_names_the_options_sfxpack_takes(self):
        self.assertGreater(len(self.options), 30, self.help)
        for option in sorted(self.options - {"help", "version"}):
            with self.subTest(option=option):
                self.assertNotIn("unknown option", sfxpack("--" + option).stderr)
        self.assertEqual(sorted(self.flags), ["ask-folder", "auto-start", "ctl3d", "delete-temp", "follow-links",
                                              "overwrite", "quiet", "strict", "summary"])

    def test_man_page_names_the_same_options(self):
        man = read("packer", "sfxpack.1")
        # The options a .TP entry of the man page describes.
        described = set()
        for tag in re.findall(r"^\.TP\n(.*)$", man, re.M):
            described |= set(re.findall(r"\\-\\-((?:[a-z0-9]|\\-)+)", tag))
        # ("--no-..." stands for the negated flags.)
        described = {d.replace("\\-", "-") for d in described} - {"no-"}
        self.assertEqual(sorted(self.options - described), [], "options --help has and the man page lacks")
        self.assertEqual(sorted(described - self.options), [], "options the man page has and --help lacks")
        # Every exit status of --help, in the man page's EXIT STATUS.
        codes = re.search(r"Exit codes: (.*?)\.\n", self.help, re.S).group(1)
        status = man.split(".SH EXIT STATUS", 1)[1].split(".SH", 1)[0]
        for code in re.findall(r"(?:^|, )(\d) ", codes):
            self.assertRegex(status, rf"(?m)(^|, ){code} ", f"exit status {code}")

    def test_completion_offers_the_same_options(self):
        script = read("packer", "sfxpack.bash")
        words = set(re.findall(r"--([a-z0-9-]+)", re.search(r'local options="(.*?)"', script, re.S).group(1)))
        negated = {w[3:] for w in words if w.startswith("no-")}
        self.assertEqual(sorted(self.options - words), [], "options the completion lacks")
        self.assertEqual(sorted(words - negated - self.options - {"no-" + n for n in negated}), [],
                         "options the completion offers that --help lacks")
        self.assertEqual(sorted(negated), sorted(self.flags), "--no- forms offered")
        # Each value word the completion offers is one sfxpack takes.
        for option, values in (("--folder-mode", "temp program unique-temp fixed"),
                               ("--execution-level", "asInvoker requireAdministrator highestAvailable"),
                               ("--arch", "32 64")):
            self.assertIn(f'{option}) COMPREPLY=($(compgen -W "{values}"', script)
            for value in values.split():
                self.assertNotIn(option + " is ", sfxpack(option, value).stderr, value)
        keys = re.search(r'--version\) COMPREPLY=\(\$\(compgen -W "(.*?)"', script, re.S).group(1).split()
        table = read("examples", "package.toml").split("\n[version]", 1)[1].split("\n[messages]")[0]
        self.assertEqual(sorted(k.rstrip("=") for k in keys), sorted(re.findall(r"(?m)^([a-z-]+) = ", table)))
        for key in keys:
            self.assertNotIn("unknown version key", sfxpack("--version", key + "x").stderr, key)

    def test_example_package_file_shows_every_key_with_a_comment(self):
        example = read("examples", "package.toml")
        lines = [l for l in example.splitlines() if re.match(r"^#? ?[a-z0-9-]+ = ", l)]
        keys = {re.match(r"^#? ?([a-z0-9-]+) = ", l).group(1) for l in lines}
        # Not keys: --best is level 12, --version fields and --message texts are tables.
        self.assertEqual(sorted(self.options - {"config", "help", "version", "message", "best"} - keys), [])
        for line in lines:
            self.assertRegex(line, r"\S\s+# \S", f"a key without its comment: {line}")
        for table in ("[version]", "[messages]"):
            self.assertRegex(example, rf"(?m)^{re.escape(table)}\s+# \S")


class TextTable(unittest.TestCase):
    """What resources/texts.h holds, documented everywhere it belongs."""

    @classmethod
    def setUpClass(cls):
        cls.rows = texts_table.rows()
        cls.keys = [row.key for row in cls.rows if row.key]
        cls.messages = [row for row in cls.rows if row.kind == "MESSAGE"]

    def test_every_text_key_is_documented(self):
        help_text = sfxpack("--help").stdout
        options = set(re.findall(r"^  (?:-\w, )?--([a-z0-9-]+)", help_text, re.M))
        man = read("packer", "sfxpack.1")
        tags = " ".join(re.findall(r"^\.TP\n(.*)$", man, re.M)).replace("\\-", "-")
        script = read("packer", "sfxpack.bash")
        offered = set(re.findall(r"--([a-z0-9-]+)", re.search(r'local options="(.*?)"', script, re.S).group(1)))
        # The case arms that complete nothing: the options that take free text.
        free = set()
        for arm in re.findall(r"((?:--[a-z0-9-]+\|?(?:\\\n\s*)?)+)\)\s*return ;;", script):
            free |= set(re.findall(r"--([a-z0-9-]+)", arm))
        example = set(re.findall(r"(?m)^#? ?([a-z0-9-]+) = ", read("examples", "package.toml")))
        self.assertGreater(len(self.keys), 10)
        for key in self.keys:
            with self.subTest(key=key):
                self.assertIn(key, options, "--help")
                self.assertRegex(tags, rf"(^|\s|,)\\fB--{key}\\fR", "the man page's options")
                self.assertIn(key, offered, "the completion's options")
                self.assertIn(key, free, "the completion's options that take a text")
                self.assertIn(key, example, "examples/package.toml")

    def test_every_message_is_listed_with_its_inserts(self):
        help_text = sfxpack("--help").stdout
        man = read("packer", "sfxpack.1")
        entry = man.split("\\fB\\-\\-message\\fR", 1)[1].split("\n.TP", 1)[0].split("\n.SS", 1)[0]
        items = dict(re.findall(r"^\.IP (\d+) 4\n((?:[^.].*\n|\.PD.*\n)+)", entry, re.M))
        self.assertEqual(sorted(int(i) for i in items), sorted(row.id for row in self.messages),
                         "the messages the man page lists under --message")
        help_items = dict(re.findall(r"^ {5,7}(\d+)  (.*(?:\n {10}\S.*)*)", help_text, re.M))
        self.assertEqual(sorted(int(i) for i in help_items), sorted(row.id for row in self.messages),
                         "the messages --help lists under --message")
        for row in self.messages:
            with self.subTest(message=row.id):
                for listed in (items[str(row.id)], help_items[str(row.id)]):
                    inserts = set(re.findall(r"%(\d)", listed))
                    self.assertEqual(inserts, {str(n) for n in range(1, (row.inserts or 0) + 1)}, listed)
                    self.assertEqual("formatted" in listed, row.inserts is not None, listed)
                    if row.key:
                        self.assertIn(row.key, listed)
        last = max(row.id for row in self.messages)
        self.assertTrue(f"messages by number (0-{last})" in read("examples", "package.toml"),
                        f"examples/package.toml's [messages] does not say 0-{last}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
