#!/usr/bin/env python3
"""The systemd units of the package: systemd-analyze verify accepts both without a word, and
the service's command, with its settings file, runs zavik in the mail directory with the
options as separate arguments.

    python3 tests/packaging/units_test.py
Exits with 77 (skipped) when systemd-analyze is not installed.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGING = os.path.join(ROOT, "packaging")

if __name__ == "__main__" and shutil.which("systemd-analyze") is None:
    print("SKIPPED: systemd-analyze is not installed; the units cannot be verified here "
          "(apt-get install systemd)")
    sys.exit(77)


def unit_lines(name):
    """(section, key, value) of a unit file."""
    section, lines = None, []
    with open(os.path.join(PACKAGING, name)) as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line.strip("[]")
            else:
                key, value = line.split("=", 1)
                lines.append((section, key, value))
    return lines


def environment_file(path):
    """KEY=VALUE lines as systemd reads them: comments skipped, outer double quotes removed."""
    variables = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            key, value = line.split("=", 1)
            if len(value) >= 2 and value[0] == value[-1] == '"':
                value = value[1:-1]
            variables[key] = value
    return variables


class Units(unittest.TestCase):
    def test_systemd_accepts_both_units(self):
        with tempfile.TemporaryDirectory() as units:
            for name in ("zavik.service", "zavik.timer"):
                shutil.copy(os.path.join(PACKAGING, name), units)
            result = subprocess.run(["systemd-analyze", "verify", "--man=no",
                                     os.path.join(units, "zavik.service"), os.path.join(units, "zavik.timer")],
                                    capture_output=True, text=True)
            # A line it cannot parse is only a warning to systemd: any output counts as a fault.
            self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_the_timer_starts_the_oneshot_service_and_is_not_enabled_by_itself(self):
        service = unit_lines("zavik.service")
        self.assertIn(("Service", "Type", "oneshot"), service)
        self.assertIn(("Service", "EnvironmentFile", "/etc/default/zavik"), service)
        # A private /tmp would hide the tosser's lock, /tmp/SEM32.SQUISH.
        self.assertFalse([line for line in service if line[1] == "PrivateTmp"])
        self.assertFalse([line for line in service if line[0] == "Install"])
        timer = unit_lines("zavik.timer")
        self.assertIn(("Install", "WantedBy", "timers.target"), timer)
        self.assertTrue([line for line in timer if line[:2] == ("Timer", "OnCalendar")])


class ServiceCommand(unittest.TestCase):
    """Runs the service's ExecStart as systemd would ("$$" is a "$"), with a stand-in zavik
    first on PATH that records where it ran and with which arguments."""

    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="zavik-units-")
        self.bin = os.path.join(self.temp, "bin")
        os.mkdir(self.bin)
        self.record = os.path.join(self.temp, "record")
        with open(os.path.join(self.bin, "zavik"), "w") as f:
            f.write('#!/bin/sh\npwd > "$RECORD"\nfor a in "$@"; do echo "$a" >> "$RECORD"; done\n')
        os.chmod(os.path.join(self.bin, "zavik"), 0o755)
        self.mail = os.path.join(self.temp, "mail dir")
        os.mkdir(self.mail)
        (command,) = [value for section, key, value in unit_lines("zavik.service") if key == "ExecStart"]
        self.argv = shlex.split(command.replace("$$", "$"))

    def tearDown(self):
        shutil.rmtree(self.temp)

    def run_service(self, variables):
        env = {"PATH": self.bin + ":/usr/bin:/bin", "RECORD": self.record, **variables}
        return subprocess.run(self.argv, env=env, cwd="/", capture_output=True, text=True)

    def test_runs_in_the_mail_directory_with_each_option_as_an_argument(self):
        path = os.path.join(PACKAGING, "default-zavik")
        settings = environment_file(path)
        self.assertIn("ZAVIK_MAIL_DIR", settings)
        with open(path) as f:
            examples = re.findall(r"(?m)^#(ZAVIK_OPTIONS=.*)$", f.read())
        # The settings as shipped, and each commented example (zavik.ctl, squish.cfg, husky) in turn.
        self.assertEqual(len(examples), 3)
        for line in [None] + examples:
            with self.subTest(example=line):
                options = settings["ZAVIK_OPTIONS"]
                if line is not None:
                    with open(os.path.join(self.temp, "example"), "w") as f:
                        f.write(line + "\n")
                    options = environment_file(os.path.join(self.temp, "example"))["ZAVIK_OPTIONS"]
                self.assertNotIn('"', options)
                result = self.run_service({"ZAVIK_MAIL_DIR": self.mail, "ZAVIK_OPTIONS": options})
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(self.record) as f:
                    self.assertEqual(f.read(), "\n".join([self.mail] + options.split()) + "\n")

    def test_without_a_mail_directory_it_says_so_and_runs_nothing(self):
        for variables in ({}, {"ZAVIK_MAIL_DIR": os.path.join(self.temp, "missing")}):
            with self.subTest(variables=variables):
                result = self.run_service(dict(variables, ZAVIK_OPTIONS="-nocntr"))
                self.assertNotEqual(result.returncode, 0)
                self.assertNotEqual(result.stderr, "")
                self.assertFalse(os.path.exists(self.record))


if __name__ == "__main__":
    unittest.main(verbosity=2)
