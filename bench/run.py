#!/usr/bin/env python3
"""Benchmarks of Zavik on big generated areas: packing time against copying the same
area's files with cp, peak memory, and growth with the message count.

    bench/run.py BUILD_DIR [--scales 1 4 16] [--reps 5] [--memory-messages 4000000]
                           [--kinds squish jam folder folder-copy] [--work DIR]

At scale 1 the Squish base and the JAM base have 12500 messages each and the folder area
1250; scale 16 gives the 200000 and 20000 of the nightly-batch case. Half of each area is
older than its cutoff;
each area has 1000 lastread pointers. The memory scale is one more Squish base of
--memory-messages small messages (0: none), measured --memory-reps times.

Folder areas are measured both ways: "folder" is packed in place (survivors renamed,
dropped files deleted), "folder-copy" under -usehw, which keeps the way of copying the
survivors into tempbase and moving them in (1.msg then holds the high-water mark).

For every scale and kind the script runs, in turn and several times: `cp -r` of the area's
files, `cp -r` followed by `sync` of the copied files, the durable duplicate (`cp -r` of a
fresh copy of the area, `sync`, `rm -r` of that copy, `sync`: every byte written again, made
durable, and the old files freed, as a pack that replaces the area must), and
`zavik -nocntr` on a fresh copy of them; the order turns round from one repetition to the
next. It reports medians, the time per message and the peak resident memory
(/usr/bin/time -v). Then the big Squish and JAM bases of scale 16 on the night after a
night (packed with 31 days kept, then packed with 30, so that one message in 31 is due),
against their durable duplicate (--day-kinds). Then the nights (bench/nights.py): one run
over hundreds of small areas of one kind, with half of each area due, one message in 31, or
nothing, against the durable duplicate of the same tree, or for nothing due against reading
it (--nights, --dues, --nights-reps; 0: none).
Output: Markdown tables on standard output; the last one gives, for each kind and scale,
Zavik's time against `cp -r`, `cp -r` + `sync` and the durable duplicate of the same run.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in bench/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nights  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SQUISH_PER_SCALE = 12500
JAM_PER_SCALE = 12500
FOLDER_PER_SCALE = 1250
PURGE_DAYS = 60


def generate(out, squish, folder, message_size, big_share, jam=0, old_fraction=0.5, purge_days=PURGE_DAYS):
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_sample.py"), "--out", out,
                    "--seed", "8", "--size", "0", "--users", "1000", "--old-fraction", repr(old_fraction),
                    "--message-size", str(message_size), "--big-share", str(big_share),
                    "--big-days", str(purge_days),
                    "--squish-messages", str(squish), "--folder-messages", str(folder),
                    "--jam-messages", str(jam)],
                   check=True, stdout=subprocess.DEVNULL)


# A folder area is packed in place; under -usehw (1.msg holds the high-water mark) it is
# packed the other way, by copying the survivors into tempbase and moving them in.
ZAVIK_OPTIONS = {"squish": [], "jam": [], "folder": [], "folder-copy": ["-usehw"]}


def area_files(pristine, kind):
    if kind == "squish":
        return [os.path.join(pristine, "squish", "big" + ext) for ext in (".sqd", ".sqi", ".sql")]
    if kind == "jam":
        return [os.path.join(pristine, "jam", "big" + ext) for ext in (".jhr", ".jdt", ".jdx", ".jlr")]
    return [os.path.join(pristine, "msg", "big")]


def fresh_copy(pristine, kind, work, purge_days=PURGE_DAYS):
    """A mail directory in `work` holding only the one area, and a zavik.ctl for it."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "squish"))
    os.makedirs(os.path.join(work, "msg"))
    os.makedirs(os.path.join(work, "jam"))
    if kind == "squish":
        for path in area_files(pristine, kind):
            shutil.copy2(path, os.path.join(work, "squish"))
        ctl = "2\n%d Squish squish/ big\n" % purge_days
    elif kind == "jam":
        for path in area_files(pristine, kind):
            shutil.copy2(path, os.path.join(work, "jam"))
        ctl = "2\n%d Jam jam/ big\n" % purge_days
    else:
        shutil.copytree(area_files(pristine, kind)[0], os.path.join(work, "msg", "big"))
        ctl = "2\n%d *.msg msg/ big/\n" % purge_days
    with open(os.path.join(work, "zavik.ctl"), "w") as f:
        f.write(ctl)
    subprocess.run(["sync"], check=True)


def timed(command, cwd=None):
    """Wall time in seconds, peak resident memory in KiB and standard output of one command
    (as nights.wall gives them)."""
    with tempfile.NamedTemporaryFile("r") as report:
        elapsed, output = nights.wall(["/usr/bin/time", "-o", report.name, "-f", "%M"] + command, cwd=cwd)
        peak = int(report.read().strip().splitlines()[-1])
    return elapsed, peak, output


class Measurement:
    def __init__(self, kind, count):
        self.kind, self.count = kind, count
        self.cp, self.cp_sync, self.duplicate, self.zavik, self.peaks = [], [], [], [], []

    def medians(self):
        def median(values):
            return statistics.median(values) if values else float("nan")
        return median(self.cp), median(self.cp_sync), median(self.duplicate), median(self.zavik)


def measure(zavik, pristine, kind, count, scratch, reps, purge_days=PURGE_DAYS, only_duplicate=False):
    """Zavik against its baselines, alternated; `only_duplicate`: the durable duplicate alone."""
    result = Measurement(kind, count)
    work = os.path.join(scratch, "work")
    target = os.path.join(scratch, "copy")
    files = area_files(pristine, kind)

    def empty_target():
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        subprocess.run(["sync"], check=True)

    def clear(path):
        # What a command wrote goes before the next one: each starts on the same disk (a
        # copy of the area left beside the next command slowed Zavik's pass to half
        # speed on this machine's virtual disk).
        shutil.rmtree(path, ignore_errors=True)
        subprocess.run(["sync"], check=True)

    def run_cp():
        empty_target()
        result.cp.append(timed(["cp", "-r"] + files + [target])[0])
        clear(target)

    def run_cp_sync():
        empty_target()
        cp_sync = "cp -r %s '%s' && find '%s' -type f -exec sync {} +" % (
            " ".join("'%s'" % path for path in files), target, target)
        result.cp_sync.append(timed(["sh", "-c", cp_sync])[0])
        clear(target)

    def run_duplicate():
        # The durable duplicate: a fresh copy of the area (as Zavik gets), copied again,
        # made durable, and the first copy freed.
        fresh_copy(pristine, kind, work, purge_days)
        shutil.rmtree(target, ignore_errors=True)
        subprocess.run(["sync"], check=True)
        result.duplicate.append(timed(["sh", "-c", "cp -r '%s' '%s' && sync && rm -r '%s' && sync" %
                                       (work, target, work)])[0])
        clear(target)

    def run_zavik():
        while True:
            fresh_copy(pristine, kind, work, purge_days)
            elapsed, peak, output = timed([zavik, "-nocntr"] + ZAVIK_OPTIONS[kind], cwd=work)
            if b"waiting" not in output:
                break
            # Another program held the tosser's lock: the time is not Zavik's. Again.
            print("(the tosser's lock was held; measuring again)", file=sys.stderr)
            time.sleep(1)
        result.zavik.append(elapsed)
        result.peaks.append(peak)
        clear(work)

    turns = [run_duplicate, run_zavik] if only_duplicate else [run_cp, run_cp_sync, run_duplicate, run_zavik]
    for rep in range(reps):
        for i in range(len(turns)):
            turns[(rep + i) % len(turns)]()
    shutil.rmtree(target, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    return result


def seconds(value):
    return "-" if value != value else "%.3f" % value  # nan: not measured


def ratio(a, b):
    return "-" if a != a or b != b else "%.2f" % (a / b)


def print_row(m):
    cp, cp_sync, duplicate, zavik = m.medians()
    print("| %s | %d | %s | %s | %s | %.3f | %.1f | %.1f |" % (
        m.kind, m.count, seconds(cp), seconds(cp_sync), seconds(duplicate), zavik, zavik / m.count * 1e6,
        max(m.peaks) / 1024.0), flush=True)


# The big bases of scale 16 on the night that really happens, the night after a night: the
# messages arrived over the last 31 days and a run packed the base with 31 days kept; now it
# keeps 30, so that one message in 31 is due. Against their durable duplicate.
DAY_SCALE = 16
DAY_PACKED_WITH = 31
DAY_PURGE_DAYS = 30


def measure_day(zavik, scratch, kind, reps):
    count = {"squish": SQUISH_PER_SCALE, "jam": JAM_PER_SCALE}[kind] * DAY_SCALE
    pristine = os.path.join(scratch, "pristine-day-%s" % kind)
    if not os.path.isdir(pristine):
        generate(pristine, count if kind == "squish" else 0, 0, 2048, 0.01, count if kind == "jam" else 0,
                 0.0, DAY_PACKED_WITH)
        # Only the big base, packed as the night before left it.
        ctl = "2\n%d %s %s/ big\n" % (DAY_PACKED_WITH, "Squish" if kind == "squish" else "Jam", kind)
        with open(os.path.join(pristine, "zavik.ctl"), "w") as f:
            f.write(ctl)
        subprocess.run([zavik, "-nocntr"], cwd=pristine, check=True, stdout=subprocess.DEVNULL)
    result = measure(zavik, pristine, kind, count, scratch, reps, DAY_PURGE_DAYS, only_duplicate=True)
    result.kind = kind + ", 1 in 31 due"
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--scales", type=int, nargs="*", default=[1, 4, 16])
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--kinds", nargs="*", choices=list(ZAVIK_OPTIONS), default=list(ZAVIK_OPTIONS))
    parser.add_argument("--memory-messages", type=int, default=4000000,
                        help="messages of the Squish base of the memory scale (0: none)")
    parser.add_argument("--memory-reps", type=int, default=3)
    parser.add_argument("--day-kinds", nargs="*", choices=["squish", "jam"], default=["squish", "jam"],
                        help="the big bases measured with one message in 31 due")
    parser.add_argument("--nights", nargs="*", choices=list(nights.NIGHTS), default=list(nights.NIGHTS),
                        help="the nights over many small areas to measure")
    parser.add_argument("--dues", nargs="*", choices=list(nights.DUES), default=list(nights.DUES),
                        help="what is due in the nights: half, day (1 in 31), none")
    parser.add_argument("--nights-reps", type=int, default=3, help="runs of each night (0: none)")
    parser.add_argument("--work", default=None, help="scratch folder, kept (default: a new one in /tmp)")
    options = parser.parse_args()
    zavik = os.path.abspath(os.path.join(options.build, "zavik"))
    scratch = options.work or tempfile.mkdtemp(prefix="zavik-bench-")
    os.makedirs(scratch, exist_ok=True)
    print("| kind | messages | cp s | cp + sync s | durable duplicate s | zavik s | zavik us per message |"
          " peak RSS MiB |")
    print("|---|---|---|---|---|---|---|---|", flush=True)
    results = []
    try:
        for scale in options.scales:
            if not options.kinds:
                break
            pristine = os.path.join(scratch, "pristine-%d" % scale)
            if not os.path.isdir(pristine):
                folders = "folder" in options.kinds or "folder-copy" in options.kinds
                generate(pristine, SQUISH_PER_SCALE * scale if "squish" in options.kinds else 0,
                         FOLDER_PER_SCALE * scale if folders else 0, 2048, 0.01,
                         JAM_PER_SCALE * scale if "jam" in options.kinds else 0)
            for kind in ZAVIK_OPTIONS:
                per_scale = {"squish": SQUISH_PER_SCALE, "jam": JAM_PER_SCALE}.get(kind, FOLDER_PER_SCALE)
                if kind in options.kinds:
                    results.append(measure(zavik, pristine, kind, per_scale * scale, scratch, options.reps))
                    print_row(results[-1])
        if options.memory_messages > 0 and "squish" in options.kinds:
            # Small messages, few of them large: the size of the index, not of the texts.
            pristine = os.path.join(scratch, "pristine-memory-%d" % options.memory_messages)
            if not os.path.isdir(pristine):
                generate(pristine, options.memory_messages, 0, 100, 0.0001)
            results.append(measure(zavik, pristine, "squish", options.memory_messages, scratch, options.memory_reps))
            print_row(results[-1])
        for kind in options.day_kinds:
            results.append(measure_day(zavik, scratch, kind, options.reps))
            print_row(results[-1])
        night_results = []
        if options.nights_reps > 0 and options.nights and options.dues:
            print()
            print("| night | areas | baseline | baseline s | zavik s | zavik ms per area |")
            print("|---|---|---|---|---|---|", flush=True)
            for due in options.dues:
                for kind in options.nights:
                    night = nights.measure_night(zavik, kind, scratch, options.nights_reps, due)
                    night_results.append(night)
                    baseline, packed = night.medians()
                    print("| %s | %d | %s | %.3f | %.3f | %.2f |" % (night.title(), night.areas, night.baseline_name,
                                                                     baseline, packed, packed / night.areas * 1e3),
                          flush=True)
        print()
        print("| kind | messages or areas | zavik / cp | zavik / (cp + sync) | zavik / durable duplicate |"
              " zavik / reading |")
        print("|---|---|---|---|---|---|")
        for m in results:
            cp, cp_sync, duplicate, zavik = m.medians()
            print("| %s | %d | %s | %s | %s | |" % (m.kind, m.count, ratio(zavik, cp), ratio(zavik, cp_sync),
                                                    ratio(zavik, duplicate)))
        for night in night_results:
            baseline, packed = night.medians()
            duplicate = night.baseline_name == "durable duplicate"
            print("| %s | %d areas | | | %s | %s |" % (night.title(), night.areas,
                                                      "%.2f" % (packed / baseline) if duplicate else "",
                                                      "" if duplicate else "%.2f (%s)" % (packed / baseline,
                                                                                        night.baseline_name)))
    finally:
        if options.work is None:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
