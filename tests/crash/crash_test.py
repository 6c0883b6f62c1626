#!/usr/bin/env python3
"""Power cuts at chosen points of a run: the disk states that may be left, and whether the
next run ends with nothing lost.

For each way of running (zavik.ctl with the folder areas packed in place, -usehw with
them packed through tempbase, -fidoconfig with an exclusive husky lock file; and a tree of
many small areas, which takes more than one batch) a small sample tree is packed once
with a preloaded recorder (recorder.c) that logs every call that changes a file or makes
one durable. The record is replayed over a snapshot of the
tree taken before the run (crash_model.py states the model of what survives) into the
disk states a power cut may leave at each point. On each state zavik runs again, with the
same options, and must end with exit code 0 and leave exactly what the uninterrupted run
left (every message, header byte, lastread pointer and reply link; no tempbase, no
journal); the state itself must hold every area either as it was or packed, or a journal
that explains it, with every message to survive in the area or in its tempbase. Where the
state holds the exclusive husky lock file, the run must refuse as the README says,
touching nothing; the file is then removed (by hand, as a sysop would) and zavik runs again.

The states tried at each chosen point: only what is durable; every change; every name
change but no pending data; the pending data but no name change; and seeded random
choices. The points: every flush, both sides of every rename, delete and size change,
and seeded random ones. The short form (CI) takes a seeded sample of them; --all takes
every such point with every choice (tools/crash_all.sh shares it out among processes).

    crash_test.py BUILD_DIR [--points N] [--random N] [--seed S] [--all] [--shard K/N]
                  [--config NAME] [--drop-flush N | --drop-flush-on REGEX] [--expect-caught]
                  [--after-dropped N]
                  [--list-steps] [--keep DIR] [--toss]

--drop-flush N ignores the N-th flush of the record (--drop-flush-on: every flush
whose text matches) when the states are built, as if Zavik had not made it: the test must
then fail; --expect-caught turns that round (exit 0 only when a state failed), and
--after-dropped N takes only N points where the ignored flush matters (after it, before
the next flush that is kept).
--toss: a tosser adds new mail to every area of each state before the next run (as after
a power cut, before the next night), and the run must end with every message that was to
survive and every new one exactly once, byte for byte (tests/robustness/tossed_mail.py).
Exit code 0: passed; 1: failed; 77: the recorder cannot be preloaded here (skipped).
"""

import argparse
import datetime
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "robustness"))
sys.path.insert(0, HERE)
import crash_model  # noqa: E402
import journal_identity  # noqa: E402
import kill_test  # noqa: E402
import many_areas_kill_test  # noqa: E402
import tossed_mail  # noqa: E402
import whole_run  # noqa: E402
from whole_run import SKIP  # noqa: E402
SIZE = "0.1"  # a few dozen messages an area
LOCK_FILE = "husky/husky.lck"
# name, options, area list, -usehw, exclusive husky lock
CONFIGS = [("zavik.ctl", [], "zavik.ctl", False, False),
           ("-usehw", ["-usehw"], "zavik.ctl", True, False),
           ("-fidoconfig", ["-fidoconfig", "husky/config"], "fidoconfig", False, True)]
# Recorded runs on a disk that looks small (kill_test.SMALL_DISKS): the batch committed
# before every area, and an area packed again after its copy found the disk full. Each
# next run has the disk as it is. In the short form a sample of their points.
SMALL_DISKS = [("small disk", [], "zavik.ctl", False, False, {"ZAVIK_SMALL_DISK_ROOM": "1"}),
               ("full disk", [], "zavik.ctl", False, False, {"ZAVIK_SMALL_DISK_FULL": "40"})]
SMALL_DISK_POINTS = 60
# A run over many small areas (many_areas_kill_test.py's tree, no base damaged): two
# batches, the first of which leaves its last flush running beside the passes of the
# second, whose areas take slots beside the first one's journals. A sample of its points,
# in the full set too (its record is long).
MANY_AREAS = [("many areas", [], "zavik.ctl", False, False, {})]
MANY_AREAS_COUNT = 120
MANY_AREAS_POINTS = 30
HELD = re.compile(r"^ The husky lock file \S+ is held by another program; nothing was packed\.$", re.M)


class Failure(Exception):
    pass


def snapshot(root):
    files, folders = {}, set()
    for folder, subfolders, names in os.walk(root):
        for name in subfolders:
            folders.add(os.path.relpath(os.path.join(folder, name), root))
        for name in names:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = (info.st_ino, f.read(), info.st_mode & 0o7777)
    return files, folders


def materialize(root, files, folders):
    shutil.rmtree(root, ignore_errors=True)
    for folder in sorted(folders, key=len):
        os.makedirs(folder, exist_ok=True)
    for path, (data, mode) in files.items():
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)


def digest_of(files, folders):
    h = hashlib.sha256()
    for path in sorted(files):
        data, mode = files[path]
        h.update(b"%s %o %d\0" % (path.encode(), mode, len(data)))
        h.update(data)
    for folder in sorted(folders):
        h.update(b"d %s\0" % folder.encode())
    return h.digest()


def prepare_tree(sample, root, exclusive):
    shutil.rmtree(root, ignore_errors=True)
    shutil.copytree(sample, root)
    if exclusive:
        # The husky lock as the lock file itself, which a power cut can leave behind.
        whole_run.exclusive_husky_lock(root)


def record_run(tools, config, sample, scratch):
    """Packs a fresh copy of the sample with the recorder; gives the snapshot taken before,
    the record and the tree the run left."""
    zavik, recorder = tools
    _, options, _, _, exclusive = config[:5]
    root = os.path.join(scratch, "tree")
    prepare_tree(sample, root, exclusive)
    before = snapshot(root)
    record_path = os.path.join(scratch, "record")
    open(record_path, "wb").close()
    small_disk = config[5] if len(config) > 5 else {}
    if small_disk:
        recorder += " " + os.path.join(os.path.dirname(zavik), "tests", "small_disk.so")
    env = whole_run.preloaded(recorder, ZAVIK_CRASH_RECORD=record_path, **small_disk)
    code, console = whole_run.run_zavik(zavik, options, root, env)
    if code != 0:
        raise Failure("%s: the recorded run ended with %d:\n%s" % (config[0], code, console))
    with open(record_path, "rb") as f:
        records = crash_model.parse_record(f.read())
    return root, before, records, kill_test.tree(root)


def choose_points(steps, wanted, rng):
    """The points (0: before the first step; k: just after step k) the states are built at:
    every flush and both sides of every rename, delete and size change; `wanted` of them
    (spread over the record, some of every kind) unless None."""
    kinds = {}
    for step in steps:
        if step.tag in "FS":
            kinds.setdefault("flush", set()).add(step.index)
        elif step.tag in "RUDT":
            kinds.setdefault(step.tag, set()).update({step.index - 1, step.index})
        elif step.tag in "CML":
            kinds.setdefault(step.tag, set()).add(step.index)
    every = set().union(*kinds.values()) | {0, len(steps)}
    if wanted is None or wanted >= len(every):
        return sorted(every)
    chosen = {0, len(steps)}
    share = max(1, wanted // (2 * len(kinds)))
    for kind in sorted(kinds):
        points = sorted(kinds[kind])
        chosen |= set(rng.sample(points, min(share, len(points))))
    rest = sorted(every - chosen)
    chosen |= set(rng.sample(rest, max(0, min(len(rest), wanted - len(chosen)))))
    return sorted(chosen)


def points_after_dropped(steps, wanted, rng):
    """`wanted` of the points on both sides of every rename, delete and size change that
    comes after an ignored flush and before the next flush that is kept: where what that
    flush should have made durable may be lost."""
    every, after = set(), False
    for step in steps:
        if step.tag in "FS":
            after = step.dropped
        elif after and step.tag in "RUDT":
            every |= {step.index - 1, step.index}
    return sorted(rng.sample(sorted(every), min(wanted, len(every))))


def describe(step):
    return "step %d (%s)" % (step.index, step.text) if step else "step 0 (before the first call)"


def check_state(tools, config, root, plan, final, files, folders, toss=None):
    """Runs zavik on the state written at `root`; gives the faults. `toss` (a seed): mail
    is tossed into every area first, and the run must keep it and every message that was
    to survive (tossed_mail.py) instead of leaving what the uninterrupted run left."""
    zavik, _ = tools
    label, options, list_name, usehw, exclusive = config[:5]
    faults = ["after the power cut: " + f for f in kill_test.check_after_kill(root, plan, list_name, usehw)]
    said = ""
    lock = os.path.join(root, LOCK_FILE)
    if exclusive and os.path.lexists(lock):
        before = kill_test.tree(root)
        code, said = whole_run.run_zavik(zavik, options, root)
        if code != 1 or not HELD.search(said):
            faults.append("with the lock file left, the run did not refuse as the README says (exit %d):\n%s" %
                          (code, said[-1500:]))
        if kill_test.tree(root) != before:
            faults.append("with the lock file left, the run changed the tree")
        os.unlink(lock)
    if toss is not None:
        tossed, said = tossed_mail.run_after_toss(zavik, options, root, plan, list_name, usehw, toss)
        return faults + tossed, said
    code, said = whole_run.run_zavik(zavik, options, root)
    if code != 0:
        faults.append("the next run ended with %d:\n      %s" % (code, said[-1500:].replace("\n", "\n      ")))
    left = kill_test.journals(root)
    if left:
        faults.append("journals left after the next run: %s" % left)
    now = kill_test.tree(root)
    if now != final:
        differ = sorted(p for p in set(now) | set(final) if now.get(p) != final.get(p))
        faults.append("the result differs from the uninterrupted run's in %s" % differ[:8])
        faults.append("the next run said:\n      " + said[-3000:].replace("\n", "\n      "))
    return faults, said


# Faults of earlier orders of Zavik's steps that this test found and that were mended, each
# with what tells a state it explains: a state that fails again by one of them says so.
def journal_text(files, folder):
    """The lines of every journal in the folder (tempbase.job, tempbase1.job, ...)."""
    return "".join(data.decode("latin-1") for path, (data, _) in files.items()
                   if os.path.dirname(path) == folder and re.fullmatch(r"tempbase\d*\.job", os.path.basename(path)))


def torn_pass_journal(root, files, lost, lost_data):
    """The pass's journal is written without a flush of its data: its name can reach the
    disk without its lines, and the next run stops at the unreadable journal."""
    return any(re.search(r"/tempbase\d*\.job$", path) and not data.endswith(b"\n") for path, (data, _) in files.items())


def lastread_entry_unflushed(root, files, lost, lost_data):
    """A folder area packed in place: the renumbered lastread.tmp in the area folder is
    flushed, but the folder's entry of it is not before the journal records the plan."""
    for step in lost:
        if step.tag == "C" and step.paths[0].endswith("/lastread.tmp"):
            parent = os.path.dirname(os.path.dirname(step.paths[0]))
            if "phase inplace" in (journal_text(files, parent) or ""):
                return True
    return False


def purge_unflushed(root, files, lost, lost_data):
    """A folder area packed through tempbase: its old message files are deleted, then the
    journal records phase "move" (flushed with its own folder) while the deletes in the
    area folder are not flushed; the next run moves the packed files in among old ones."""
    for step in lost:
        if step.tag == "U" and re.search(r"/\d+\.msg$", step.paths[0], re.I):
            parent = os.path.dirname(os.path.dirname(step.paths[0]))
            if "phase move" in (journal_text(files, parent) or ""):
                return True
    return False


KNOWN_FAULTS = [("the pass journal's lines are not flushed", torn_pass_journal),
                ("an in-place folder's lastread.tmp entry is not flushed before the plan", lastread_entry_unflushed),
                ("the purge of a folder area is not flushed before phase move", purge_unflushed)]


def known_fault(root, files, lost, lost_data):
    for name, test in KNOWN_FAULTS:
        if test(root, files, lost, lost_data):
            return name
    return None


def short(steps, limit=4):
    texts = [s.text for s in steps[:limit]]
    return "; ".join(texts) + (" and %d more" % (len(steps) - limit) if len(steps) > limit else "")


def run_config(tools, config, sample, plan, scratch, options):
    label = config[0]
    root, before, records, final = record_run(tools, config, sample, scratch)
    model = crash_model.Model(root, before, records, drop_flushes=options.dropped)
    steps = model.steps
    flushes = [s for s in steps if s.tag in "FS"]
    if options.list_steps:
        for step in steps:
            print("%s  %s" % (label, describe(step)))
    if options.drop_flush_on:
        matching = [s for s in flushes if re.search(options.drop_flush_on, s.text)]
        if not matching:
            raise Failure("%s: no flush matches %r" % (label, options.drop_flush_on))
        numbers = {flushes.index(s) + 1 for s in matching}
        model = crash_model.Model(root, before, records, drop_flushes=numbers)
        steps = model.steps
        flushes = [s for s in steps if s.tag in "FS"]
    for step in steps:
        if step.dropped:
            print("      %s: ignoring %s" % (label, describe(step)))
    if not records or not steps:
        raise Failure("%s: nothing was recorded" % label)

    rng = random.Random("%s:%s" % (options.seed, label))
    if options.after_dropped:
        points = set(points_after_dropped(steps, options.after_dropped, rng))
    elif config in MANY_AREAS:
        points = set(choose_points(steps, options.points or MANY_AREAS_POINTS * (8 if options.all else 1), rng))
    elif options.all:
        points = set(range(len(steps) + 1))
    else:
        wanted = options.points or (SMALL_DISK_POINTS if config in SMALL_DISKS else None)
        points = set(choose_points(steps, wanted, rng))
    random_states = {}  # point -> seeds of random choices
    for point in sorted(points):
        random_states[point] = [rng.getrandbits(32) for _ in range(options.random_each)]
    for _ in range(options.random):
        random_states.setdefault(rng.randint(0, len(steps)), []).append(rng.getrandbits(32))
    wanted = sorted(points | set(random_states))
    wanted = wanted[options.shard[0]::options.shard[1]]

    seen = set()
    tried = passed = duplicates = 0
    failures = []
    at = 0
    for point in wanted:
        while at < point:
            model.advance(steps[at])
            at += 1
        step = steps[point - 1] if point > 0 else None
        choices = list(crash_model.CHOICES.items()) if point in points else []
        choices += [("random choice %d" % seed, crash_model.random_choice(seed)) for seed in random_states.get(point, [])]
        for name, (entries, data) in choices:
            files, folders, lost, lost_data = model.state(entries, data)
            relative = {os.path.relpath(p, root): v for p, v in files.items()}
            digest = digest_of(relative, {os.path.relpath(f, root) for f in folders})
            if digest in seen:
                duplicates += 1
                continue
            seen.add(digest)
            materialize(root, files, folders)
            # The journals name files by their numbers on the recorded run's disk.
            journal_identity.rewrite(root, lambda device, inode, journal: model.locate_in_last_state(inode, journal))
            tried += 1
            faults, said = check_state(tools, config, root, plan, final, files, folders,
                                       "%s:%d" % (name, point) if options.toss else None)
            if not faults:
                passed += 1
                continue
            text = "%s: power cut just after %s; %s" % (label, describe(step), name)
            if lost:
                text += "\n    name changes lost: " + short(lost)
            if lost_data:
                text += "\n    data lost: " + short(lost_data)
            text += "\n    " + "\n    ".join(faults)
            cause = known_fault(root, files, lost, lost_data)
            if cause is not None:
                text += "\n    (as an earlier fault, mended since: %s)" % cause
            failures.append(text)
            if options.verbose:
                print(failures[-1], flush=True)
    # Once the run has ended, a power cut brings back none of its journals: their going is
    # on the disk before the run lets go of its locks (else the tosser could meet them).
    while at < len(steps):
        model.advance(steps[at])
        at += 1
    files, _, lost, _ = model.state(crash_model.nothing, crash_model.keep_none)
    back = sorted(os.path.relpath(p, root) for p in files if re.fullmatch(r"tempbase\d*\.job(\.tmp)?", os.path.basename(p)))
    if back and not options.drop_flush_on and not options.dropped:
        failures.append("%s: power cut after the run ended; only the durable\n    journals back: %s\n    name changes"
                        " lost: %s" % (label, back, short(lost)))
    return len(steps), len(flushes), tried, passed, duplicates, failures


def make_many_areas(scratch, today):
    """The many areas' tree in scratch/many, and its plan."""
    tree = os.path.join(scratch, "many")
    return tree, many_areas_kill_test.make_tree(tree, os.path.join(scratch, "many.json"), today, MANY_AREAS_COUNT,
                                                None)


def recorder_refused(recorder, zavik):
    """None when the recorder preloads and records here; the reason otherwise."""
    result = subprocess.run([zavik, "--version"], env=whole_run.preloaded(recorder), capture_output=True,
                            text=True)
    if result.returncode != 0:
        return "zavik does not run with it (a sanitizer build?): " + (result.stderr.strip()[:300] or "exit %d" %
                                                                       result.returncode)
    with tempfile.TemporaryDirectory() as folder:
        record = os.path.join(folder, "record")
        open(record, "wb").close()
        env = whole_run.preloaded(recorder, ZAVIK_CRASH_RECORD=record)
        result = subprocess.run(["sh", "-c", "echo x > '%s/probe'" % folder], env=env, capture_output=True,
                                text=True)
        if result.returncode != 0:
            return result.stderr.strip() or "the probe failed"
        if os.path.getsize(record) == 0:
            return "the preloaded recorder saw no call (a static or sanitized binary?)"
    return None


def main(argv):
    parser = argparse.ArgumentParser(description="Power cuts at chosen points of a run of zavik.")
    parser.add_argument("build")
    parser.add_argument("--points", type=int, default=0, help="a sample of N points per way of running "
                        "(default 0: every flush and both sides of every rename, delete and size change)")
    parser.add_argument("--random", type=int, default=40, help="random states at random points (default 40)")
    parser.add_argument("--random-each", type=int, help="random states at each point (default 1; "
                        "16 with --all)")
    parser.add_argument("--seed", default="1")
    parser.add_argument("--all", action="store_true", help="every recorded step a point, 16 random states at each")
    parser.add_argument("--shard", metavar="K/N")
    parser.add_argument("--config", choices=[c[0] for c in CONFIGS + SMALL_DISKS + MANY_AREAS], action="append")
    parser.add_argument("--drop-flush", type=int, metavar="N", help="ignore the N-th flush of the record")
    parser.add_argument("--drop-flush-on", metavar="REGEX", help="ignore every flush whose text matches")
    parser.add_argument("--expect-caught", action="store_true", help="pass only when some state fails")
    parser.add_argument("--after-dropped", type=int, metavar="N", help="only N points after the ignored flushes "
                        "(both sides of a rename, delete or size change before the next flush that is kept)")
    parser.add_argument("--list-steps", action="store_true", help="print the recorded steps")
    parser.add_argument("--verbose", action="store_true", help="print each failing state at once")
    parser.add_argument("--show", type=int, default=10, help="failing states shown per way of running")
    parser.add_argument("--keep", help="work in this folder and keep it")
    parser.add_argument("--toss", action="store_true", help="toss new mail into every area of each state before "
                        "the next run, which must keep it and every message that was to survive")
    options = parser.parse_args(argv)
    options.dropped = {options.drop_flush} if options.drop_flush else set()
    if options.random_each is None:
        options.random_each = 16 if options.all else 1
    options.shard = whole_run.parse_shard(parser, options.shard)

    build = os.path.abspath(options.build)
    zavik = os.path.join(build, "zavik")
    recorder = os.path.join(build, "tests", "crash", "crash_recorder.so")
    for path in (zavik, recorder):
        if not os.path.exists(path):
            print("crash_test: %s is not built" % path)
            return 1
    refused = recorder_refused(recorder, zavik)
    if refused is not None:
        print("crash_test: skipped, the call recorder cannot be preloaded here: " + refused)
        return SKIP

    started = time.monotonic()
    today = datetime.date.today()
    with whole_run.scratch_folder(options.keep, "zavik-crash-") as scratch:
        sample, _, manifest = whole_run.make_sample(scratch, today, SIZE)
        plan = kill_test.Plan(manifest, today)
        total_tried = total_passed = 0
        setup_failures = []
        failed = []
        many = None  # the many areas' tree and plan, made when first wanted
        for config in CONFIGS + SMALL_DISKS + MANY_AREAS:
            if options.config and config[0] not in options.config:
                continue
            begun = time.monotonic()
            tree, tree_plan = sample, plan
            if config in MANY_AREAS:
                if many is None:
                    many = make_many_areas(scratch, today)
                tree, tree_plan = many
            try:
                steps, flushes, tried, passed, duplicates, failures = run_config(
                    (zavik, recorder), config, tree, tree_plan, scratch, options)
            except Failure as failure:
                print("FAIL  " + str(failure))
                failed.append(str(failure))
                setup_failures.append(str(failure))
                continue
            total_tried += tried
            total_passed += passed
            print("%-4s  %-11s %4d steps (%d flushes); %4d states tried, %4d passed"
                  " (%d duplicates passed over) in %.1f s"
                  % ("FAIL" if failures else "ok", config[0], steps, flushes, tried, passed,
                     duplicates, time.monotonic() - begun), flush=True)
            if not options.verbose:
                for failure in failures[:options.show]:
                    print("  " + failure)
                if len(failures) > options.show:
                    print("  ... and %d more failing states" % (len(failures) - options.show))
            failed += failures
        if whole_run.date_changed("crash_test", today):
            return 1
        print("%d states tried, %d passed, %d failed in %.1f s" % (
            total_tried, total_passed, len(failed), time.monotonic() - started))
        if options.expect_caught:
            caught = len(failed) > len(setup_failures)
            print("the ignored flush was %s" % ("caught" if caught else "NOT caught: no state failed"))
            return 0 if caught and not setup_failures else 1
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
