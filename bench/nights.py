"""Nights over many small areas: one area list of hundreds of areas of one kind, each area a
copy of one small generated area (reply links, lastread pointers), packed by one run of
Zavik, against a baseline of the same tree, alternated.

Three nights of each kind, by what is due:
- "half": half of every area older than the cutoff (the first pack of a neglected system),
  against the durable duplicate: `cp -r` of the tree, `sync`, `rm -r` of the original,
  `sync`: every byte written again, made durable, and the old tree freed;
- "day": the night after a night: areas that a run packed with 31 days kept (the
  generated messages arrived over the last 31 days), now packed with 30 days kept, so
  that one message in 31 is due; against the durable duplicate;
- "none": the same areas packed with 31 days kept again: nothing due (a run right after a
  run), against reading every byte of the tree once (`find work -type f -print0 | xargs
  -0 cat`), or for folder areas reading each message's header once (`find work -name
  '*.msg' -print0 | xargs -0 head -q -c 190`).
Every run starts from a fresh copy of the tree, made durable (`cp -r`, `sync`).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# kind: (areas, messages an area, the generator's option, the folder of the area, its files)
NIGHTS = {
    "squish": (1000, 20, "--squish-messages", "squish", (".sqd", ".sqi", ".sql")),
    "jam": (500, 100, "--jam-messages", "jam", (".jhr", ".jdt", ".jdx", ".jlr")),
    "folder": (500, 40, "--folder-messages", "msg", None),
}
CONTROL_TYPE = {"squish": "Squish", "jam": "Jam", "folder": "*.msg"}

# due: (share of messages generated older than the cutoff, purge days of the generator
# and of a pack before, or None for none; purge days of the night; what it is set against)
DUES = {
    "half": (0.5, 60, None, 60, "durable duplicate"),
    "day": (0.0, 31, 31, 30, "durable duplicate"),
    "none": (0.0, 31, 31, 31, "reading"),
}
DUE_TEXT = {"half": "half due", "day": "1 in 31 due", "none": "nothing due"}

DURABLE_DUPLICATE = "cp -r '{work}' '{copy}' && sync && rm -r '{work}' && sync"
READ_EVERY_BYTE = "find '{work}' -type f -print0 | xargs -0 cat > /dev/null"
READ_EACH_HEADER = "find '{work}' -name '*.msg' -print0 | xargs -0 head -q -c 190 > /dev/null"


def baseline_of(kind, due):
    """The name and the shell command of the baseline of a night."""
    if DUES[due][4] == "durable duplicate":
        return "durable duplicate", DURABLE_DUPLICATE
    if kind == "folder":
        return "reading each header", READ_EACH_HEADER
    return "reading every byte", READ_EVERY_BYTE


def generate_area(out, option, messages, old_fraction, purge_days, users):
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_sample.py"), "--out", out, "--seed", "8",
                    "--size", "0", "--users", str(users), "--old-fraction", repr(old_fraction),
                    "--message-size", "2048", "--big-share", "0", "--big-days", str(purge_days),
                    option, str(messages)],
                   check=True, stdout=subprocess.DEVNULL)


def pack_once(zavik, tree):
    """Packs the tree as a night's run would: what it leaves is in the form a pack writes."""
    subprocess.run([zavik, "-nocntr"], cwd=tree, check=True, stdout=subprocess.DEVNULL)


def set_purge_days(tree, days):
    """Every area of the tree's zavik.ctl keeps `days` days."""
    path = os.path.join(tree, "zavik.ctl")
    with open(path) as f:
        lines = f.read().split("\n")
    lines = [lines[0]] + [(str(days) + line[line.index(" "):]) if line else line for line in lines[1:]]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def build_night(kind, pristine, due="half", areas=None, zavik=None):
    """Writes the night's tree to `pristine`: its areas in one folder, and zavik.ctl."""
    count, messages, option, folder, extensions = NIGHTS[kind]
    old_fraction, generated_days, packed_with, purge_days, _ = DUES[due]
    count = areas or count
    one = pristine + ".one"
    shutil.rmtree(one, ignore_errors=True)
    generate_area(one, option, messages, old_fraction, generated_days, 50)
    os.makedirs(os.path.join(pristine, folder))
    lines = ["2"]
    for i in range(count):
        name = "area%04d" % i
        if extensions is None:
            shutil.copytree(os.path.join(one, folder, "big"), os.path.join(pristine, folder, name))
            lines.append("%d %s %s/ %s/" % (generated_days, CONTROL_TYPE[kind], folder, name))
        else:
            for extension in extensions:
                shutil.copy2(os.path.join(one, folder, "big" + extension),
                             os.path.join(pristine, folder, name + extension))
            lines.append("%d %s %s/ %s" % (generated_days, CONTROL_TYPE[kind], folder, name))
    with open(os.path.join(pristine, "zavik.ctl"), "w") as f:
        f.write("\n".join(lines) + "\n")
    shutil.rmtree(one)
    if packed_with is not None:
        set_purge_days(pristine, packed_with)
        pack_once(zavik, pristine)
    set_purge_days(pristine, purge_days)
    return count


def fresh(pristine, work):
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run(["cp", "-r", pristine, work], check=True)
    subprocess.run(["sync"], check=True)


def wall(command, cwd=None):
    """Wall time in seconds and standard output of one command. The output goes to a file,
    as a nightly batch keeps it, and is read afterwards: a pipe read by this script would
    wake the script at every write of the unbuffered console (two an area)."""
    with tempfile.TemporaryFile() as output:
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, check=True, stdout=output)
        elapsed = time.perf_counter() - start
        output.seek(0)
        return elapsed, output.read()


class Night:
    def __init__(self, kind, due, areas):
        self.kind, self.due, self.areas = kind, due, areas
        self.baseline_name = baseline_of(kind, due)[0]
        self.baseline, self.zavik = [], []

    def medians(self):
        return statistics.median(self.baseline), statistics.median(self.zavik)

    def title(self):
        return "%s night, %s" % (self.kind, DUE_TEXT[self.due])


def measure_night(zavik, kind, scratch, reps, due="half", areas=None):
    """Zavik's run over the night against its baseline, alternated."""
    pristine = os.path.join(scratch, "night-%s-%s" % (kind, due))
    if not os.path.isdir(pristine):
        build_night(kind, pristine, due, areas, zavik)
    with open(os.path.join(pristine, "zavik.ctl")) as f:
        count = len(f.read().split("\n")) - 2
    night = Night(kind, due, count)
    work = os.path.join(scratch, "night-work")
    copy = os.path.join(scratch, "night-copy")
    command = baseline_of(kind, due)[1]

    def run_baseline():
        fresh(pristine, work)
        shutil.rmtree(copy, ignore_errors=True)
        night.baseline.append(wall(["sh", "-c", command.format(work=work, copy=copy)])[0])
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
        for turn in ([run_baseline, run_zavik] if rep % 2 == 0 else [run_zavik, run_baseline]):
            turn()
    shutil.rmtree(work, ignore_errors=True)
    return night
