#!/usr/bin/env python3
"""Kills zavik-fix at chosen system calls of a repair and checks that nothing is lost.

A small sample tree with three damaged bases (repair_states.py: a Squish base whose index
was cut, a JAM base without its index, a folder area with a short message file, a second
file of one number and an odd lastread file) is repaired once under strace, which
numbers every call that can change a file. Then, for each chosen call, a fresh copy is
repaired by zavik-fix under strace, which kills it with SIGKILL as it makes that call.
After the kill every damaged file's bytes must still be there (in place or kept aside),
each base must be damaged, repaired, or explained by a journal that records its
replacement, and the folder area must hold every message once. Where a journal records
a replacement, zavik (a night's run, on a copy) must finish it as it finishes a pack's,
leaving a base that zavik-fix finds sound. Then zavik-fix runs again, without strace,
must end with exit code 0 and leave exactly what the uninterrupted repair left.

    repair_kill_test.py BUILD_DIR [--points N] [--all] [--keep DIR]

The short form kills at every call that renames, links, deletes or flushes, and at N
more spread over the run (default 16); --all kills at every call. Exit code 0: passed;
1: failed; 77: strace cannot trace here (skipped).
"""

import argparse
import datetime
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journal_identity  # noqa: E402
import kill_test  # noqa: E402
import repair_states  # noqa: E402
import whole_run  # noqa: E402

NAME = "repair_kill_test"


def next_night(zavik, fix, work, night, killed):
    """Where the kill left a repair's replacement in its journal, zavik (the next night's
    run, on a copy) must finish it as it finishes a pack's, and the base must then be one
    that zavik-fix finds sound. Gives the faults."""
    journaled = [base for base in (repair_states.SQUISH, repair_states.JAM)
                 if any(("\narea %s\n" % base).encode() in data and b"\nphase replace\n" in data
                        for path, data in killed.items() if repair_states.JOURNAL.match(os.path.basename(path)) and
                        not path.endswith(".tmp"))]
    if not journaled:
        return []
    # A copy that keeps the damaged files' second links as links, as the disk holds them.
    shutil.rmtree(night, ignore_errors=True)
    subprocess.run(["cp", "-a", work, night], check=True)
    journal_identity.carry_over_copy(work, night)
    # The night's list holds the journaled bases alone: a night ends at the first damaged
    # base, and the folder area may still be one.
    with open(os.path.join(night, "zavik.ctl"), "w") as f:
        f.write("2\n" + "".join("30 %s %s/ %s\n" % ("Jam" if base == repair_states.JAM else "Squish",
                                                    os.path.dirname(base), os.path.basename(base))
                                  for base in journaled))
    result = subprocess.run([zavik, "-nocntr"], cwd=night, capture_output=True, timeout=300)
    said = result.stdout.decode("latin-1")
    faults = []
    for base in journaled:
        if " Finished the interrupted replacement of %s.\n" % base not in said:
            faults.append("the next night did not finish the replacement of %s:\n%s" % (base, said[-1500:]))
        checked, told = repair_states.run_fix(fix, night, arguments=["--dry-run", base])
        if checked != 0:
            faults.append("after the next night %s is not sound:\n%s" % (base, told[-1500:]))
    if kill_test.journals(night):
        faults.append("the next night left journals: %s" % kill_test.journals(night))
    return faults


def main(argv):
    parser = argparse.ArgumentParser(description="Kill zavik-fix at chosen calls of a repair.")
    parser.add_argument("build")
    parser.add_argument("--points", type=int, default=16)
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--keep", help="work in this folder and keep it")
    options = parser.parse_args(argv)
    zavik, strace, code = whole_run.strace_tools(NAME, options.build)
    if code is not None:
        return code
    fix = os.path.join(os.path.abspath(options.build), "zavik-fix")
    started = time.monotonic()
    with whole_run.scratch_folder(options.keep, "zavik-repair-kill-") as scratch:
        sample, damaged = repair_states.damaged_sample(scratch)

        # The uninterrupted repair, traced: what it leaves, and its calls.
        reference = os.path.join(scratch, "reference")
        shutil.copytree(sample, reference)
        trace = os.path.join(scratch, "trace")
        command = [strace, "-f", "-qq", "-y", "-o", trace, "-e", "trace=" + kill_test.MUTATING]
        exit_code, console = repair_states.run_fix(fix, reference, command)
        if exit_code != 0 or console.count("  Repaired ") != 3:
            print("FAIL  the uninterrupted repair ended with %d:\n%s" % (exit_code, console))
            return 1
        final = repair_states.files_below(reference)
        calls = [c for c in kill_test.read_calls(trace) if not kill_test.foreign(c)]
        ordinal, numbered = {}, []
        for name, arguments in calls:
            ordinal[name] = ordinal.get(name, 0) + 1
            numbered.append((name, ordinal[name], arguments))
        if options.all:
            chosen = numbered
        else:
            finishing = [c for c in numbered if c[0] in kill_test.FINISHING]
            step = max(1, len(numbered) // max(1, options.points))
            chosen = sorted(set(finishing) | set(numbered[::step]), key=numbered.index)

        failures = []
        work = os.path.join(scratch, "work")
        for name, nth, arguments in chosen:
            shutil.rmtree(work, ignore_errors=True)
            shutil.copytree(sample, work)
            killer = [strace, "-f", "-qq", "-o", os.devnull, "-e", "trace=" + name,
                      "-e", "inject=%s:signal=KILL:when=%d" % (name, nth)]
            repair_states.run_fix(fix, work, killer)
            killed = repair_states.files_below(work)
            faults = ["after the kill: " + f for f in repair_states.check_state(killed, damaged, final)]
            faults += next_night(zavik, fix, work, os.path.join(scratch, "night"), killed)
            again, said = repair_states.run_fix(fix, work)
            if again != 0:
                faults.append("the next repair ended with %d:\n%s" % (again, said[-2000:]))
            now = repair_states.files_below(work)
            if now != final:
                differ = sorted(p for p in set(now) | set(final) if now.get(p) != final.get(p))
                faults.append("the result differs from the uninterrupted repair's in %s\n%s" % (differ[:8],
                                                                                               said[-2000:]))
            if faults:
                failures.append("killed at %s #%d (%s):\n    %s" % (name, nth, arguments[:140], "\n    ".join(faults)))
        for failure in failures:
            print("FAIL  " + failure)
        print("%s: %d calls, killed at %d of them" % (NAME, len(numbered), len(chosen)))
        return whole_run.summary(NAME, datetime.date.today(), started, len(failures))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
