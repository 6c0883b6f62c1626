#!/usr/bin/env python3
"""Builds the Debian package with cpack and checks it: the file list, what each file holds,
the control fields, the binary's version against the package's, and lintian (no errors).

    python3 tests/packaging/package_test.py BUILD_DIR CPACK UNIT_DIR MAINTAINER
Exits with 77 (skipped) when dpkg-deb or lintian is not installed.
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGING = os.path.join(ROOT, "packaging")

if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    BUILD, CPACK, UNIT_DIR, MAINTAINER = sys.argv[1:5]
    del sys.argv[1:5]
    missing = [tool for tool in ("dpkg-deb", "lintian") if shutil.which(tool) is None]
    if missing:
        print("SKIPPED: %s not installed; the package cannot be checked here "
              "(apt-get install %s)" % (" and ".join(missing), " ".join(missing)))
        sys.exit(77)


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


class Package(unittest.TestCase):
    """One package, built once, extracted once."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="zavik-package-")
        out = os.path.join(cls.temp, "out")
        subprocess.run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
                       check=True, stdout=subprocess.DEVNULL)
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(out, debs[0])
        cls.root = os.path.join(cls.temp, "root")
        cls.control = os.path.join(cls.temp, "control")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)
        subprocess.run(["dpkg-deb", "-e", cls.deb, cls.control], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], check=True, capture_output=True,
                              text=True).stdout.rstrip("\n")

    def installed(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def test_holds_exactly_these_files(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True, capture_output=True,
                                 text=True).stdout.splitlines()
        files = {}
        for line in listing:
            mode, owner = line.split()[:2]
            path = line.split(None, 5)[5]
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path.lstrip(".")] = mode
        executable, plain = "-rwxr-xr-x", "-rw-r--r--"
        self.assertEqual(files, {
            "/usr/bin/zavik": executable,
            "/usr/bin/zavik-list": executable,
            "/usr/bin/zavik-fix": executable,
            "/usr/share/man/man1/zavik.1.gz": plain,
            "/usr/share/man/man1/zavik-list.1.gz": plain,
            "/usr/share/man/man1/zavik-fix.1.gz": plain,
            "/usr/share/doc/zavik/copyright": plain,
            "/usr/share/doc/zavik/changelog.gz": plain,
            UNIT_DIR + "/zavik.service": plain,
            UNIT_DIR + "/zavik.timer": plain,
            "/etc/default/zavik": plain,
        })

    def test_files_hold_their_sources(self):
        compressed = {
            "/usr/share/man/man1/zavik.1.gz": os.path.join(ROOT, "zavik.1"),
            "/usr/share/man/man1/zavik-list.1.gz": os.path.join(ROOT, "zavik-list.1"),
            "/usr/share/man/man1/zavik-fix.1.gz": os.path.join(ROOT, "zavik-fix.1"),
            "/usr/share/doc/zavik/changelog.gz": os.path.join(PACKAGING, "changelog"),
        }
        for path, source in compressed.items():
            with self.subTest(path=path):
                raw = read(self.installed(path), "rb")
                # No file name (flag 8) and no time stamp in the gzip header, as -9n writes it.
                self.assertEqual(raw[3] & 8, 0)
                self.assertEqual(raw[4:8], b"\0\0\0\0")
                self.assertEqual(gzip.decompress(raw), read(source, "rb"))
        plain = {
            "/usr/share/doc/zavik/copyright": os.path.join(PACKAGING, "copyright"),
            UNIT_DIR + "/zavik.service": os.path.join(PACKAGING, "zavik.service"),
            UNIT_DIR + "/zavik.timer": os.path.join(PACKAGING, "zavik.timer"),
            "/etc/default/zavik": os.path.join(PACKAGING, "default-zavik"),
        }
        for path, source in plain.items():
            with self.subTest(path=path):
                self.assertEqual(read(self.installed(path), "rb"), read(source, "rb"))

    def test_copyright_carries_the_licence_of_the_tree(self):
        copyright = read(self.installed("/usr/share/doc/zavik/copyright"))
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Copyright: 2026 The Zavik developers\n", copyright)
        # The licence paragraph is LICENSE's text from "Permission" on, in the file's folding.
        licence = read(os.path.join(ROOT, "LICENSE"))
        expected = licence[licence.index("Permission"):].rstrip("\n")
        paragraph = copyright[copyright.index("License: Expat\n Permission") + len("License: Expat\n"):]
        unfolded = "\n".join("" if line == " ." else line[1:] for line in paragraph.rstrip("\n").split("\n"))
        self.assertEqual(unfolded, expected)

    def test_readme_and_manual_page_credit_the_jam_authors(self):
        notice = ("JAM(mbp) - Copyright 1993 Joaquim Homrighausen, Andrew Milner, Mats Birch, Mats Wallin. "
                  "ALL RIGHTS RESERVED.")
        self.assertIn(notice, read(os.path.join(ROOT, "README.md")))
        page = gzip.decompress(read(self.installed("/usr/share/man/man1/zavik.1.gz"), "rb")).decode()
        self.assertIn(notice, page.replace("\\-", "-").replace("\n", " "))

    def test_control_fields(self):
        version = self.field("Version")
        self.assertEqual(self.field("Package"), "zavik")
        self.assertEqual(self.field("Maintainer"), MAINTAINER)
        description = self.field("Description").split("\n")
        self.assertGreater(len(description), 2, "no extended description")
        changelog = gzip.decompress(read(self.installed("/usr/share/doc/zavik/changelog.gz"), "rb")).decode()
        self.assertEqual(re.match(r"zavik \(([^)]*)\)", changelog).group(1), version,
                         "the changelog's latest entry is not this version")
        self.assertEqual(read(os.path.join(self.control, "conffiles")), "/etc/default/zavik\n")
        # No maintainer script: nothing is enabled or started on installation.
        self.assertEqual(sorted(os.listdir(self.control)), ["conffiles", "control", "md5sums"])

    def test_binary_reports_the_package_version_and_never_runs_for_help(self):
        zavik = self.installed("/usr/bin/zavik")
        with tempfile.TemporaryDirectory() as mail_dir:
            with open(os.path.join(mail_dir, "zavik.ctl"), "w") as f:
                f.write("2\n")
            shown = subprocess.run([zavik, "--version"], cwd=mail_dir, capture_output=True, text=True)
            self.assertEqual((shown.returncode, shown.stdout), (0, "Zavik version %s\n" % self.field("Version")))
            for option in ("--help", "-h", "-?"):
                helped = subprocess.run([zavik, option], cwd=mail_dir, capture_output=True, text=True)
                self.assertEqual(helped.returncode, 1, option)
                self.assertTrue(helped.stdout.startswith("Options:\n\n"), option)
            self.assertEqual(os.listdir(mail_dir), ["zavik.ctl"])

    def test_lintian_finds_no_error(self):
        result = subprocess.run(["lintian", "--fail-on", "error", "--display-info", self.deb], capture_output=True,
                                text=True)
        print(result.stdout + result.stderr, file=sys.stderr)
        self.assertEqual(result.returncode, 0, "lintian found errors:\n" + result.stdout)
        self.assertNotRegex(result.stdout, r"(?m)^E: ")


if __name__ == "__main__":
    unittest.main(verbosity=2)
