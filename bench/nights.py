"""Nights over many small areas: one area list of hundreds of areas of one kind, each area a
copy of one small generated area (half of its messages older than the cutoff, reply links,
lastread pointers), packed by one run of Zavik, against the durable duplicate of the same
tree: `cp -r` of it, `sync`, `rm -r` of the original, `sync`: every byte written again,
made durable, and the old tree freed.
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PURGE_DAYS = 60

# kind: (areas, messages an area, the generator's option, the folder of the area, its files)
NIGHTS = {
    "squish": (1000, 20, "--squish-messages", "squish", (".sqd", ".sqi", ".sql")),
    "jam": (500, 100, "--jam-messages", "jam", (".jhr", ".jdt", ".jdx", ".jlr")),
    "folder": (500, 40, "--folder-messages", "msg", None),
}
CONTROL_TYPE = {"squish": "Squish", "jam": "Jam", "folder": "*.msg"}


def build_night(kind, pristine, areas=None):
    """Writes the night's tree to `pristine`: its areas in one folder, and zavik.ctl."""
    count, messages, option, folder, extensions = NIGHTS[kind]
    count = areas or count
    one = pristine + ".one"
    shutil.rmtree(one, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_sample.py"), "--out", one, "--seed", "8",
                    "--size", "0", "--users", "50", "--old-fraction", "0.5", "--message-size", "2048",
                    "--big-share", "0", "--big-days", str(PURGE_DAYS), option, str(messages)],
                   check=True, stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(pristine, folder))
    lines = ["2"]
    for i in range(count):
        name = "area%04d" % i
        if extensions is None:
            shutil.copytree(os.path.join(one, folder, "big"), os.path.join(pristine, folder, name))
            lines.append("%d %s %s/ %s/" % (PURGE_DAYS, CONTROL_TYPE[kind], folder, name))
        else:
            for extension in extensions:
                shutil.copy2(os.path.join(one, folder, "big" + extension),
                             os.path.join(pristine, folder, name + extension))
            lines.append("%d %s %s/ %s" % (PURGE_DAYS, CONTROL_TYPE[kind], folder, name))
    with open(os.path.join(pristine, "zavik.ctl"), "w") as f:
        f.write("\n".join(lines) + "\n")
    shutil.rmtree(one)
    return count


def fresh(pristine, work):
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run(["cp", "-r", pristine, work], check=True)
    subprocess.run(["sync"], check=True)


def wall(command, cwd=None):
    start = time.perf_counter()
    run = subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.PIPE)
    return time.perf_counter() - start, run.stdout


class Night:
    def __init__(self, kind, areas):
        self.kind, self.areas = kind, areas
        self.duplicate, self.zavik = [], []

    def medians(self):
        return statistics.median(self.duplicate), statistics.median(self.zavik)


def measure_night(zavik, kind, scratch, reps, areas=None):
    """Zavik's run over the night against its durable duplicate, alternated."""
    pristine = os.path.join(scratch, "night-%s" % kind)
    if not os.path.isdir(pristine):
        build_night(kind, pristine, areas)
    with open(os.path.join(pristine, "zavik.ctl")) as f:
        count = len(f.read().split("\n")) - 2
    night = Night(kind, count)
    work = os.path.join(scratch, "night-work")
    copy = os.path.join(scratch, "night-copy")

    def run_duplicate():
        fresh(pristine, work)
        shutil.rmtree(copy, ignore_errors=True)
        night.duplicate.append(wall(["sh", "-c", "cp -r '%s' '%s' && sync && rm -r '%s' && sync" %
                                     (work, copy, work)])[0])
        shutil.rmtree(copy, ignore_errors=True)

    def run_zavik():
        while True:
            fresh(pristine, work)
            elapsed, output = wall([zavik, "-nocntr"], cwd=work)
            if b"waiting" not in output:
                break
            print("(the tosser's lock was held; measuring again)", file=sys.stderr)
            time.sleep(1)
        night.zavik.append(elapsed)

    for rep in range(reps):
        for turn in ([run_duplicate, run_zavik] if rep % 2 == 0 else [run_zavik, run_duplicate]):
            turn()
    shutil.rmtree(work, ignore_errors=True)
    return night
