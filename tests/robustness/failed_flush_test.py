#!/usr/bin/env python3
"""A flush that fails while the run goes on beside it.

The many areas' tree of many_areas_kill_test.py, 80 areas and no base damaged, makes a
batch of 64 (folders packed in place among them), whose last flush (of what its
replacements changed) runs beside the passes of the 16 areas after it. That flush, the
run's third, is made to fail (tests/robustness/small_disk.c, ZAVIK_FAILED_FLUSH). The run
must say so for the batch's first area and end as on a full disk (exit code 1); the 16
areas packed since must be exactly as they were, and the batch's journals still in
effect. The next run, with the disk as it is, must finish the batch from its journals,
pack the others and leave exactly what an uninterrupted run leaves, with no journal.

    failed_flush_test.py BUILD_DIR [--keep DIR]

Exit code 0: passed; 1: failed.
"""

import argparse
import datetime
import os
import shutil
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kill_test  # noqa: E402
import many_areas_kill_test  # noqa: E402
import whole_run  # noqa: E402

AREAS = 80
BATCH = 64  # the areas of a full batch (ReplacementBatch::kLargestBatch)


def area_files(root, path):
    """The files of an area (a base's files or a folder's), by name, with their bytes."""
    directory, _, name = path.rstrip("/").rpartition("/")
    files = {}
    for entry in sorted(os.listdir(os.path.join(root, directory))):
        if entry == name or entry.startswith(name + "."):
            full = os.path.join(root, directory, entry)
            below = [os.path.join(full, f) for f in sorted(os.listdir(full))] if os.path.isdir(full) else [full]
            for file in below:
                with open(file, "rb") as f:
                    files[os.path.relpath(file, root)] = f.read()
    return files


def main(argv):
    parser = argparse.ArgumentParser(description="A failed flush beside the next passes.")
    parser.add_argument("build")
    parser.add_argument("--keep", help="work in this folder and keep it")
    options = parser.parse_args(argv)
    zavik = os.path.join(os.path.abspath(options.build), "zavik")
    preload = os.path.join(os.path.dirname(zavik), "tests", "small_disk.so")
    today = datetime.date.today()
    faults = []
    with whole_run.scratch_folder(options.keep, "zavik-failed-flush-") as scratch:
        sample = os.path.join(scratch, "sample")
        many_areas_kill_test.make_tree(sample, os.path.join(scratch, "manifest.json"), today, AREAS, None)
        paths = [many_areas_kill_test.area_of(i)["path"] for i in range(AREAS)]

        reference = os.path.join(scratch, "reference")
        shutil.rmtree(reference, ignore_errors=True)
        shutil.copytree(sample, reference)
        code, said = whole_run.run_zavik(zavik, [], reference)
        if code != 0:
            print("FAIL  the uninterrupted run ended with %d:\n%s" % (code, said[-2000:]))
            return 1

        work = os.path.join(scratch, "work")
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(sample, work)
        code, said = whole_run.run_zavik(zavik, [], work, whole_run.preloaded(preload, ZAVIK_FAILED_FLUSH="3"))
        stopped = "\n Replacing %s stopped: sync " % paths[0]
        if code != 1 or stopped not in said or ": Input/output error.\n" not in said or \
                not said.endswith(" panic: disk full?\n"):
            faults.append("the run with the failed flush ended with %d, saying:\n%s" % (code, said[-2000:]))
        for path in paths[BATCH:]:
            if area_files(work, path) != area_files(sample, path):
                faults.append("%s, packed after the batch, changed" % path)
        if not kill_test.journals(work):
            faults.append("the batch's journals are not in effect after the failed flush")

        code, said = whole_run.run_zavik(zavik, [], work)
        if code != 0:
            faults.append("the next run ended with %d:\n%s" % (code, said[-2000:]))
        if kill_test.journals(work):
            faults.append("journals left after the next run: %s" % kill_test.journals(work))
        now, wanted = kill_test.tree(work), kill_test.tree(reference)
        if now != wanted:
            differ = sorted(p for p in set(now) | set(wanted) if now.get(p) != wanted.get(p))
            faults.append("the next run left something else than an uninterrupted run in %s" % differ[:8])
    if whole_run.date_changed("failed_flush_test", today):
        return 1
    for fault in faults:
        print("FAIL  " + fault)
    print("FAILED" if faults else "OK")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
