#!/usr/bin/env python3
"""The manual pages format without a single groff warning. A warning is text a reader never
sees: a line that begins with a dot (".jdt, ...") is taken for an unknown request and
dropped whole, an unknown font or escape garbles it.

    python3 tests/packaging/manpages_test.py
Exits with 77 (skipped) when groff is not installed.
"""

import os
import shutil
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PAGES = [os.path.join(ROOT, name) for name in ("zavik.1", "zavik-list.1", "zavik-fix.1")]

if __name__ == "__main__" and shutil.which("groff") is None:
    print("SKIPPED: groff is not installed; the manual pages cannot be checked here "
          "(apt-get install groff-base)")
    sys.exit(77)


def groff_warnings(source):
    """What groff says about `source` (bytes of a page) with every warning switched on."""
    result = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8"], input=source,
                            capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"), check=False)
    return result.stderr.decode(errors="replace") + ("" if result.returncode == 0 else "exit code %d" %
                                                      result.returncode)


class ManualPages(unittest.TestCase):
    def test_every_page_formats_without_a_warning(self):
        for page in PAGES:
            with self.subTest(page=os.path.relpath(page, ROOT)):
                with open(page, "rb") as f:
                    self.assertEqual(groff_warnings(f.read()), "")

    def test_a_line_that_begins_with_a_dot_is_reported(self):
        # The check itself: the fault it is there for must show.
        page = b'.TH T 1\n.SH NAME\nt \\- t\n.SH DESCRIPTION\nP.jhr, P.jdt,\n.jdx and .jlr\n'
        self.assertIn("jdx", groff_warnings(page))


if __name__ == "__main__":
    unittest.main()
