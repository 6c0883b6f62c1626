#!/usr/bin/env python3
"""Runs a whole-run test on one day: the day the clock shows when the test starts.

Zavik packs by the clock, and a whole-run test makes its sample for today and compares
runs made at different moments: were midnight to fall between them, every cutoff would
move by a day and the comparison fail although Zavik is right. So the test runs under
libfaketime (Debian's faketime) on a clock that reads noon of that day when the test
starts and goes on as the real one does: every program the test starts, Zavik, the
sample tools and the test script itself, reads the real clock moved by the same offset,
and the twelve hours to midnight are left to the test. (An offset needs nothing shared
between the processes: a clock that each new process takes on from the last would be
kept in memory that a process killed by the test can leave locked.) File times stay
real (NO_FAKE_STAT). A faked clock around this one (an outer faketime) only gives the
day. Without faketime the test says so and runs on the real clock.

    test_day.py [--before-midnight S] COMMAND...

--before-midnight S: the midnight pass. The clock is first set S seconds before the last
midnight, as though the test were started then, yesterday: it runs as above on that day,
and must pass all the same. A program of the test that read the real clock instead of the
test's would see another day, and fail it. Without faketime the pass is skipped (77).
"""

import argparse
import datetime
import math
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
NOON = datetime.time(12)


def without_faketime(environment):
    """The environment without the settings and the preloaded library of an outer
    faketime: the test's own clock replaces it."""
    env = {name: value for name, value in environment.items() if not name.startswith("FAKETIME")}
    preload = [path for path in re.split(r"[ :]+", env.get("LD_PRELOAD", ""))
               if path and not os.path.basename(path).startswith("libfaketime")]
    if preload:
        env["LD_PRELOAD"] = ":".join(preload)
    else:
        env.pop("LD_PRELOAD", None)
    return env


def real_now():
    """The real clock's time (seconds since the epoch), which a clock faked around this
    process does not show it."""
    result = subprocess.run([sys.executable, "-c", "import time; print(repr(time.time()))"],
                            env=without_faketime(os.environ), capture_output=True, text=True, check=True)
    return float(result.stdout)


def on_clock(faketime, start, command):
    """The faketime command line and environment that run `command` on a clock that reads
    `start` (a local datetime) now and goes on."""
    offset = math.ceil(start.timestamp() - real_now())
    env = dict(without_faketime(os.environ), NO_FAKE_STAT="1")
    # A sanitizer build wants its runtime first among the libraries; libfaketime is
    # preloaded before it, which changes nothing the sanitizers check.
    asan = env.get("ASAN_OPTIONS", "")
    if "verify_asan_link_order" not in asan:
        env["ASAN_OPTIONS"] = ":".join(filter(None, [asan, "verify_asan_link_order=0"]))
    return [faketime, "-f", "%+d" % offset] + command, env


def midnight_pass(faketime, seconds, command):
    """Runs this script on `command` with the clock set `seconds` before the last midnight."""
    start = datetime.datetime.combine(datetime.date.today(), datetime.time()) - datetime.timedelta(seconds=seconds)
    line, env = on_clock(faketime, start, [sys.executable, os.path.abspath(__file__)] + command)
    print("test_day: the clock set to %s, %d s before midnight" % (start.isoformat(" "), seconds), flush=True)
    os.execvpe(line[0], line, env)


def main(argv):
    parser = argparse.ArgumentParser(description="Run a whole-run test on the day it starts on.")
    parser.add_argument("--before-midnight", type=int, metavar="S",
                        help="first set the clock S seconds before the last midnight")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args(argv)
    if not options.command:
        parser.error("no command")
    faketime = shutil.which("faketime")
    if faketime is None:
        if options.before_midnight is not None:
            print("test_day: skipped, faketime is not installed (tools/ensure_deps.sh installs it); "
                  "the clock cannot be set before midnight")
            return SKIP
        print("test_day: faketime is not installed (tools/ensure_deps.sh installs it): the test runs on the real "
              "clock, and fails if midnight comes while it runs", flush=True)
        os.execvp(options.command[0], options.command)
    if options.before_midnight is not None:
        midnight_pass(faketime, options.before_midnight, options.command)
    line, env = on_clock(faketime, datetime.datetime.combine(datetime.date.today(), NOON), options.command)
    os.execvpe(line[0], line, env)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
