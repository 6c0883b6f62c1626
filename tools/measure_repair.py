#!/usr/bin/env python3
"""Repairs the damaged copies that tools/damage_bases.py wrote and measures the result.

For each copy: zavik-fix repairs it (in the copy's folder, under the tosser's lock like
any run: use a private /tmp); its repaired base is read here from the on-disk format
description and compared with the messages the sound base held; zavik-list opens it
through the library's own open check; and zavik packs it. The table gives, for each kind
and class of damage: the copies, the messages intact in the damaged files, those kept
(and of them, those that got a new number), damaged messages kept as they stand in the
damaged files, messages altered (bytes that stand nowhere in the damaged files) and
invented (a deleted message brought back, or a message doubled), the bases the library's
open check then accepts and those a pack then packs.

    measure_repair.py BUILD_DIR DAMAGED_DIR [--table FILE] [--check]

It also checks that every damaged file's bytes are kept (under the name the repair gives
them) and that a second repair finds the base sound and changes no file.

--check ends with exit code 1 when a message was altered or invented, an intact one not
kept, a damaged file lost or a second repair changed something; the table is written
either way.
"""

import argparse
import collections
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in tools/
from damage import bases  # noqa: E402

COLUMNS = ["copies", "intact", "kept", "new number", "damaged, kept as found", "altered", "invented",
           "damaged files kept", "second repair a no-op", "open check accepts", "pack packs"]


def folder_files(folder):
    """Every file below `folder` by its path there, with its bytes."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found[os.path.relpath(path, folder)] = bases.read(path)
    return found


def base_files(folder, copy):
    """The files of the copy's base (its folder's message and lastread files) by path, with their bytes."""
    full = os.path.join(folder, copy["path"])
    if copy["kind"] == "msg":
        return {os.path.join(copy["path"], name): bases.read(os.path.join(full, name))
                for name in os.listdir(full) if os.path.isfile(os.path.join(full, name))}
    extensions = ("sqd", "sqi", "sql") if copy["kind"] == "squish" else ("jhr", "jdt", "jdx", "jlr")
    return {copy["path"] + "." + e: bases.read(full + "." + e) for e in extensions if os.path.isfile(full + "." + e)}


def damaged_files(folder, copy, repaired):
    """The damaged files of the copy by key: kept aside by the repair, or where they stand."""
    full = os.path.join(folder, copy["path"])
    found = {}
    if copy["kind"] == "msg":
        for name in os.listdir(full):
            stem = name[:-len(".damaged")] if name.endswith(".damaged") else name
            found.setdefault(stem, []).append(bases.read(os.path.join(full, name)))
        return found
    extensions = ("sqd", "sqi") if copy["kind"] == "squish" else ("jhr", "jdt", "jdx")
    for extension in extensions:
        data = bases.read(full + "." + extension + (".damaged" if repaired else ""))
        found[extension] = [data or b""]
    return found


def stands_in(kind, message, files):
    """The message's bytes stand in the damaged files as they are (but for what a base owns)."""
    _, _, header, control, text = message
    if kind == "msg":
        return any(text == data for datas in files.values() for data in datas)
    if kind == "squish":
        sqd = files["sqd"][0]
        rest = header[218:] + control + text
        at = sqd.find(header[4:214])
        while at >= 4:
            if sqd[at + 214:at + 214 + len(rest)] == rest:
                return True
            at = sqd.find(header[4:214], at + 1)
        return False
    jhr, jdt = files["jhr"][0], files["jdt"][0]
    fixed, subfields = header, control
    at = jhr.find(fixed[:48])
    while at >= 0:
        if (jhr[at + 52:at + 60] == fixed[52:60] and jhr[at + 64:at + 76] == fixed[64:76] and
                jhr[at + 76:at + 76 + len(subfields)] == subfields and (not text or text in jdt)):
            return True
        at = jhr.find(fixed[:48], at + 1)
    return False


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=600)
    return done.returncode, done.stdout.decode("latin-1")


def list_line(copy):
    directory, name = os.path.split(copy["path"].rstrip("/"))
    if copy["kind"] == "msg":
        return "36500 *.MSG %s/ %s/" % (directory, name)
    return "36500 %s %s/ %s" % ("Jam" if copy["kind"] == "jam" else "Squish", directory, name)


def measure(build, root, copy):
    folder = os.path.join(root, copy["dir"])
    figures = collections.Counter(copies=1)
    typed = ["--type", "echo"] if copy["type"] == "echo" else []
    before = base_files(folder, copy)
    code, console = run([os.path.join(build, "zavik-fix")] + typed + [copy["path"]], folder)
    repaired = "  Repaired " in console
    # A repair keeps every damaged file's bytes (under the name it reports); a second one
    # finds the base sound and changes no file.
    after = folder_files(folder)
    kept_bytes = collections.Counter(after.values())
    figures["damaged files kept"] += all(kept_bytes[data] > 0 for data in before.values())
    again, _ = run([os.path.join(build, "zavik-fix")] + typed + [copy["path"]], folder)
    figures["second repair a no-op"] += again == 0 and folder_files(folder) == after
    figures["sound"] += code == 0 and not repaired
    figures["not repaired"] += code != 0
    full = os.path.join(folder, copy["path"])
    if copy["kind"] == "squish":
        found = bases.read_squish(full)
    elif copy["kind"] == "jam":
        found = bases.read_jam(full)
    else:
        found = bases.read_folder(full, copy["type"] == "echo")
    found = found or []
    originals = {o["digest"]: o for o in copy["originals"]}
    deleted = set(copy["deleted"])
    files = damaged_files(folder, copy, repaired)
    seen = collections.Counter(message[1] for message in found)
    for message in found:
        number, digest = message[0], message[1]
        if digest in originals:
            if seen[digest] > 1:
                figures["invented"] += 1  # the same message twice
                seen[digest] -= 1
            elif originals[digest]["intact"]:
                figures["kept"] += 1
                figures["new number"] += number != originals[digest]["number"]
            else:
                figures["damaged, kept as found"] += 1
        elif digest in deleted:
            figures["invented"] += 1  # a deleted message brought back
        elif stands_in(copy["kind"], message, files):
            figures["damaged, kept as found"] += 1
        else:
            figures["altered"] += 1
    figures["intact"] = sum(o["intact"] for o in copy["originals"])
    listed, shown = run([os.path.join(build, "zavik-list"), "--summary"] + typed + [copy["path"]], folder)
    figures["open check accepts"] += listed == 0 and "unreadable" not in shown
    with open(os.path.join(folder, "zavik.ctl"), "w") as f:
        f.write("2\n%s\n" % list_line(copy))
    packed, shown = run([os.path.join(build, "zavik"), "-nocntr"] + (["-usehw"] if copy["type"] == "echo" else []),
                        folder)
    figures["pack packs"] += packed == 0 and " Packing: " in shown and "left unpacked" not in shown
    return figures


def table(rows):
    lines = ["| kind | class of damage | " + " | ".join(COLUMNS) + " |",
             "|---|---|" + "---:|" * len(COLUMNS)]
    for (kind, name), figures in rows:
        lines.append("| %s | %s | %s |" % (kind, name, " | ".join(str(figures[c]) for c in COLUMNS)))
    return "\n".join(lines) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description="Repair the damaged copies and measure the result.")
    parser.add_argument("build")
    parser.add_argument("damaged")
    parser.add_argument("--table", help="write the table (Markdown) to this file")
    parser.add_argument("--check", action="store_true", help="exit 1 when a message was altered, invented or lost")
    options = parser.parse_args(argv)
    build = os.path.abspath(options.build)
    with open(os.path.join(options.damaged, "manifest.json")) as f:
        manifest = json.load(f)
    rows = collections.OrderedDict()
    faults = []
    for copy in manifest["copies"]:
        figures = measure(build, options.damaged, copy)
        rows.setdefault((copy["kind"], copy["class"]), collections.Counter()).update(figures)
        if (figures["altered"] or figures["invented"] or figures["kept"] < figures["intact"] or
                not figures["damaged files kept"] or not figures["second repair a no-op"]):
            faults.append("%s: %d intact, %d kept, %d altered, %d invented, damaged files kept %d, second repair a "
                          "no-op %d" % (copy["dir"], figures["intact"], figures["kept"], figures["altered"],
                                        figures["invented"], figures["damaged files kept"],
                                        figures["second repair a no-op"]))
    text = table(rows.items())
    total = collections.Counter()
    for figures in rows.values():
        total.update(figures)
    text += "\nIn all: %d copies, %d intact messages, %d kept, %d altered, %d invented; damaged files kept in %d, " \
            "a second repair changed nothing in %d; %d bases accepted by the open check, %d packed.\n" % (
                total["copies"], total["intact"], total["kept"], total["altered"], total["invented"],
                total["damaged files kept"], total["second repair a no-op"], total["open check accepts"],
                total["pack packs"])
    if options.table:
        with open(options.table, "w") as f:
            f.write(text)
    sys.stdout.write(text)
    for fault in faults:
        print("FAULT " + fault)
    return 1 if options.check and faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
