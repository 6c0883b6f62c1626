#!/usr/bin/env python3
"""Asks zavik to stop (SIGTERM, SIGINT, SIGHUP) at chosen system calls of a run on a sample
mail directory and checks that it stops cleanly.

For each way of running it (-fidoconfig with the husky lock file as an exclusive lock,
zavik.ctl with the folder areas packed in place, -usehw with them packed through
tempbase) a full run is traced first, which numbers every call that can change a file.
Then a fresh copy of the sample is packed under strace, which sends the signal as zavik
makes the chosen call: before the first area, inside a pass (a Squish, a JAM, a folder
pass), between two areas (the count line of an area), inside the commit of the packed
areas (its flushes and renames), and once with a second signal while it stops. After the
stop:
  - the exit code is 1, and the console ends with the one line that names the signal and
    the last area whose line was completed (" Stopped by SIGTERM after X; the areas after
    it were not packed.", or "... before the first area; no area was packed."), without
    "Done!"; the log ends with the same text;
  - every area whose line was completed is exactly as the uninterrupted run packs it, every
    other area exactly as before;
  - no tempbase and no journal is left, and the husky lock file is gone.
Then zavik runs again, without strace, and must end normally and leave exactly what the
uninterrupted run left; the sample checker must accept the result. Two more cases signal
zavik while it waits for the tosser's lock and for the husky lock (held by this test).

    stop_test.py BUILD_DIR [--keep DIR]

Exit code 0: passed; 1: failed; 77: strace cannot trace here (skipped).
"""

import argparse
import datetime
import fcntl
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kill_test  # noqa: E402
import whole_run  # noqa: E402
from kill_test import MUTATING, LOCK_WAIT  # noqa: E402
from whole_run import ROOT, Failure  # noqa: E402

TOSSER_LOCK = "/tmp/SEM32.SQUISH"
STOPPED = re.compile(r"^ Stopped by (SIG[A-Z]+) (?:after (.+); the areas after it were not packed"
                     r"|before the first area; no area was packed)\.$")
# An area's line, and whether it was completed: its count ("/N", or "N messages killed").
AREA_LINE = re.compile(r"^ < .*  Packing: (\S+)  (.*)$")
COMPLETED = re.compile(r"(/\d+| messages killed)$")

# label, options, list, -usehw, the husky lock file (exclusive) or None
CONFIGS = [("-fidoconfig", ["-fidoconfig", "husky/config"], "fidoconfig", False, "husky/husky.lck"),
           ("zavik.ctl", [], "zavik.ctl", False, None),
           ("-usehw", ["-usehw"], "zavik.ctl", True, None)]


def prepare(sample, work, exclusive):
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(sample, work, symlinks=True)
    if exclusive:
        whole_run.exclusive_husky_lock(work)


def traced(strace, zavik, options, sample, work, exclusive, trace_path, injects=()):
    """Runs zavik under strace on a fresh copy of the sample; `injects` are strace inject
    rules. A run that had to wait for the tosser's lock (another test holds it) makes other
    calls: it is run again. Gives the exit code and the console."""
    command = [strace, "-f", "-qq", "-y", "-o", trace_path, "-e", "trace=" + MUTATING]
    for rule in injects:
        command += ["-e", "inject=" + rule]
    return kill_test.retried(command + [zavik] + options, work, lambda: prepare(sample, work, exclusive))


def rule(calls, number, signal):
    name, count = kill_test.ordinal(calls, number)
    return "%s:signal=%s:when=%d" % (name, signal, count)


def shown(call):
    """The file a traced call works on, by its name and its folder."""
    name, arguments = call
    match = re.match(r'\d+<([^>]*)>(?:, "([^"]*)")?', arguments)
    if not match:
        return arguments[:40]
    path = os.path.join(match.group(1), (match.group(2) or "") if name == "openat" else "")
    return "/".join(path.rstrip("/").split("/")[-2:])


def choose_points(calls, exclusive):
    """(what, strace rules, the signal named) for the chosen calls of the reference run."""
    def where(test):
        found = [i + 1 for i, (name, args) in enumerate(calls) if test(name, args)]
        if not found:
            raise Failure("no call for a point in the reference run")
        return found[0]

    def spread(test, n):
        found = [i + 1 for i, (name, args) in enumerate(calls) if test(name, args)]
        return [found[(2 * k + 1) * len(found) // (2 * n)] for k in range(min(n, len(found)))]

    points = []
    lock = "husky.lck" if exclusive else "SEM32.SQUISH"
    first = where(lambda n, a: n == "openat" and lock in a)
    points.append(("before the first area (%s)" % lock, [rule(calls, first, "TERM")], "SIGTERM"))
    for i, number in enumerate(spread(lambda n, a: n in ("write", "pwrite64") and re.match(r"\d+<[^>]*/tempbase", a),
                                      3)):
        signal = "HUP" if i == 1 and not exclusive else "TERM"
        points.append(("inside a pass (writes %s)" % shown(calls[number - 1]), [rule(calls, number, signal)], "SIG" + signal))
    # A folder area packed in place writes nothing in its pass: its message files are read.
    syncs = [i + 1 for i, (n, _) in enumerate(calls) if n == "syncfs"]
    reads = [i + 1 for i, (n, a) in enumerate(calls[:syncs[0]])
             if n == "openat" and re.match(r'\d+<[^>]*/msg/[^>]*>, "\d+\.msg", O_RDONLY', a)]
    if reads:
        number = reads[len(reads) // 3]
        points.append(("inside a pass (reads %s)" % shown(calls[number - 1]), [rule(calls, number, "TERM")],
                       "SIGTERM"))
    counts = [i + 1 for i, (n, a) in enumerate(calls) if n == "write" and re.match(r'1<.*"/\d+\\n"', a)]
    for i, number in enumerate([counts[1], counts[len(counts) // 2]]):
        signal = "INT" if i == 0 and not exclusive else "TERM"
        points.append(("between areas (writes %s)" % re.search(r'"/\d+\\n"', calls[number - 1][1]).group(0), [rule(calls, number, signal)],
                       "SIG" + signal))
    renames = [i + 1 for i, (n, _) in enumerate(calls[syncs[0]:], syncs[0]) if n.startswith("rename")]
    for what, number in (("first flush", syncs[0]), ("a replacement rename", renames[len(renames) // 2]),
                         ("last flush", syncs[-1])):
        points.append(("inside the commit (%s)" % what, [rule(calls, number, "TERM")], "SIGTERM"))
    if exclusive:
        # A second signal while it stops: SIGINT at every flush of the commit that follows.
        number = spread(lambda n, a: n in ("write", "pwrite64") and re.match(r"\d+<[^>]*/tempbase", a), 1)[0]
        if number > syncs[0]:
            raise Failure("the reference run flushes before the chosen pass point")
        points.append(("inside a pass, and SIGINT at every flush while it stops",
                       [rule(calls, number, "TERM"), "syncfs:signal=INT:when=1+"], "SIGTERM"))
    return points


def area_lines(console):
    """The areas of the console's lines in order, with whether each line was completed."""
    found = []
    for line in console.split("\n"):
        match = AREA_LINE.match(line)
        if match:
            found.append((match.group(1), COMPLETED.search(match.group(2)) is not None))
    return found


def check_stopped(work, plan, config, code, console, signal, log_path):
    label, _, list_name, usehw, husky_lock = config
    faults = []
    if code != 1:
        faults.append("exit code %d, not 1" % code)
    lines = console.rstrip("\n").split("\n")
    match = STOPPED.match(lines[-1])
    if not match:
        return faults + ["the console does not end with the stopped line: %r" % lines[-3:]]
    if match.group(1) != signal:
        faults.append("the line names %s, not %s" % (match.group(1), signal))
    if "Done!" in console:
        faults.append("the console says Done!")
    if sum(1 for line in lines if line.startswith(" Stopped by")) != 1:
        faults.append("more than one stopped line")
    seen = area_lines(console)
    completed = [path for path, done in seen if done]
    if (match.group(2) or None) != (completed[-1] if completed else None):
        faults.append("the line names %s, the last completed area line is %s" %
                      (match.group(2), completed[-1] if completed else None))
    if seen and not seen[-1][1] and not lines[-2].startswith(" < "):
        faults.append("the unfinished area line is not the one before the stopped line")
    with open(log_path, encoding="latin-1") as f:
        logged = f.read().rstrip("\n").split("\n")
    if not logged[-1].endswith(lines[-1]):
        faults.append("the log ends with %r" % logged[-1])
    expected = plan.expected(list_name, usehw)
    for path, area in plan.areas.items():
        if path in completed:
            if not kill_test.area_is_new(work, area, expected[path]):
                faults.append("%s was dealt with but is not exactly as packed" % path)
        elif not kill_test.area_is_old(work, area):
            faults.append("%s is not exactly as before" % path)
    for folder, subfolders, names in os.walk(work):
        for name in subfolders + names:
            if name.lower().startswith("tempbase"):
                faults.append("left behind: %s" % os.path.relpath(os.path.join(folder, name), work))
    if husky_lock and os.path.lexists(os.path.join(work, husky_lock)):
        faults.append("the husky lock file is left")
    return faults


def check_next_run(zavik, config, work, checker, final):
    faults = []
    again = subprocess.run([zavik] + config[1], cwd=work, capture_output=True, timeout=300)
    if again.returncode != 0:
        faults.append("the next run ended with %d:\n%s" % (again.returncode, again.stdout.decode("latin-1")[-2000:]))
    checked = subprocess.run(checker + [work], capture_output=True, text=True)
    if checked.returncode != 0:
        faults.append("the checker refuses the result:\n" + checked.stdout)
    now = kill_test.tree(work)
    if now != final:
        differ = sorted(p for p in set(now) | set(final) if now.get(p) != final.get(p))
        faults.append("the result differs from the full run's in %s" % differ[:10])
    return faults


def run_config(tools, sample, manifest_path, plan, config, scratch):
    label, options, list_name, usehw, husky_lock = config
    strace, zavik = tools
    exclusive = husky_lock is not None
    log_path = os.path.join(scratch, "zavik.log")
    options = options + ["-log", log_path]
    checker = [sys.executable, os.path.join(ROOT, "tools", "check_sample.py"), manifest_path,
               "--list", list_name, "--today", plan.today.isoformat()] + (["--usehw"] if usehw else [])

    reference = os.path.join(scratch, "reference")
    trace_path = os.path.join(scratch, "reference.trace")
    code, console = traced(strace, zavik, options, sample, reference, exclusive, trace_path)
    if code != 0:
        raise Failure("%s: the traced full run ended with %d:\n%s" % (label, code, console))
    checked = subprocess.run(checker + [reference], capture_output=True, text=True)
    if checked.returncode != 0:
        raise Failure("%s: the checker refuses the full run:\n%s" % (label, checked.stdout))
    final = kill_test.tree(reference)
    calls = kill_test.read_calls(trace_path)

    failures, said = [], []
    points = choose_points(calls, exclusive)
    work = os.path.join(scratch, "stopped")
    for what, rules, signal in points:
        if os.path.exists(log_path):
            os.remove(log_path)
        stop_trace = os.path.join(scratch, "stopped.trace")
        code, console = traced(strace, zavik, options, sample, work, exclusive, stop_trace, rules)
        faults = check_stopped(work, plan, config, code, console, signal, log_path)
        if len(rules) > 1:
            with open(stop_trace, encoding="latin-1") as f:
                if "--- SIGINT" not in f.read():
                    faults.append("no second signal came while it stopped")
        faults += check_next_run(zavik, (label, options), work, checker, final)
        said.append("%-60s %s" % (what[:60], console.rstrip("\n").split("\n")[-1].strip()))
        if faults:
            failures.append("%s: %s (%s)\n    %s" % (label, what, " ".join(rules), "\n    ".join(faults)))
    return len(points), failures, said


def hold(path, advisory):
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    if advisory:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
    else:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return fd


def lock_waits(tools, sample, plan, scratch):
    """Signals zavik while it waits for the tosser's lock, then for the husky lock (with
    AdvisoryLock), both held by this test: it stops there, having touched nothing."""
    strace, zavik = tools
    failures = []
    work = os.path.join(scratch, "waiting")
    log_path = os.path.join(scratch, "waiting.log")
    cases = [("waiting for the tosser's lock", TOSSER_LOCK, False, "INT"),
             ("waiting for the husky lock", "husky/husky.lck", True, "TERM")]
    for what, lock, advisory, signal in cases:
        prepare(sample, work, False)
        if os.path.exists(log_path):
            os.remove(log_path)
        try:
            fd = hold(os.path.join(work, lock), advisory)
        except OSError as error:
            failures.append("%s: cannot take %s for the test: %s" % (what, lock, error))
            continue
        try:
            command = [strace, "-f", "-qq", "-o", os.devnull, "-e", "inject=clock_nanosleep:signal=%s:when=1" % signal,
                       zavik, "-fidoconfig", "husky/config", "-log", log_path]
            result = subprocess.run(command, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        finally:
            os.close(fd)
        console = result.stdout.decode("latin-1")
        faults = []
        line = " Stopped by SIG%s before the first area; no area was packed." % signal
        if result.returncode != 1:
            faults.append("exit code %d, not 1" % result.returncode)
        if console.rstrip("\n").split("\n")[-1] != line:
            faults.append("the console ends otherwise:\n" + console[-500:])
        if advisory == (LOCK_WAIT in console):
            faults.append("the console %s the tosser lock's line" % ("has" if advisory else "lacks"))
        for path, area in plan.areas.items():
            if not kill_test.area_is_old(work, area):
                faults.append("%s changed" % path)
        if not advisory and os.path.exists(os.path.join(work, "husky", "husky.lck")):
            faults.append("a husky lock file was made")
        if advisory and not os.path.exists(os.path.join(work, lock)):
            faults.append("the husky lock file that this test holds was removed")
        if faults:
            failures.append("%s:\n    %s" % (what, "\n    ".join(faults)))
    return len(cases), failures


def main(argv):
    parser = argparse.ArgumentParser(description="Signal zavik at system calls of a run and check how it stops.")
    parser.add_argument("build", help="the build folder that holds zavik")
    parser.add_argument("--keep", help="work in this folder and keep it (default: a temporary folder)")
    options = parser.parse_args(argv)
    zavik, strace, code = whole_run.strace_tools("stop_test", options.build)
    if code is not None:
        return code

    started = time.monotonic()
    today = datetime.date.today()
    with whole_run.scratch_folder(options.keep, "zavik-stop-") as scratch:
        sample, manifest_path, manifest = whole_run.make_sample(scratch, today, "1")
        plan = kill_test.Plan(manifest, today)
        failed = 0
        for config in CONFIGS:
            begun = time.monotonic()
            try:
                points, failures, said = run_config((strace, zavik), sample, manifest_path, plan, config, scratch)
            except Failure as failure:
                print("FAIL  " + str(failure))
                failed += 1
                continue
            print("%-4s  %-11s signalled at %d points in %5.1f s" % ("FAIL" if failures else "ok", config[0], points,
                                                                     time.monotonic() - begun))
            for line in said:
                print("        " + line)
            for failure in failures:
                print("  " + failure)
            failed += len(failures)
        cases, failures = lock_waits((strace, zavik), sample, plan, scratch)
        print("%-4s  lock waits  signalled in %d cases" % ("FAIL" if failures else "ok", cases))
        for failure in failures:
            print("  " + failure)
        failed += len(failures)
        return whole_run.summary("stop_test", today, started, failed)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
