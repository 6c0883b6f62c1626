#!/usr/bin/env python3
"""Kills zavik at chosen system calls of a run on a sample mail directory and checks
that nothing is lost.

For each way of running it (zavik.ctl, -sqcfg, -usehw, -fidoconfig with the sample's husky
configuration, whose advisory lock a kill frees) a full run is traced first, which
numbers every call that can change a file. Then, for each chosen call, a fresh copy of
the sample is packed by zavik under strace, which kills it with SIGKILL as it makes that
call. After the kill:
  - every area the list names holds its old base or its packed one (base files and
    lastread file alike), or a journal beside it ("tempbase.job", or "tempbaseN.job" for
    the N-th area of a directory whose flushes are shared) records its replacement, and
    then every message that was to survive is in the area or in its packed copy;
  - every area the list does not name is unchanged.
Where the kill left a replacement half done, the run that finishes it is killed too,
half way through, and the same must hold. Then zavik runs again, without strace, and
must end normally, say that it finished or cleared what the killed run left, and leave
exactly what the traced full run left; the sample checker must accept the result.

    kill_test.py BUILD_DIR [--points N] [--all] [--keep DIR] [--shard K/N] [--toss]

The short form kills at N points of each run (default 14): half spread over the whole
run, half over the calls of the finishing steps; at two of the writes that renumber
reply links in a packed copy; at two renames onto names in upper case and one onto a
folder's LASTREAD; and at two renames of a packed JAM base's files. --all kills at
every call, which takes a while; tools/kill_all.sh shares it out among processes.
--toss: after each kill a tosser adds new mail to every area the list packs (new message
files; new messages written into the Squish and JAM bases in place, see tosser.py), and
the next run must end with every message that was to survive and every new one in its
area exactly once, byte for byte (tossed_mail.py); the short form's points are then
spread over the calls made while a journal is in effect.
Exit code 0: passed; 1: failed; 77: strace cannot trace here (skipped).
A sanitizer build wants ASAN_OPTIONS=detect_leaks=0: the leak check cannot run under
strace.
"""

import argparse
import collections
import datetime
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in tools/ or here
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journal_identity  # noqa: E402
import tossed_mail  # noqa: E402
import whole_run  # noqa: E402
from whole_run import ROOT, Failure  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "tools"))
import check_sample  # noqa: E402

MUTATING = ("openat,write,pwrite64,copy_file_range,rename,renameat,renameat2,unlink,unlinkat,fsync,fdatasync,"
            "syncfs,mkdir,mkdirat,rmdir,ftruncate,truncate,link,linkat,symlink,fchmod,fchmodat,chmod,fchown,fchownat,"
            "chown")
FINISHING = {"rename", "renameat", "renameat2", "unlink", "unlinkat", "fsync", "fdatasync", "syncfs", "rmdir",
             "fchmod", "fchown", "link", "linkat"}
CONFIGS = [("zavik.ctl", [], "zavik.ctl", False),
           ("-sqcfg", ["-sqcfg"], "squish.cfg", False),
           ("-usehw", ["-usehw"], "zavik.ctl", True),
           ("-fidoconfig", ["-fidoconfig", "husky/config"], "fidoconfig", False)]
# Runs on a disk that looks small (tests/robustness/small_disk.c): one with no room beside
# the batch, whose replacements are committed before every area, and one whose packed copy
# finds the disk full part way, so that its area is packed again after the commit.
SMALL_DISKS = [("small disk", [], "zavik.ctl", False, {"ZAVIK_SMALL_DISK_ROOM": "1"}),
               ("full disk", [], "zavik.ctl", False, {"ZAVIK_SMALL_DISK_FULL": "50"})]


def small_disk_env(zavik, variables):
    """The environment of a run on a small disk: the library preloaded with `variables`;
    None for a run on the disk as it is."""
    if not variables:
        return None
    return whole_run.preloaded(os.path.join(os.path.dirname(zavik), "tests", "small_disk.so"), **variables)
CALL = re.compile(r"^\d+ +([a-z0-9_]+)\((.*)$")
LINK_WRITE = re.compile(r", (40, \d+\) += 40|2, 18[48]\) += 2|6, 184\) += 6|12, \d+\) += 12)$")
JOURNAL = "tempbase.job"
# The journals of the packed copies' slots: tempbase.job, tempbase1.job, ... (and their
# temporary names while they are written).
SLOT_JOURNAL = re.compile(r"^(tempbase\d*)\.job$")
PENDING_JOURNAL = re.compile(r"^tempbase\d*\.job\.tmp$")
REPLACING = ("replace", "purge", "move", "inplace")


# ---------------------------------------------------------------- running zavik

LOCK_WAIT = "Can't create mutex semaphore"


def traced(strace, zavik, options, source, cwd, trace_path, inject=None, env=None):
    """Runs zavik under strace on a fresh copy of `source` in `cwd`; strace records the
    mutating calls (and kills at `inject`, a (call name, ordinal of that call) pair).
    Gives the exit code and the console. A run that had to wait for the tosser's lock
    (another test holds it) makes other calls: it is run again. `env`: its environment."""
    command = [strace, "-f", "-qq", "-y", "-o", trace_path, "-e", "trace=" + MUTATING]
    if inject is not None:
        command += ["-e", "inject=%s:signal=KILL:when=%d" % inject]

    def fresh_copy():
        shutil.rmtree(cwd, ignore_errors=True)
        shutil.copytree(source, cwd, symlinks=True)
        journal_identity.carry_over_copy(source, cwd)

    return retried(command + [zavik] + options, cwd, fresh_copy, env)


def retried(command, cwd, prepare, env=None):
    """Runs the command in `cwd` after `prepare()`, and again (up to 20 times, a second
    apart) while the run had to wait for the tosser's lock: another test holds it, and
    such a run makes other calls. Gives the exit code and the console."""
    for _ in range(20):
        prepare()
        result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                                env=env, preexec_fn=whole_run.on_one_processor)
        console = result.stdout.decode("latin-1")
        if LOCK_WAIT not in console:
            break
        time.sleep(1)
    return result.returncode, console


# A write to a pipe or socket other than the console: none of Zavik's files. The
# sanitizers of a sanitizer build write such (pointers into a pipe, to probe memory), with
# other bytes in every run; no point is chosen there.
FOREIGN_WRITE = re.compile(r"^([3-9]|\d\d+)<(pipe|socket):")


def foreign(call):
    name, arguments = call
    return name == "write" and FOREIGN_WRITE.match(arguments) is not None


UNFINISHED = " <unfinished ...>"


def read_calls(trace_path):
    """The traced calls in order, as (name, arguments and result) pairs; the file
    descriptors carry their paths (strace -y). A call that strace could not finish on its
    line (the process has other threads; the kill comes at the call) is written
    "name(arguments <unfinished ...>": it is given as its arguments alone, closed."""
    calls = []
    with open(trace_path, encoding="latin-1") as f:
        for line in f:
            match = CALL.match(line)
            if match:
                arguments = match.group(2).rstrip("\n")
                if arguments.endswith(UNFINISHED):
                    arguments = arguments[:-len(UNFINISHED)] + ")"
                calls.append((match.group(1), arguments))
    return calls


def same_call(arguments):
    """A traced call's arguments without its result, without the start time that the
    console line shows, and with its file descriptors as "fd": the runs that are compared
    work in different folders, and the numbers a descriptor gets depend on when the
    helper threads closed the ones before."""
    arguments = arguments.rsplit(" = ", 1)[0].rstrip()
    # A journal records the files it changes by their numbers on the file system and their
    # times, whose digits differ from copy to copy (a tmpfs counts its files from 1): its
    # sizes are not compared.
    if re.match(r"\d+<[^<>]*/tempbase\d*\.job[^<>/]*>", arguments):
        arguments = re.sub(r", \d+\b", ", n", arguments)
    arguments = re.sub(r"\b\d+<[^<>]*>", "fd", re.sub(r"AT_FDCWD<[^<>]*>", "AT_FDCWD", arguments))
    # A new JAM base's header is first written with the time it was made (the source's
    # date replaces it when the base is finished): four bytes after the signature. strace
    # writes the signature's NUL as \000 where an octal digit follows it.
    arguments = re.sub(r'"JAM\\(?:000|0(?![0-7]))(?:\\[0-7]{1,3}|\\.|[^\\"]){4}', '"JAM <date>', arguments)
    return re.sub(r"\d\d:\d\d:\d\d", "hh:mm:ss", arguments)


# ---------------------------------------------------------------- what an area holds

def sha(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def squish_digests(path):
    """The digests (as the manifest gives them) of the messages on the frame chain of a
    .sqd file, whatever its index says, each with how often it is there."""
    sqd = read(path)
    found = collections.Counter()
    if sqd is None or len(sqd) < 256:
        return found
    offset = struct.unpack_from("<I", sqd, 104)[0]
    seen = set()
    while offset and offset not in seen and 256 <= offset <= len(sqd) - 28:
        seen.add(offset)
        frame_id, following, _, _, length, control, frame_type, _ = struct.unpack_from("<IIIIIIHH", sqd, offset)
        if frame_id != check_sample.FRAME_ID or offset + 28 + length > len(sqd) or length < 238:
            break
        if frame_type == 0 and control <= length - 238:
            body = sqd[offset + 28:offset + 28 + length]
            header = body[:174] + b"\0" * 44 + body[218:238]  # links and id: renumbered
            found[sha(header + struct.pack("<I", control) + body[238:])] += 1
        offset = following
    return found


def jam_digests(headers, texts):
    """The digests (as the manifest gives them) of the message headers lying one after
    another in the .jhr file `headers`, with their subfields and their texts in the .jdt
    file `texts`, whatever an index says (the index CRC is the recipient's, as the sample
    writes it), each with how often it is there."""
    jhr, jdt = read(headers), read(texts) or b""
    found = collections.Counter()
    if jhr is None or len(jhr) < 1024:
        return found
    at = 1024
    while at + 76 <= len(jhr) and jhr[at:at + 4] == b"JAM\0":
        fixed = jhr[at:at + 76]
        subfield_length = struct.unpack_from("<I", fixed, 8)[0]
        text_offset, text_length = struct.unpack_from("<II", fixed, 60)
        subfields = jhr[at + 76:at + 76 + subfield_length]
        fields = check_sample.jam_subfields(subfields, "", [])
        if fields is None:
            break
        recipient = next((data for field_id, data in fields if field_id == 3), b"")
        masked = fixed[:24] + b"\0" * 12 + fixed[36:48] + b"\0" * 4 + fixed[52:60] + b"\0" * 4 + fixed[64:]
        text = jdt[text_offset:text_offset + text_length]
        found[sha(masked + struct.pack("<I", check_sample.jam_crc(recipient)) + subfields + text)] += 1
        at += 76 + subfield_length
    return found


def folder_digests(path):
    if not os.path.isdir(path):
        return collections.Counter()
    return collections.Counter(check_sample.folder_digest(read(os.path.join(path, name)) or b"")
                               for name in os.listdir(path)
                               if check_sample.MSG_NAME.match(name) and os.path.isfile(os.path.join(path, name)))


def read_journal(directory, name=JOURNAL):
    """The journal's lines as a dict, or None when there is none."""
    data = read(os.path.join(directory, name))
    if data is None:
        return None
    lines = data.decode("latin-1").split("\n")
    fields = dict(line.split(" ", 1) for line in lines[1:] if " " in line)
    fields["magic"] = lines[0]
    return fields


def same_area(a, b):
    return a.rstrip("/") == b.rstrip("/")


class Plan:
    """What the sample holds and what each list makes of it."""

    def __init__(self, manifest, today):
        self.manifest = manifest
        self.areas = {area["path"]: area for area in manifest["areas"]}
        self.today = today

    def expected(self, list_name, usehw):
        result = {}
        for entry in self.manifest["lists"][list_name]:
            if entry["path"] in self.areas:
                state = result.setdefault(entry["path"], check_sample.Expected(self.areas[entry["path"]]))
                state.pack(entry["days"], self.today, usehw, entry.get("max"), entry.get("keep_unread", False))
        return result


def area_is_old(directory, area):
    for name, digest in area["files"].items():
        data = read(os.path.join(directory, name))
        if data is None or sha(data) != digest:
            return False
    if area["kind"] in ("msg", "echo"):
        folder = os.path.join(directory, area["path"])
        for name in os.listdir(folder):
            if area["path"] + name not in area["files"] and name != "lastread.tmp":
                return False
    return True


def area_is_new(directory, area, expected):
    faults = []
    full = os.path.join(directory, area["path"])
    check_sample.check_area(full, area, expected, faults)
    # A packed folder area packed once more, killed before that pass's replacement: its
    # renumbered lastread file waits beside the packed one (which the checker has checked),
    # and the next run removes it. Only a long list's resumed run gets that far.
    return not [fault for fault in faults if fault != "unexpected file lastread.tmp"]


def area_journal(directory, path):
    """The journal beside the area that names it, with its slot ("tempbase", "tempbase1"
    ...); (None, None) when there is none."""
    parent = os.path.join(directory, os.path.dirname(path.rstrip("/")))
    journal, slot = None, None
    for name in sorted(os.listdir(parent)):
        match = SLOT_JOURNAL.match(name)
        found = read_journal(parent, name) if match else None
        if found is not None and same_area(found.get("area", ""), path):
            journal, slot = found, match.group(1)
    return journal, slot


def present_digests(directory, area, state, slot):
    """The digests of the messages in the area and in the packed copy of its slot (None:
    the area alone), each with how often it is in the one that has it most often."""
    full = os.path.join(directory, area["path"])
    places = [full] + ([os.path.join(directory, os.path.dirname(area["path"].rstrip("/")), slot)] if slot else [])
    present = collections.Counter()
    for place in places:
        if area["kind"] == "squish":
            present |= squish_digests(place + state.extensions[0])
        elif area["kind"] == "jam":
            # A replacement renames the headers before the texts: either may be new.
            for texts in places:
                present |= jam_digests(place + ".jhr", texts + ".jdt")
        else:
            present |= folder_digests(place)
    return present


def check_after_kill(directory, plan, list_name, usehw):
    """The faults of the directory that a killed run left."""
    faults = []
    expected = plan.expected(list_name, usehw)
    for path, area in plan.areas.items():
        state = expected.get(path)
        if state is None:
            if not area_is_old(directory, area):
                faults.append("%s is not listed but changed" % path)
            continue
        if area_is_old(directory, area) or area_is_new(directory, area, state):
            continue
        journal, slot = area_journal(directory, path)
        if journal is None or journal.get("phase") == "pass":
            faults.append("%s is neither old nor packed, and no journal records its replacement (%s)" %
                          (path, journal))
            continue
        present = present_digests(directory, area, state, slot)
        lost = [row[0] for _, row in state.messages if row[4] not in present]
        if lost:
            faults.append("%s: messages %s are neither in the area nor in its tempbase" %
                          (path, check_sample.short_list(lost)))
    return faults


def journals(directory):
    """Every journal below the directory, by its folder, with its lines."""
    found = {}
    for folder, _, names in os.walk(directory):
        for name in names:
            if SLOT_JOURNAL.match(name):
                found[os.path.relpath(os.path.join(folder, name), directory)] = read_journal(folder, name)
            elif PENDING_JOURNAL.match(name):
                found[os.path.relpath(os.path.join(folder, name), directory)] = {"phase": "temporary file"}
    return found


def tree(directory):
    """Every file and folder below the directory: its bytes (files) and permission bits."""
    result = {}
    for folder, subfolders, names in os.walk(directory):
        for name in subfolders + names:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            data = read(path) if os.path.isfile(path) else None
            if data is not None and name.lower().endswith(".jhr") and len(data) >= 12:
                # A JAM base counts its changes, and the run that finishes a killed one
                # packs that area once more: the counter is the one byte range let differ.
                data = data[:8] + b"\0" * 4 + data[12:]
            result[os.path.relpath(path, directory)] = (info.st_mode, sha(data) if data is not None else None)
    return result


# ---------------------------------------------------------------- the points

def choose_points(calls, count):
    """`count` call numbers (1-based): half spread over the run, half over the calls of
    the finishing steps (renames, deletes, flushes, attributes, the journal, the lastread
    files), shared out evenly among those kinds of call; and two link writes, two
    renames onto upper-case names and one onto a folder's LASTREAD besides."""
    if count >= len(calls):
        return [i + 1 for i, call in enumerate(calls) if not foreign(call)]

    def spread(numbers, n):
        n = min(n, len(numbers))
        return [numbers[(2 * k + 1) * len(numbers) // (2 * n)] for k in range(n)] if n > 0 else []

    kinds = {}
    for i, (name, args) in enumerate(calls):
        kind = "journal" if re.search(r"tempbase\d*\.job", args) else "lastread" if "lastread" in args.lower() or \
            re.search(r"tempbase\d*\.(sql|jlr)", args) else name
        if kind in FINISHING or kind in ("journal", "lastread"):
            kinds.setdefault(kind, []).append(i + 1)
    points = set()
    share = count // 2
    for k, kind in enumerate(sorted(kinds)):
        points |= set(spread(kinds[kind], share // len(kinds) + (k < share % len(kinds))))
    rest = [i for i in range(1, len(calls) + 1) if i not in points and not foreign(calls[i - 1])]
    points |= set(spread(rest, count - len(points)))
    # And two of the writes that renumber the reply links of a packed copy before it is
    # closed: 40 bytes of a Squish header, a 2-byte link word of a message file, or the
    # 12 bytes of a JAM header's three links.
    links = [i + 1 for i, (name, args) in enumerate(calls) if name == "pwrite64" and LINK_WRITE.search(args)]
    points |= set(spread(links, 2))
    # And two of the renames that put a file in place under a name in upper case (a base
    # moved from DOS, a folder of N.MSG files), and one that puts a folder's renumbered
    # LASTREAD in place.
    upper = [i + 1 for i, (name, args) in enumerate(calls)
             if name.startswith("rename") and re.search(r'\.(SQ[DIL]|MSG)"', args)]
    points |= set(spread(upper, 2))
    points |= set(spread([i + 1 for i, (name, args) in enumerate(calls)
                          if name.startswith("rename") and '/LASTREAD"' in args], 1))
    # And two of the renames that put a packed JAM base's files in place.
    jam = [i + 1 for i, (name, args) in enumerate(calls)
           if name.startswith("rename") and re.search(r'tempbase\d*\.j(hr|dt|dx|lr)"', args)]
    points |= set(spread(jam, 2))
    return sorted(points)


INTO_EFFECT = re.compile(r'^"([^"]*tempbase\d*\.job)\.tmp", "\1"')
OUT_OF_EFFECT = re.compile(r'^"([^"]*tempbase\d*\.job)"(, "\1\.tmp"|\))')


def choose_toss_points(calls, count):
    """`count` call numbers (1-based) spread over the calls made while a journal is in
    effect: a kill there leaves a replacement for the next run to finish, which the mail
    tossed meanwhile must survive. They are shared out evenly among the calls on a packed
    base's files, on a folder's message files and the others. Every call when `count`
    covers the run."""
    if count >= len(calls):
        return choose_points(calls, count)
    in_effect, kinds = set(), {}
    for i, (name, args) in enumerate(calls):
        if in_effect and not foreign(calls[i]):
            kind = "base" if re.search(r"tempbase\d*\.(sq[dil]|j(hr|dt|dx|lr))", args, re.I) else \
                "folder" if re.search(r"/\d+\.msg\b", args, re.I) else "other"
            kinds.setdefault(kind, []).append(i + 1)
        if name.startswith("rename") or name.startswith("unlink"):
            paths = re.sub(r"^(AT_FDCWD|\d+)(<[^<>]*>)?, ", "", args).replace(", AT_FDCWD, ", ", ")
            into, out = INTO_EFFECT.match(paths), OUT_OF_EFFECT.match(paths)
            if into:
                in_effect.add(into.group(1))
            elif out:
                in_effect.discard(out.group(1))
    points = []
    for k, kind in enumerate(sorted(kinds)):
        numbers = kinds[kind]
        n = min(count // len(kinds) + (k < count % len(kinds)), len(numbers))
        points += [numbers[(2 * j + 1) * len(numbers) // (2 * n)] for j in range(n)]
    return sorted(points)


def ordinal(calls, number):
    """The call's name and how many calls of that name came up to it, itself included:
    strace counts each call name apart."""
    name = calls[number - 1][0]
    return name, sum(1 for n, _ in calls[:number] if n == name)


def kill_during_resume(tools, options, work, scratch):
    """Kills the run that finishes an interrupted replacement in the middle of the calls
    that finish it; `work` is left as that second kill leaves it. Gives the faults."""
    strace, zavik = tools
    state = os.path.join(scratch, "state")
    shutil.rmtree(state, ignore_errors=True)
    shutil.copytree(work, state, symlinks=True)
    journal_identity.carry_over_copy(work, state)
    trace_path = os.path.join(scratch, "resume.trace")
    traced(strace, zavik, options, state, os.path.join(scratch, "probe"), trace_path)
    calls = read_calls(trace_path)
    said = [i for i, (name, args) in enumerate(calls) if name == "write" and "Finished the interrupted" in args]
    if not said:
        return ["the next run did not finish the interrupted replacement"]
    # The finishing calls follow the reading of the journal and end with the line.
    read = [i for i, (name, args) in enumerate(calls[:said[0]])
            if name == "openat" and re.search(r'tempbase\d*\.job"', args) and "O_RDONLY" in args and "= -1" not in args]
    if not read or said[0] - read[-1] < 2:
        return []
    number = (read[-1] + 1 + said[0]) // 2 + 1  # 1-based, strictly between the two
    kill_trace = os.path.join(scratch, "killed.trace")
    code, _ = traced(strace, zavik, options, state, work, kill_trace, ordinal(calls, number))
    last = read_calls(kill_trace)
    if code not in (-9, 128 + 9):
        return ["the resuming run was not killed (exit code %d)" % code]
    if not last or same_call(last[-1][1]) != same_call(calls[number - 1][1]):
        return ["the resuming run was killed at another call: %s" % (last[-1:] or "none")]
    return []


# ---------------------------------------------------------------- the test

def run_config(tools, sample, manifest_path, plan, config, points_wanted, scratch, progress, shard=(0, 1),
               ending=(0, "Done!\n"), toss=False):
    """`ending`: the exit code and the last console line of an uninterrupted run, which
    the run after each kill must end with as well. `toss`: mail is tossed into every area
    after each kill, before the next run (see tossed_mail.py); the points are then chosen
    among the calls made while a journal is in effect."""
    label, options, list_name, usehw = config[:4]
    end_code, end_line = ending
    strace, zavik = tools
    env = small_disk_env(zavik, config[4] if len(config) > 4 else None)
    checker = [sys.executable, os.path.join(ROOT, "tools", "check_sample.py"), manifest_path, None,
               "--list", list_name, "--today", plan.today.isoformat()] + (["--usehw"] if usehw else [])

    reference = os.path.join(scratch, "reference")
    trace_path = os.path.join(scratch, "reference.trace")
    code, console = traced(strace, zavik, options, sample, reference, trace_path, env=env)
    if code != end_code or not console.endswith(end_line):
        raise Failure("%s: the traced full run ended with %d:\n%s" % (label, code, console))
    calls = read_calls(trace_path)
    checker[3] = reference
    checked = subprocess.run(checker, capture_output=True, text=True)
    if checked.returncode != 0:
        raise Failure("%s: the checker refuses the full run:\n%s" % (label, checked.stdout))
    final = tree(reference)

    points = (choose_toss_points if toss else choose_points)(calls, points_wanted)[shard[0]::shard[1]]
    failures = []
    outcomes = {}

    def tally(where, left, faults):
        """Counts the state a kill left (by the phases of its journals) and its faults."""
        state = ",".join(sorted(j.get("phase", "?") for j in left.values())) or "no journal"
        outcomes[state] = outcomes.get(state, 0) + 1
        if faults:
            failures.append(where + "\n    " + "\n    ".join(faults))
            if progress:
                print("      " + failures[-1], flush=True)

    work = os.path.join(scratch, "killed")
    resumed = 0
    for done, number in enumerate(points):
        if progress and done and done % 100 == 0:
            print("      %s: %d of %d points, %d failed so far" % (label, done, len(points), len(failures)), flush=True)
        name, count = ordinal(calls, number)
        where = "%s, call %d of %d (%s #%d: %s)" % (label, number, len(calls), name, count, calls[number - 1][1][:90])
        kill_trace = os.path.join(scratch, "killed.trace")
        code, console = traced(strace, zavik, options, sample, work, kill_trace, (name, count), env)
        faults = []
        last = read_calls(kill_trace)
        if code not in (-9, 128 + 9):
            faults.append("zavik was not killed (exit code %d)" % code)
        elif not last or last[-1][0] != name or same_call(last[-1][1]) != same_call(calls[number - 1][1]):
            faults.append("killed at another call: %s" % (last[-1:] or "none"))
        faults += check_after_kill(work, plan, list_name, usehw)
        left = journals(work)
        if toss:
            faults += tossed_mail.run_after_toss(zavik, options, work, plan, list_name, usehw, number, ending)[0]
            tally(where, left, faults)
            continue
        if any(j.get("phase") in REPLACING for j in left.values()):
            # The run that finishes it is killed as well, half way through.
            faults += kill_during_resume(tools, options, work, scratch)
            faults += ["after a second kill: " + fault for fault in check_after_kill(work, plan, list_name, usehw)]
            left = journals(work)
            resumed += 1

        again = subprocess.run([zavik] + options, cwd=work, capture_output=True, timeout=300)
        said = again.stdout.decode("latin-1")
        if again.returncode != end_code or not said.endswith(end_line):
            faults.append("the next run ended with %d:\n%s" % (again.returncode, said[-2000:]))
        for folder, journal in left.items():
            if journal.get("phase") in REPLACING:
                line = " Finished the interrupted replacement of %s." % journal.get("area")
            else:
                line = " Removed the unfinished packed copy of "
            if journal.get("phase") != "temporary file" and line not in said:
                faults.append("the next run did not say %r for %s" % (line, folder))
        if journals(work):
            faults.append("journals left after the next run: %s" % journals(work))
        checker[3] = work
        checked = subprocess.run(checker, capture_output=True, text=True)
        if checked.returncode != 0:
            faults.append("the checker refuses the result:\n" + checked.stdout)
        now = tree(work)
        if now != final:
            differ = sorted(p for p in set(now) | set(final) if now.get(p) != final.get(p))
            faults.append("the result differs from the full run's in %s" % differ[:10])
        tally(where, left, faults)
    if not toss:
        outcomes["killed again while finishing"] = resumed
    return len(calls), len(points), outcomes, failures


def report(label, calls, points, seconds, outcomes, failures):
    """The line of a way of running that was killed at `points` of its `calls`, with the
    states the kills left, and its failing points."""
    print("%-4s  %-11s %5d calls, killed at %4d of them in %5.1f s; after the kill: %s" % (
        "FAIL" if failures else "ok", label, calls, points, seconds,
        ", ".join("%s %d" % item for item in sorted(outcomes.items()))))
    for failure in failures:
        print("  " + failure)


def main(argv):
    parser = argparse.ArgumentParser(description="Kill zavik at system calls of a run and check what is left.")
    parser.add_argument("build", help="the build folder that holds zavik")
    parser.add_argument("--points", type=int, default=14, help="kill points per way of running (default 14)")
    parser.add_argument("--all", action="store_true", help="kill at every mutating call of every run")
    parser.add_argument("--keep", help="work in this folder and keep it (default: a temporary folder)")
    parser.add_argument("--shard", metavar="K/N", help="take only every N-th point, from the K-th on (0 <= K < N), "
                        "so that N processes, each with a /tmp of its own, share the points of a long run")
    parser.add_argument("--toss", action="store_true", help="toss new mail into every area after each kill, then "
                        "check that the next run keeps it and every survivor (points while a journal is in effect)")
    options = parser.parse_args(argv)
    shard = whole_run.parse_shard(parser, options.shard)
    zavik, strace, code = whole_run.strace_tools("kill_test", options.build)
    if code is not None:
        return code

    started = time.monotonic()
    today = datetime.date.today()  # the day zavik packs by (test_day.py keeps the clock on it)
    with whole_run.scratch_folder(options.keep, "zavik-kill-") as scratch:
        sample, manifest_path, manifest = whole_run.make_sample(scratch, today, "1")
        plan = Plan(manifest, today)

        failed = 0
        for config in CONFIGS + SMALL_DISKS:
            begun = time.monotonic()
            wanted = 1 << 62 if options.all else options.points
            if config in SMALL_DISKS and not options.all:
                wanted = max(4, options.points // 2)
            try:
                calls, points, outcomes, failures = run_config((strace, zavik), sample, manifest_path, plan, config,
                                                               wanted, scratch, options.all, shard, toss=options.toss)
            except Failure as failure:
                print("FAIL  " + str(failure))
                failed += 1
                continue
            report(config[0], calls, points, time.monotonic() - begun, outcomes, failures)
            failed += len(failures)
        return whole_run.summary("kill_test", today, started, failed)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
