#!/usr/bin/env python3
"""Power cuts at chosen points of a repair: the disk states that may be left, and whether
the next repair ends with nothing lost.

The tree with three damaged bases of tests/robustness/repair_states.py is repaired once by
zavik-fix with the preloaded recorder (recorder.c), and the record is replayed over a
snapshot taken before (crash_model.py states what survives a power cut) into the disk
states a power cut may leave at each point. Each state must keep every damaged file's
bytes (in place or kept aside) and hold each base damaged, repaired or explained by a
journal that records its replacement, with every message of the folder area once; on it
zavik-fix runs again and must end with exit code 0 and leave exactly what the
uninterrupted repair left.

    repair_crash_test.py BUILD_DIR [--points N] [--random N] [--seed S] [--all]
                         [--drop-flush-on REGEX] [--expect-caught] [--keep DIR]

The points: every flush and both sides of every rename, link, delete and size change (or a
seeded sample of N of them), each with every choice of crash_model.CHOICES, and seeded
random states. --drop-flush-on ignores every flush whose text matches, as if zavik-fix had
not made it; --expect-caught then passes only when a state failed. Exit code 0: passed;
1: failed; 77: the recorder cannot be preloaded here (skipped).
"""

import argparse
import os
import random
import re
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "robustness"))
sys.path.insert(0, HERE)
import crash_model  # noqa: E402
import crash_test  # noqa: E402
import journal_identity  # noqa: E402
import repair_states  # noqa: E402
import whole_run  # noqa: E402

NAME = "repair_crash_test"


def main(argv):
    parser = argparse.ArgumentParser(description="Power cuts at chosen points of a repair.")
    parser.add_argument("build")
    parser.add_argument("--points", type=int, default=0, help="a sample of N points (default 0: all of them)")
    parser.add_argument("--random", type=int, default=40, help="random states at random points (default 40)")
    parser.add_argument("--seed", default="1")
    parser.add_argument("--all", action="store_true", help="every recorded step a point, 8 random states at each")
    parser.add_argument("--drop-flush-on", metavar="REGEX", help="ignore every flush whose text matches")
    parser.add_argument("--expect-caught", action="store_true", help="pass only when some state fails")
    parser.add_argument("--show", type=int, default=10, help="failing states shown")
    parser.add_argument("--keep", help="work in this folder and keep it")
    options = parser.parse_args(argv)
    build = os.path.abspath(options.build)
    fix = os.path.join(build, "zavik-fix")
    recorder = os.path.join(build, "tests", "crash", "crash_recorder.so")
    for path in (fix, recorder):
        if not os.path.exists(path):
            print("%s: %s is not built" % (NAME, path))
            return 1
    refused = crash_test.recorder_refused(recorder, fix)
    if refused is not None:
        print("%s: skipped, the call recorder cannot be preloaded here: %s" % (NAME, refused))
        return whole_run.SKIP

    started = time.monotonic()
    with whole_run.scratch_folder(options.keep, "zavik-repair-crash-") as scratch:
        sample, damaged = repair_states.damaged_sample(scratch)

        root = os.path.join(scratch, "tree")
        crash_test.prepare_tree(sample, root, False)
        before = crash_test.snapshot(root)
        record_path = os.path.join(scratch, "record")
        open(record_path, "wb").close()
        env = whole_run.preloaded(recorder, ZAVIK_CRASH_RECORD=record_path)
        code, console = repair_states.run_fix(fix, root, env=env)
        if code != 0 or console.count("  Repaired ") != 3:
            print("FAIL  the recorded repair ended with %d:\n%s" % (code, console))
            return 1
        final = repair_states.files_below(root)
        with open(record_path, "rb") as f:
            records = crash_model.parse_record(f.read())
        model = crash_model.Model(root, before, records)
        dropped = set()
        if options.drop_flush_on:
            flushes = [s for s in model.steps if s.tag in "FS"]
            dropped = {flushes.index(s) + 1 for s in flushes if re.search(options.drop_flush_on, s.text)}
            if not dropped:
                print("FAIL  no flush matches %r" % options.drop_flush_on)
                return 1
            model = crash_model.Model(root, before, records, drop_flushes=dropped)
        steps = model.steps

        rng = random.Random("%s:repair" % options.seed)
        points = set(range(len(steps) + 1)) if options.all else set(
            crash_test.choose_points(steps, options.points or None, rng))
        random_states = {}
        for point in sorted(points):
            random_states[point] = [rng.getrandbits(32) for _ in range(8 if options.all else 1)]
        for _ in range(options.random):
            random_states.setdefault(rng.randint(0, len(steps)), []).append(rng.getrandbits(32))

        seen = set()
        tried = 0
        failures = []
        at = 0
        for point in sorted(points | set(random_states)):
            while at < point:
                model.advance(steps[at])
                at += 1
            step = steps[point - 1] if point > 0 else None
            choices = list(crash_model.CHOICES.items()) if point in points else []
            choices += [("random choice %d" % seed, crash_model.random_choice(seed))
                        for seed in random_states.get(point, [])]
            for name, (entries, data) in choices:
                files, folders, lost, lost_data = model.state(entries, data)
                relative = {os.path.relpath(p, root): v for p, v in files.items()}
                digest = crash_test.digest_of(relative, {os.path.relpath(f, root) for f in folders})
                if digest in seen:
                    continue
                seen.add(digest)
                crash_test.materialize(root, files, folders)
                journal_identity.rewrite(root, lambda device, inode, journal: model.locate_in_last_state(inode, journal))
                tried += 1
                faults = ["after the power cut: " + f for f in
                          repair_states.check_state(repair_states.files_below(root), damaged, final)]
                again, said = repair_states.run_fix(fix, root)
                if again != 0:
                    faults.append("the next repair ended with %d:\n      %s" % (again, said[-1500:]))
                now = repair_states.files_below(root)
                if now != final:
                    differ = sorted(p for p in set(now) | set(final) if now.get(p) != final.get(p))
                    faults.append("the result differs from the uninterrupted repair's in %s" % differ[:8])
                if faults:
                    text = "power cut just after %s; %s" % (crash_test.describe(step), name)
                    if lost:
                        text += "\n    name changes lost: " + crash_test.short(lost)
                    if lost_data:
                        text += "\n    data lost: " + crash_test.short(lost_data)
                    failures.append(text + "\n    " + "\n    ".join(faults))
        for failure in failures[:options.show]:
            print("FAIL  " + failure)
        if len(failures) > options.show:
            print("  ... and %d more failing states" % (len(failures) - options.show))
        print("%s: %d steps, %d states tried, %d failed in %.1f s" % (NAME, len(steps), tried, len(failures),
                                                                      time.monotonic() - started))
        if options.expect_caught:
            print("the ignored flushes were %s" % ("caught" if failures else "NOT caught: no state failed"))
            return 0 if failures else 1
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
