"""The files that a journal records, carried over to a copy of the tree.

A journal (tempbaseN.job) names the files its replacement changes by their numbers on the
file system (device and inode), with their size and time of last change, so that the next
run finishes it only over those very files. A test that copies a tree (or builds a disk
state anew from a model, as the power-cut test does) gives every file a new number: here
each number that a journal of the copy records is turned into the copy's number of the
same file, and that file gets the recorded time of its last change back where its bytes
are the recorded file's. The copy then stands to its journals as the original did, as it
does on a real disk after a kill or a power cut.

Imported, not run.
"""

import os
import re

JOURNAL = re.compile(r"^tempbase\d*\.job(\.tmp)?$")
STAMP = re.compile(r"^(\d+):(\d+):(\d+):(-?\d+)\.(\d+)$")
# The words of a plan's line that hold file numbers, by the line's first word.
PLAN_NUMBERS = {"remove": (2,), "rename": (3,), "replace": (3, 4), "links": (5,)}


def journals_below(root):
    for folder, _, names in os.walk(root):
        for name in names:
            if JOURNAL.match(name):
                yield os.path.join(folder, name)


def rewrite(root, locate):
    """Rewrites every journal below `root`. `locate(device, inode, journal)` gives (path now
    holding the file that `journal` records by that number, whether its bytes are those it
    had when recorded), or (None, False) for a file that is no longer there; `device` is
    None for the numbers of a plan, which name files of the area's folder."""
    for path in journals_below(root):
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
        if not text.startswith("Zavik tempbase journal 2\n"):
            continue
        lines = text.split("\n")
        for i, line in enumerate(lines):
            words = line.split(" ")
            if words[0] == "record" and len(words) == 4:
                for w in (2, 3):
                    words[w] = _restamp(words[w], lambda d, i: locate(d, i, path))
            elif words[0] in PLAN_NUMBERS and i > 5:
                for w in PLAN_NUMBERS[words[0]]:
                    if w < len(words) and words[w].isdigit():
                        found, _ = locate(None, int(words[w]), path)
                        words[w] = str(os.lstat(found).st_ino) if found else "0"
            lines[i] = " ".join(words)
        with open(path, "wb") as f:
            f.write("\n".join(lines).encode("utf-8", "surrogateescape"))


def _restamp(word, locate):
    match = STAMP.match(word)
    if not match:
        return word
    device, inode, size, seconds, nanoseconds = (int(g) for g in match.groups())
    found, unchanged = locate(device, inode)
    if not found:
        return "0:0:%d:%d.%d" % (size, seconds, nanoseconds)
    if unchanged:
        os.utime(found, ns=(os.lstat(found).st_atime_ns, seconds * 1000000000 + nanoseconds), follow_symlinks=False)
    info = os.lstat(found)
    return "%d:%d:%d:%d.%d" % (info.st_dev, info.st_ino, size, seconds, nanoseconds)


def carry_over_copy(source, copy):
    """After `copy` was made of `source` (times kept, as shutil.copytree keeps them): the
    journals of the copy name the copy's files."""
    by_number = {}
    for folder, _, names in os.walk(source):
        for name in names:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            by_number[(info.st_dev, info.st_ino)] = os.path.relpath(path, source)
            by_number.setdefault((None, info.st_ino), os.path.relpath(path, source))

    def locate(device, inode, journal):
        relative = by_number.get((device, inode))
        if relative is None:
            return None, False
        # The copy kept each file's time as it is now: a change since it was recorded shows.
        return os.path.join(copy, relative), False

    rewrite(copy, locate)
