"""What the tests of an interrupted repair share (repair_kill_test.py here, and
tests/crash/repair_crash_test.py): a sample tree with three damaged bases, the run of
zavik-fix over them, and the check of a state that a kill or a power cut left.

The damage: the Squish base squish/ru.sysop lost the second half of its index, the JAM
base jam/ru.linux its index, and the folder area msg/netmail/ has a message file too
short for its header, a second file of one number that holds another message, and a
lastread file of odd length.

Imported, not run.
"""

import datetime
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from damage.bases import message_number  # noqa: E402

SQUISH, JAM, FOLDER = "squish/ru.sysop", "jam/ru.linux", "msg/netmail/"
FIX_ARGUMENTS = [SQUISH, JAM, FOLDER]
JOURNAL = re.compile(r"^tempbase\d*\.job(\.tmp)?$")
ASIDE = re.compile(r"\.damaged(\.\d+)?$")


def damage(tree):
    """Damages the three bases of the sample tree at `tree`."""
    index = os.path.join(tree, SQUISH + ".sqi")
    os.truncate(index, os.path.getsize(index) // 24 * 12)
    os.unlink(os.path.join(tree, JAM + ".jdx"))
    folder = os.path.join(tree, FOLDER)
    names = sorted((n for n in os.listdir(folder) if message_number(n) is not None), key=message_number)
    os.truncate(os.path.join(folder, names[1]), 100)
    with open(os.path.join(folder, names[2]), "rb") as f:
        data = bytearray(f.read())
    data[190:190 + 21] = b"\x01PID: another writer\r"
    with open(os.path.join(folder, names[2][:-3] + "MSG"), "wb") as f:
        f.write(data)
    with open(os.path.join(folder, "lastread"), "ab") as f:
        f.write(b"\x05")


def damaged_sample(scratch):
    """The sample tree (whole_run.make_sample, a tenth of the size) in scratch/sample with
    its three bases damaged; gives its path and its files (path -> bytes)."""
    import whole_run
    sample, _, _ = whole_run.make_sample(scratch, datetime.date.today(), "0.1")
    damage(sample)
    return sample, files_below(sample)


def run_fix(fix, cwd, prefix=(), env=None, arguments=FIX_ARGUMENTS):
    """Runs zavik-fix on the three bases, or with `arguments` (under `prefix`, a tracer);
    exit code and console."""
    import whole_run
    result = subprocess.run(list(prefix) + [fix] + list(arguments), cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=300, env=env,
                            preexec_fn=whole_run.on_one_processor if prefix else None)
    return result.returncode, result.stdout.decode("latin-1")


def files_below(root):
    """Every file below `root` by its path there, with its bytes."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    found[os.path.relpath(path, root)] = f.read()
    return found


def area_of(path):
    """The damaged area a file belongs to, or None."""
    for base in (SQUISH, JAM):
        if path.startswith(base + "."):
            return base
    return FOLDER if path.startswith(FOLDER) else None


def check_state(now, damaged, final):
    """The faults of a state (`now`: path -> bytes) that an interrupted repair left, seen
    against the damaged tree and the tree an uninterrupted repair left: nothing else
    changed; each damaged file's bytes still there, under its name or aside; each area
    damaged, repaired, or explained by a journal in effect beside it; no message of the
    folder area lost or held twice."""
    faults = []
    journals = {p for p in now if JOURNAL.match(os.path.basename(p))}
    for path in sorted(set(now) | set(damaged)):
        if area_of(path) is None and not JOURNAL.match(os.path.basename(path)) and \
                not os.path.basename(path).startswith("tempbase") and now.get(path) != damaged.get(path):
            faults.append("%s changed, and no repair touches it" % path)
    for base in (SQUISH, JAM):
        own = {p: d for p, d in now.items() if area_of(p) == base}
        before = {p: d for p, d in damaged.items() if area_of(p) == base}
        after = {p: d for p, d in final.items() if area_of(p) == base}
        for path, data in before.items():
            if own.get(path) != data and not any(ASIDE.search(p) and p.startswith(path) and d == data
                                                 for p, d in own.items()):
                faults.append("the damaged %s is neither in place nor kept aside" % path)
        for path, data in own.items():
            if ASIDE.search(path) and data not in before.values():
                faults.append("%s holds no damaged file" % path)
        base_files = {p for p in own if not ASIDE.search(p)}
        untouched = all(own.get(p) == before.get(p) for p in base_files | set(before))
        repaired = all(own.get(p) == after.get(p) for p in base_files | {p for p in after if not ASIDE.search(p)})
        explained = any(b"\nphase replace\n" in now[j] and ("\narea %s\n" % base).encode() in now[j]
                        for j in journals if not j.endswith(".tmp") and os.path.dirname(j) == os.path.dirname(base))
        if not (untouched or repaired or explained):
            faults.append("%s is neither damaged nor repaired, and no journal records its replacement" % base)
    # The folder area: every message file's bytes (of the damaged folder) somewhere in it,
    # no message file twice, the lastread file's old bytes in place or aside.
    held = [d for p, d in now.items() if p.startswith(FOLDER) and message_number(os.path.basename(p)) is not None]
    for path, data in damaged.items():
        if path.startswith(FOLDER) and data not in [d for p, d in now.items() if p.startswith(FOLDER)]:
            faults.append("the bytes of %s are gone" % path)
    if len(held) != len(set(held)):
        faults.append("a message of %s is held twice" % FOLDER)
    return faults
