#!/usr/bin/env python3
"""The kill test (kill_test.py) over a run of many small areas of each kind that ends at a
damaged base in the middle of the list.

The mail tree is written by the sample generator's parts (tools/sample/): 132 small areas,
Squish bases, JAM bases and folder areas taking turns, most of them in echo/ (so that the
packed copies of that directory take many slots and more than one batch of replacements),
the others in net/ and far/. Area 120, a Squish base in echo/, has a damaged header: an
uninterrupted run packs the 120 areas before it and ends there with exit code 1. They
make two batches (of 64 and 56): the first, which holds folders packed in place, leaves
its last flush running beside the passes of the second, whose areas of echo/ take slots
from 48 on, past 64, while the first one's journals are still in effect. After a kill at
any chosen call every area must be old, packed or journaled (as kill_test.py checks),
the areas from the damaged one on exactly as they were, and the next run must end as the
uninterrupted run ends (at the damaged base, exit code 1) and leave exactly what it leaves,
with no packed copy and no journal anywhere.

    many_areas_kill_test.py BUILD_DIR [--points N] [--all] [--keep DIR] [--shard K/N]

The short form kills at N points (default 30) chosen as kill_test.py chooses them; --all
at every call. Exit code 0: passed; 1: failed; 77: strace cannot trace here (skipped).
"""

import argparse
import datetime
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time
import types

sys.dont_write_bytecode = True  # no __pycache__ in tools/ or here
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kill_test  # noqa: E402
import whole_run  # noqa: E402
from sample.areas import make_area  # noqa: E402  (tools/ is on the path through kill_test)
from sample.common import ZONE  # noqa: E402
from sample.lists import write_manifest, write_text  # noqa: E402
from sample.text import Corpus  # noqa: E402

AREAS = 132
DAMAGED = 120
DAYS = 30
KINDS = ("squish", "jam", "msg")


def area_of(i):
    """The i-th area: its kind, directory and the sample generator's description of it."""
    kind = KINDS[i % 3]
    directory = "net" if i % 8 == 3 else "far" if i % 8 == 6 else "echo"
    name = "%s%d" % (kind[0], i)
    count = 4 + (i * 7) % 9
    if kind == "squish":
        return {"path": "%s/%s" % (directory, name), "kind": "squish", "style": "squish", "count": count,
                "ctl_days": DAYS, "lastread": True}
    if kind == "jam":
        return {"path": "%s/%s" % (directory, name), "kind": "jam", "style": "squish", "count": count,
                "ctl_days": DAYS, "base_number": 1 + i % 5}
    return {"path": "%s/%s/" % (directory, name), "kind": "msg", "style": "netmail" if i % 2 else "local",
            "count": count, "ctl_days": DAYS, "case": "msg", "lastread_name": "lastread"}


# The line that ends the run at the damaged base, and the one after it that names the repair.
DAMAGED_LINE = " Message base is damaged, run SqFixP.\n Repair it with: zavik-fix %s\n" % area_of(DAMAGED)["path"]


def make_tree(out, manifest_path, today, areas=AREAS, damaged=DAMAGED):
    """Writes the areas into a new folder `out` (anything there before goes), zavik.ctl
    (every area) and a manifest whose list names the areas before the damaged one: those a
    run packs. The others must stay as they are. With `damaged` None no base is damaged and
    a run packs every area. Gives the plan of the manifest."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    options = types.SimpleNamespace(seed=5, old_fraction=0.5, message_size=300, big_share=0.0, users=4, size=1)
    corpus = Corpus(random.Random("5:corpus"))
    manifest = {"today": today.isoformat(), "seed": 5, "zone": ZONE,
                "message_columns": ["number", "date_word", "time_word", "arrived", "sha256", "msgid", "reply"],
                "areas": []}
    ctl = [str(ZONE)]
    listed = []
    for i in range(areas):
        area = area_of(i)
        os.makedirs(os.path.join(out, os.path.dirname(area["path"].rstrip("/"))), exist_ok=True)
        make_area(out, area, today, options, corpus, manifest)
        directory, _, base = area["path"].rstrip("/").rpartition("/")
        type_word = {"squish": "Squish", "jam": "JAM", "msg": "*.msg"}[area["kind"]]
        ctl.append("%d %s %s/ %s%s" % (DAYS, type_word, directory, base, "/" if area["kind"] == "msg" else ""))
        if damaged is None or i < damaged:
            listed.append({"path": area["path"], "days": DAYS})
    if damaged is not None:
        broken = manifest["areas"][damaged]
        assert broken["kind"] == "squish" and broken["path"].startswith("echo/")
        name = broken["path"] + ".sqd"
        with open(os.path.join(out, name), "r+b") as f:
            f.write(b"\xff\x00")  # the header size must be 256
        with open(os.path.join(out, name), "rb") as f:
            broken["files"][name] = hashlib.sha256(f.read()).hexdigest()
    write_text(os.path.join(out, "zavik.ctl"), ctl)
    manifest["lists"] = {"zavik.ctl": listed}
    write_manifest(manifest_path, manifest)
    with open(manifest_path) as f:
        return kill_test.Plan(json.load(f), today)


def leftovers(directory):
    """Packed copies and journals of any slot, anywhere below the directory."""
    return sorted(os.path.relpath(os.path.join(folder, name), directory)
                  for folder, subfolders, names in os.walk(directory) for name in subfolders + names
                  if re.match(r"tempbase", name) or name == "lastread.tmp")


def main(argv):
    parser = argparse.ArgumentParser(description="Kill zavik at system calls of a run over many areas.")
    parser.add_argument("build", help="the build folder that holds zavik")
    parser.add_argument("--points", type=int, default=30, help="kill points (default 30)")
    parser.add_argument("--all", action="store_true", help="kill at every mutating call")
    parser.add_argument("--keep", help="work in this folder and keep it (default: a temporary folder)")
    parser.add_argument("--shard", metavar="K/N", help="take only every N-th point, from the K-th on")
    options = parser.parse_args(argv)
    shard = whole_run.parse_shard(parser, options.shard)
    zavik, strace, code = whole_run.strace_tools("many_areas_kill_test", options.build)
    if code is not None:
        return code

    started = time.monotonic()
    today = datetime.date.today()  # the day zavik packs by (test_day.py keeps the clock on it)
    with whole_run.scratch_folder(options.keep, "zavik-many-kill-") as scratch:
        sample = os.path.join(scratch, "sample")
        manifest_path = os.path.join(scratch, "manifest.json")
        plan = make_tree(sample, manifest_path, today)

        # An uninterrupted run first: it ends at the damaged base, every area before it
        # packed (the checker), nothing left over.
        reference = os.path.join(scratch, "plain")
        shutil.copytree(sample, reference, symlinks=True)
        plain = subprocess.run([zavik], cwd=reference, capture_output=True, timeout=300)
        console = plain.stdout.decode("latin-1")
        faults = []
        if plain.returncode != 1 or not console.endswith(DAMAGED_LINE):
            faults.append("the uninterrupted run ended with %d:\n%s" % (plain.returncode, console[-2000:]))
        if console.count(" Packing: ") != DAMAGED:
            faults.append("the uninterrupted run packed %d areas, not %d" % (console.count(" Packing: "), DAMAGED))
        checked = subprocess.run([sys.executable, os.path.join(whole_run.ROOT, "tools", "check_sample.py"),
                                  manifest_path, reference, "--today", today.isoformat()],
                                 capture_output=True, text=True)
        if checked.returncode != 0:
            faults.append("the checker refuses the uninterrupted run:\n" + checked.stdout)
        if leftovers(reference):
            faults.append("the uninterrupted run left %s" % leftovers(reference))
        if faults:
            print("FAIL  " + "\n  ".join(faults))
            return 1

        config = ("many areas", [], "zavik.ctl", False)
        wanted = 1 << 62 if options.all else options.points
        try:
            calls, points, outcomes, failures = kill_test.run_config(
                (strace, zavik), sample, manifest_path, plan, config, wanted, scratch, options.all, shard,
                ending=(1, DAMAGED_LINE))
        except whole_run.Failure as failure:
            print("FAIL  " + str(failure))
            return 1
        work = os.path.join(scratch, "killed")
        if os.path.isdir(work) and leftovers(work):
            failures.append("the last next run left %s" % leftovers(work))
        # The journals each kill left, by phase (a kill may leave many of one phase).
        phases = {}
        for state, count in outcomes.items():
            key = state if state.startswith("killed again") else "+".join(sorted(set(state.split(","))))
            phases[key] = phases.get(key, 0) + count
        kill_test.report(config[0], calls, points, time.monotonic() - started, phases, failures)
        return whole_run.summary("many_areas_kill_test", today, started, len(failures))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
