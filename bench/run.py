#!/usr/bin/env python3
"""Benchmarks of Zavik on big generated areas: packing time against copying the same
area's files with cp, peak memory, and growth with the message count.

    bench/run.py BUILD_DIR [--scales 1 4 16] [--reps 5] [--work DIR]

At scale 1 the Squish base has 12500 messages and the folder area 1250; scale 16 gives the
200000 and 20000 of the nightly-batch case. Half of each area is older than its cutoff;
each area has 1000 lastread pointers. For every scale and kind the script runs, alternately
and several times, `cp` of the area's files and `zavik -nocntr` on a fresh copy of them,
and reports medians, their ratio, the time per message and the peak resident memory
(/usr/bin/time -v). Zavik flushes the packed copy to disk before it replaces the area, and
replacing it frees the old files; so beside plain `cp` the table also gives `cp` followed by
`sync` of the copied files (the cost of moving the bytes once, durably).
Output: a Markdown table on standard output.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SQUISH_PER_SCALE = 12500
FOLDER_PER_SCALE = 1250
PURGE_DAYS = 60


def generate(out, scale):
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_sample.py"), "--out", out,
                    "--seed", "8", "--size", "0", "--users", "1000", "--old-fraction", "0.5",
                    "--message-size", "2048", "--big-days", str(PURGE_DAYS),
                    "--squish-messages", str(SQUISH_PER_SCALE * scale),
                    "--folder-messages", str(FOLDER_PER_SCALE * scale)],
                   check=True, stdout=subprocess.DEVNULL)


def area_files(pristine, kind):
    if kind == "squish":
        return [os.path.join(pristine, "squish", "big" + ext) for ext in (".sqd", ".sqi", ".sql")]
    return [os.path.join(pristine, "msg", "big")]


def fresh_copy(pristine, kind, work):
    """A mail directory in `work` holding only the one area, and a zavik.ctl for it."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "squish"))
    os.makedirs(os.path.join(work, "msg"))
    if kind == "squish":
        for path in area_files(pristine, kind):
            shutil.copy2(path, os.path.join(work, "squish"))
        ctl = "2\n%d Squish squish/ big\n" % PURGE_DAYS
    else:
        shutil.copytree(area_files(pristine, kind)[0], os.path.join(work, "msg", "big"))
        ctl = "2\n%d *.msg msg/ big/\n" % PURGE_DAYS
    with open(os.path.join(work, "zavik.ctl"), "w") as f:
        f.write(ctl)
    subprocess.run(["sync"], check=True)


def timed(command, cwd=None):
    """Wall time in seconds, peak resident memory in KiB and standard output of one command."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        run = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + command, cwd=cwd, check=True,
                             stdout=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        peak = int(report.read().strip().splitlines()[-1])
    return elapsed, peak, run.stdout


def measure(zavik, pristine, kind, scratch, reps):
    cp_times, cp_sync_times, zavik_times, peaks = [], [], [], []
    work = os.path.join(scratch, "work")
    target = os.path.join(scratch, "copy")
    for _ in range(reps):
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        subprocess.run(["sync"], check=True)
        cp_times.append(timed(["cp", "-r"] + area_files(pristine, kind) + [target])[0])
        shutil.rmtree(target)
        os.makedirs(target)
        subprocess.run(["sync"], check=True)
        cp_sync = "cp -r %s '%s' && find '%s' -type f -exec sync {} +" % (
            " ".join("'%s'" % path for path in area_files(pristine, kind)), target, target)
        cp_sync_times.append(timed(["sh", "-c", cp_sync])[0])
        while True:
            fresh_copy(pristine, kind, work)
            elapsed, peak, output = timed([zavik, "-nocntr"], cwd=work)
            if b"waiting" not in output:
                break
            # Another program held the tosser's lock: the time is not Zavik's. Again.
            print("(the tosser's lock was held; measuring again)", file=sys.stderr)
            time.sleep(1)
        zavik_times.append(elapsed)
        peaks.append(peak)
    return (statistics.median(cp_times), statistics.median(cp_sync_times), statistics.median(zavik_times),
            max(peaks))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--scales", type=int, nargs="+", default=[1, 4, 16])
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--work", default=None, help="scratch folder (default: a new one in /tmp)")
    options = parser.parse_args()
    zavik = os.path.abspath(os.path.join(options.build, "zavik"))
    scratch = options.work or tempfile.mkdtemp(prefix="zavik-bench-")
    print("| kind | messages | cp s | cp + sync s | zavik s | zavik / cp | zavik / (cp + sync) |"
          " zavik us per message | peak RSS MiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    try:
        for scale in options.scales:
            pristine = os.path.join(scratch, "pristine-%d" % scale)
            if not os.path.isdir(pristine):
                generate(pristine, scale)
            for kind, per_scale in (("squish", SQUISH_PER_SCALE), ("folder", FOLDER_PER_SCALE)):
                count = per_scale * scale
                cp_median, cp_sync_median, zavik_median, peak = measure(zavik, pristine, kind, scratch, options.reps)
                print("| %s | %d | %.3f | %.3f | %.3f | %.2f | %.2f | %.1f | %.1f |" % (
                    kind, count, cp_median, cp_sync_median, zavik_median, zavik_median / cp_median,
                    zavik_median / cp_sync_median, zavik_median / count * 1e6, peak / 1024.0), flush=True)
    finally:
        if options.work is None:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
