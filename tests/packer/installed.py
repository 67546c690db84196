#!/usr/bin/env python3
"""The installed sfxpack: `cmake --install` into a temporary prefix, and the
Debian package from `cpack -G DEB` unpacked with `dpkg -x`. From each, the
installed sfxpack packs without --stub (both architectures) and verifies the
package; the man page, the bash completion and the example package file are
where they belong, and the example names every key that sfxpack knows.

  SFX_BUILD  the native build folder (configured with both stubs built)
Exits 77 (skipped) when a stub has not been built."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ.get("SFX_BUILD", "")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sfxpack-installed-")
        cls.payload = os.path.join(SOURCE, "examples", "payload")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def check_tree(self, root, prefix):
        """Everything in place below root + prefix; packs and verifies."""
        base = root + prefix
        sfxpack = os.path.join(base, "bin", "sfxpack")
        for path in ("bin/sfxpack", "share/sfxpack/sfxstub.exe", "share/sfxpack/sfxstub64.exe",
                     "share/man/man1/sfxpack.1", "share/bash-completion/completions/sfxpack",
                     "share/doc/sfxpack/examples/package.toml"):
            self.assertTrue(os.path.isfile(os.path.join(base, path)), path)
        for arch in ("32", "64"):
            with self.subTest(arch=arch):
                package = os.path.join(self.work, f"p{arch}.exe")
                made = subprocess.run([sfxpack, self.payload, "-o", package, "-q", "--arch", arch],
                                      capture_output=True, text=True)
                self.assertEqual(made.returncode, 0, made.stderr)
                listing = subprocess.run([sfxpack, "list", package], capture_output=True, text=True).stdout
                self.assertIn("x86_64" if arch == "64" else "i686", listing)
                verified = subprocess.run([sfxpack, "verify", package], capture_output=True, text=True)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertIn("verified:", verified.stdout)
        # The example package file is accepted as it stands.
        example = os.path.join(self.work, "example")
        shutil.rmtree(example, ignore_errors=True)
        shutil.copytree(self.payload, os.path.join(example, "payload"))
        shutil.copy(os.path.join(base, "share/doc/sfxpack/examples/package.toml"), example)
        made = subprocess.run([sfxpack, "-c", os.path.join(example, "package.toml")], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertTrue(os.path.isfile(os.path.join(example, "example-setup.exe")))
        # The man page renders without warnings; the completion is valid bash.
        man = subprocess.run(["man", "--warnings", "-l", os.path.join(base, "share/man/man1/sfxpack.1")],
                             capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((man.returncode, man.stderr), (0, ""))
        self.assertIn("sfxpack - make a self-extracting package", man.stdout)
        completion = subprocess.run(["bash", "-c", f"source {base}/share/bash-completion/completions/sfxpack"
                                     " && complete -p sfxpack"], capture_output=True, text=True)
        self.assertIn("_sfxpack", completion.stdout, completion.stderr)

    def test_cmake_install_into_a_prefix(self):
        prefix = os.path.join(self.work, "prefix")
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.check_tree(prefix, "")

    def test_debian_package(self):
        out = os.path.join(self.work, "deb")
        made = subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        (deb,) = [f for f in os.listdir(out) if f.endswith(".deb")]
        fields = subprocess.run(["dpkg-deb", "-f", os.path.join(out, deb)], capture_output=True, text=True).stdout
        self.assertIn("Package: sfxpack", fields)
        self.assertRegex(fields, r"Depends: .*libdeflate")
        root = os.path.join(self.work, "unpacked")
        subprocess.run(["dpkg", "-x", os.path.join(out, deb), root], check=True)
        kind = subprocess.run(["file", "-b", os.path.join(root, "usr/bin/sfxpack")], capture_output=True, text=True)
        self.assertIn(", stripped", kind.stdout)
        self.check_tree(root, "/usr")

    def test_example_names_every_key(self):
        help_text = subprocess.run([os.path.join(BUILD, "sfxpack"), "--help"], capture_output=True, text=True).stdout
        options = set(re.findall(r"^  (?:-\w, )?--([a-z0-9-]+)", help_text, re.M))
        # Not keys: --best is --level 12; [version] and [messages] are tables.
        options -= {"config", "help", "version", "message", "best"}
        with open(os.path.join(SOURCE, "examples", "package.toml")) as f:
            keys = set(re.findall(r"^#? ?([a-z0-9-]+) = ", f.read(), re.M))
        self.assertEqual(sorted(options - keys), [], "options the example does not show")
        with open(os.path.join(SOURCE, "examples", "package.toml")) as f:
            text = f.read()
        self.assertRegex(text, r"(?m)^\[version\] ")
        self.assertRegex(text, r"(?m)^\[messages\](\s+#.*)?$")


if __name__ == "__main__":
    missing = [p for p in (cache_value("SFX_STUB32"), cache_value("SFX_STUB64")) if not os.path.isfile(p)]
    if not BUILD or missing:
        print("skipped: stubs not built: " + ", ".join(missing or ["SFX_BUILD not set"]))
        sys.exit(77)
    unittest.main(verbosity=2)
