"""Mail tossed into a mail directory that an interrupted run left (killed, or cut off by a
power cut), and the check of the run after it: every message that was to survive the
interrupted run and every tossed one is in its area exactly once, byte for byte, the
bases sound, and what the run said fits what it found.

A tossed message may be renumbered by the next pack; its bytes but for what a pack sets
(links, ids, frame links, message numbers and text offsets) must be intact. The lastread
pointers are checked where they named a message or a gap of the area: a pointer past the
area's end, and the high-water mark (kept at its distance from the end), name different
messages once new mail has come, depending on whether it came before the pack or after.

A replacement whose packed copy is partly in the area's place when the mail comes (some
files of a base renamed in, others not; a folder's packed file still waiting for a name
that a tossed message took) cannot be finished over the new mail: the next run must then
leave the area as it is, say so, and keep every message in the area or in its packed copy.

Imported, not run.
"""

import datetime
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kill_test  # noqa: E402  (only its functions are used: it imports this module too)
import tosser  # noqa: E402
import check_sample  # noqa: E402  (tools/, on the path by tosser)

TOSSED = 3  # messages tossed into each area
# The faults of the checker that the new mail makes depend on when it came (see above).
WHEN_IT_CAME = ("lastread pointers ", "high-water mark ", "1.msg holds the high-water mark ")
# The files of a packed copy that take the places of the base's, and its lastread file.
PACKED_FILES = {"squish": (".sqd", ".sqi"), "jam": (".jhr", ".jdt", ".jdx")}
PACKED_LASTREAD = {"squish": ".sql", "jam": ".jlr"}
LEFTOVER = re.compile(r"^tempbase\d*($|\.)")


class Tossing:
    """What was tossed into one tree: the rows of each area's new messages, and the areas
    whose replacement cannot be finished over them, with why."""

    def __init__(self):
        self.rows = {}
        self.unfinishable = {}


def lastread_placed(parent, slot, area):
    """Whether the journal of the slot records a renumbered lastread file that is no
    longer under the packed copy's name: it took the area's lastread file's place."""
    text = (kill_test.read(os.path.join(parent, slot + ".job")) or b"").decode("latin-1")
    record = re.search(r"^record lastread \S+ (\S+)$", text, re.M)
    return bool(record) and record.group(1) != "-" and \
        not os.path.exists(os.path.join(parent, slot + PACKED_LASTREAD[area["kind"]]))


def unfinishable(directory, area, rows):
    """Why the replacement that a journal records for the area cannot be finished over the
    tossed mail (`rows`), or None."""
    journal, slot = kill_test.area_journal(directory, area["path"])
    if journal is None or journal.get("phase") not in kill_test.REPLACING:
        return None
    parent = os.path.join(directory, os.path.dirname(area["path"].rstrip("/")))
    if area["kind"] in PACKED_FILES:
        waiting = [os.path.isfile(os.path.join(parent, slot + extension)) for extension in PACKED_FILES[area["kind"]]]
        if any(waiting) and not all(waiting):
            return "the base was half replaced when the mail came"
        if all(waiting) and lastread_placed(parent, slot, area):
            return "its renumbered lastread file was in place, the base not, when the mail came"
        return None
    temp = os.path.join(parent, slot)
    waiting = {int(match.group(1)) for match in map(tosser.MESSAGE_FILE.match, os.listdir(temp)) if match} \
        if os.path.isdir(temp) else set()
    taken = sorted(waiting & {row[0] for row in rows})
    if taken:
        return "tossed messages %s took names that packed files wait for" % taken
    return None


def toss_listed(directory, plan, list_name, usehw, seed):
    """Tosses TOSSED messages into every area that the list packs and that is there."""
    tossing = Tossing()
    arrived = datetime.datetime.combine(plan.today, datetime.time(0, 30))
    for path in plan.expected(list_name, usehw):
        rows = tosser.toss(directory, plan.areas[path], TOSSED, seed, arrived)
        tossing.rows[path] = rows
        why = unfinishable(directory, plan.areas[path], rows)
        if why:
            tossing.unfinishable[path] = why
    return tossing


def with_tossed(area, rows):
    """The manifest's area with the tossed messages after its own, numbered on from its
    highest number (a Squish message from its id, where that is higher), as though they had
    come before any pack."""
    high = area["high_message"]
    added = [[max(high + 1 + i, r[0])] + r[1:] for i, r in enumerate(rows)]
    return dict(area, messages=area["messages"] + added, high_message=max([high] + [r[0] for r in added]))


def expected_after(plan, list_name, usehw, tossing):
    manifest = dict(plan.manifest, areas=[with_tossed(area, tossing.rows.get(area["path"], []))
                                          for area in plan.manifest["areas"]])
    return kill_test.Plan(manifest, plan.today).expected(list_name, usehw)


def lastread_faults(full, area, expected):
    """The lastread pointers (of JAM both numbers of a record) that named a message or a
    gap of the area, each renumbered as expected."""
    original = area["lastread"]
    if original is None:
        return []
    width = {"squish": 4, "jam": 16}.get(area["kind"], 2)
    data = kill_test.read(check_sample.lastread_path(full, area)) or b""
    got = [data[i:i + width] for i in range(0, len(data) - width + 1, width)]
    if len(got) != len(original):
        return ["lastread holds %d records, expected %d" % (len(got), len(original))]
    faults = []
    for i, (before, want) in enumerate(zip(original, expected.lastread)):
        numbers = before[2:] if width == 16 else [before]
        removed = width == 16 and before[:2] == [check_sample.MASK32] * 2  # kept as it is
        if max(numbers) > area["high_message"] and not removed:
            continue
        values = want if width == 16 else [want]
        if got[i] != b"".join((v & ((1 << min(8 * width, 32)) - 1)).to_bytes(min(width, 4), "little")
                              for v in values):
            faults.append("lastread record %d is %s, expected %s" % (i, got[i].hex(), values))
    return faults


def said_lines(journal):
    """What the next run may say of a replacement that a journal records: finished, its
    stale packed copy removed, or the area left as it is."""
    area = journal.get("area")
    return (" Finished the interrupted replacement of %s." % area,
            " Removed the packed copy of %s that " % area,
            " records the interrupted replacement of %s, but " % area)


def held_back(said, path):
    """Whether the run left the area as it was because another area's replacement in its
    directory was not finished yet (a line of its own says so)."""
    return re.search(r"^ \S+ records the unfinished replacement of \S+; area %s left unpacked\.$" % re.escape(path),
                     said, re.M) is not None


def check_after_toss(directory, plan, list_name, usehw, tossing, left, said):
    """The faults of the tree after the run that followed the toss; `left`: the journals
    that the interrupted run left (kill_test.journals), `said`: the next run's console.
    Each area the list packs is packed with the tossed mail; or, where its replacement
    cannot be finished over the mail, left as it is with its journal and a line that says
    so; or, where another area's replacement held it back (a line says so), left unpacked.
    Left as it is, it must hold every message that was to survive and every tossed one,
    in the area or in its packed copy; left unpacked, in the area, each once."""
    faults = []
    for name, journal in left.items():
        if journal.get("phase") in kill_test.REPLACING and not any(line in said for line in said_lines(journal)):
            faults.append("the next run said nothing of the replacement that %s records" % name)
    expected = expected_after(plan, list_name, usehw, tossing)
    before = plan.expected(list_name, usehw)
    kept_back, blocked = set(), set()
    for path, area in plan.areas.items():
        state = expected.get(path)
        if state is None:
            if not kill_test.area_is_old(directory, area):
                faults.append("%s is not listed but changed" % path)
            continue
        journal, slot = kill_test.area_journal(directory, path)
        wanted = [row for _, row in before[path].messages] + tossing.rows.get(path, [])
        if journal is not None:
            kept_back.add(os.path.dirname(path.rstrip("/")))
            blocked.add(journal.get("area"))
            if path not in tossing.unfinishable:
                faults.append("%s: its replacement was not finished, though nothing was in its way (%s)" %
                              (path, journal.get("phase")))
            elif " records the interrupted replacement of %s, but " % journal.get("area") not in said:
                faults.append("%s: left as it is, without the line that says so" % path)
            present = kill_test.present_digests(directory, area, state, slot)
            lost = [row[0] for row in wanted if row[4] not in present]
            if lost:
                faults.append("%s: messages %s are neither in the area nor in its packed copy" %
                              (path, check_sample.short_list(lost)))
            continue
        if held_back(said, path):
            present = kill_test.present_digests(directory, area, state, None)
            wrong = [row[0] for row in wanted if present[row[4]] != 1]
            if wrong:
                faults.append("%s, left unpacked: messages %s are not there once each" %
                              (path, check_sample.short_list(wrong)))
            continue
        full = os.path.join(directory, path)
        found = []
        check_sample.check_area(full, area, state, found)
        faults += ["%s: %s" % (path, fault) for fault in found if not fault.startswith(WHEN_IT_CAME)]
        faults += ["%s: %s" % (path, fault) for fault in lastread_faults(full, area, state)]
    for name, journal in kill_test.journals(directory).items():
        if journal.get("area") not in blocked:
            faults.append("%s is left after the next run: %s" % (name, journal))
    for folder, _, names in os.walk(directory):
        if os.path.relpath(folder, directory) in kept_back:
            continue
        faults += ["%s is left over" % os.path.relpath(os.path.join(folder, name), directory)
                   for name in names if LEFTOVER.match(name)]
    return faults


def run_after_toss(zavik, options, directory, plan, list_name, usehw, seed, ending=(0, "Done!\n")):
    """Tosses mail into what an interrupted run left in `directory`, runs zavik there and
    checks what it left; gives the faults and the console."""
    left = kill_test.journals(directory)
    tossing = toss_listed(directory, plan, list_name, usehw, seed)
    result = subprocess.run([zavik] + options, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=300)
    said = result.stdout.decode("latin-1")
    faults = []
    if result.returncode != ending[0] or not said.endswith(ending[1]):
        faults.append("the run after the toss ended with %d:\n%s" % (result.returncode, said[-2000:]))
    faults += check_after_toss(directory, plan, list_name, usehw, tossing, left, said)
    return faults, said
