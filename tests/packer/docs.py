#!/usr/bin/env python3
"""sfxpack's documentation against the sfxpack that was built: `--help`, the
man page and the bash completion name the same options, the completion
offers --no-FLAG for exactly the options that take it, the man page lists
every exit status that --help does, and the example package file shows every
key, each with a comment.

  SFX_SFXPACK  the sfxpack to ask"""
import os
import re
import subprocess
import unittest

SFXPACK = os.environ.get("SFX_SFXPACK", "")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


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
                                              "overwrite", "quiet"])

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
