"""The sample's areas: the tables of its Squish bases, folder areas and JAM bases, the list
of areas that the options make, and the writing of one area with its lastread file and its
manifest entry (the one place that calls the writer of each kind of base)."""

import datetime
import os
import random
import struct

from .common import file_digest
from .folder import write_folder
from .jam import jam_lastread, write_jam
from .plans import dropped_numbers, first_surviving_time, make_pointers, plan_messages, plan_threads
from .squish import SQUISH_EXTENSIONS, write_squish
from .text import Kludges


# Squish bases in "squish/": base name, tag, messages at --size 1, purge days in zavik.ctl
# (None: not listed there), tosser keyword and flags.
SQUISH_AREAS = [
    ("ru.sysop", "RU.SYSOP", 300, 60, "EchoArea", "-$d60 -0"),
    ("fido.chat", "FIDO.CHAT", 450, 30, "EchoArea", "-$m500 -$d45"),
    ("local.talk", "LOCAL.TALK", 200, 400, "EchoArea", "-$ -$d -p2:5020/1234.1"),
    ("net.dev", "NET.DEV", 250, 180, "EchoArea", "-$d180"),
    ("dupes", "DUPES", 150, 14, "DupeArea", "-$d14"),
    ("empty", "EMPTY.AREA", 0, 10, "EchoArea", "-$d10"),
    ("badmail", "BAD_MAIL", 40, None, "BadArea", "-$"),
    ("dos.base", "DOS.BASE", 120, 45, "EchoArea", "-$d45"),
    ("moved.base", "MOVED.BASE", 90, 60, "EchoArea", "-$d60"),
]

# Squish bases as other programs leave them: the extensions of their files (data, index,
# lastread; others are named in lower case), and whether an editor wrote some of their
# messages without an arrival stamp.
SQUISH_NAMES = {"dos.base": ((".SQD", ".SQI", ".SQL"), True),
                "moved.base": ((".SQD", ".sqi", ".SQL"), False)}

# Folder areas in "msg/": folder, style of its messages, messages at --size 1, purge days
# in zavik.ctl, the tosser line's keyword, tag and flags (None: not in squish.cfg). The
# echo folder keeps its high-water mark in 1.msg.
FOLDER_AREAS = [
    ("netmail", "netmail", 120, 90, "NetArea", "NETMAIL", ""),
    ("local", "local", 80, 365, None, None, None),
    ("su.general", "echo", 250, 45, "EchoArea", "SU.GENERAL", " -0"),
    ("moved", "local", 60, 365, None, None, None),
    ("dos.mail", "netmail", 30, 365, None, None, None),
]

# The extension case of each folder's message files: all "MSG", or "mixed" file by file;
# the others are all "msg".
FOLDER_CASE = {"local": "MSG", "moved": "mixed", "dos.mail": "MSG"}
# The name of a folder's lastread file where it is not "lastread": a folder moved from DOS.
FOLDER_LASTREAD = {"dos.mail": "LASTREAD"}

# JAM bases in "jam/": base name, tag, messages at --size 1, purge days in zavik.ctl (None:
# not listed there), its type word there, and the base message number of its first index
# record. The husky configuration names the first two. squish.cfg has no JAM areas.
JAM_AREAS = [
    ("ru.linux", "RU.LINUX", 300, 365, "Jam", 1),
    ("fido.talk", "FIDO.TALK", 220, 30, "JAM", 117),
    ("old.news", "OLD.NEWS", 60, None, None, 5),
]


def sample_areas(options):
    areas = []
    for base, tag, count, days, keyword, flags in SQUISH_AREAS:
        extensions, editor = SQUISH_NAMES.get(base, (SQUISH_EXTENSIONS, False))
        areas.append({"path": "squish/" + base, "kind": "squish", "style": "squish", "count": round(count * options.size),
                      "ctl_days": days, "cfg": "%-9s %-12s squish/%s %s" % (keyword, tag, base, flags),
                      "lastread": base != "dupes", "stale_index": base == "fido.chat",
                      "extensions": extensions, "editor": editor})
    for folder, style, count, days, keyword, tag, flags in FOLDER_AREAS:
        areas.append({"path": "msg/%s/" % folder, "kind": "echo" if style == "echo" else "msg", "style": style,
                      "count": round(count * options.size), "ctl_days": days, "case": FOLDER_CASE.get(folder, "msg"),
                      "lastread_name": FOLDER_LASTREAD.get(folder, "lastread"),
                      "cfg": "%-9s %-12s msg/%s%s" % (keyword, tag, folder, flags) if keyword else None})
    for base, tag, count, days, type_word, base_number in JAM_AREAS:
        areas.append({"path": "jam/" + base, "kind": "jam", "style": "squish", "count": round(count * options.size),
                      "ctl_days": days, "type_word": type_word, "base_number": base_number, "cfg": None})
    if options.jam_messages:
        areas.append({"path": "jam/big", "kind": "jam", "style": "squish", "count": options.jam_messages,
                      "ctl_days": options.big_days, "type_word": "Jam", "base_number": 1, "cfg": None})
    if options.squish_messages:
        areas.append({"path": "squish/big", "kind": "squish", "style": "squish", "count": options.squish_messages,
                      "ctl_days": options.big_days, "cfg": "EchoArea  BIG.SQUISH   squish/big -$d%d" % options.big_days})
    if options.folder_messages:
        areas.append({"path": "msg/big/", "kind": "msg", "style": "echo-folder", "count": options.folder_messages,
                      "ctl_days": options.big_days, "cfg": None, "lastread_name": "lastread"})
    return areas


def make_area(out, area, today, options, corpus, manifest):
    rng = random.Random("%d:%s" % (options.seed, area["path"]))
    kludges = Kludges(rng, corpus)
    days = area["ctl_days"] if area["ctl_days"] is not None else 60
    kind, style = area["kind"], area["style"]
    first = 2 if kind == "echo" else 1 + (rng.randint(0, 3) if rng.random() < 0.5 else 0)
    if kind == "jam":
        first = area["base_number"] + rng.randint(0, 2)
    plans = plan_messages(rng, area["count"], first, today, first_surviving_time(today, days),
                          options, style)
    plan_threads(rng, plans, kludges, 0xFFFFFFFF if kind in ("squish", "jam") else 0xFFFF)
    if kind == "jam":
        # Some replies inside threads arrived long ago (held up on the way and stamped by
        # the tosser that first saw them): a pack drops them from the middle of their chain.
        boundary = first_surviving_time(today, days)
        numbers = {p.number for p in plans}
        for p in plans:
            if p.reply_to in numbers and p.arrived >= boundary and rng.random() < 0.2:
                p.arrived = boundary - datetime.timedelta(seconds=2 * rng.randint(60, 2000000))
                p.written = p.arrived - datetime.timedelta(seconds=600)
    full = os.path.join(out, area["path"])
    entry = {"path": area["path"], "kind": kind}
    if kind == "squish":
        extensions = area.get("extensions", SQUISH_EXTENSIONS)
        rows, high, high_water, data = write_squish(full, os.path.basename(area["path"]), plans, kludges,
                                                    rng, corpus, area.get("stale_index", False), extensions,
                                                    area.get("editor", False))
        files = {area["path"] + ext: digest for ext, digest in data.items()}
        lastread_name, width = area["path"] + extensions[2], 4
        entry["extensions"] = list(extensions)
    elif kind == "jam":
        rows, high, data = write_jam(full, plans, kludges, rng, corpus, area["base_number"])
        files = {area["path"] + ext: digest for ext, digest in data.items()}
        high_water, lastread_name, width = 0, area["path"] + ".jlr", 16
        entry["base_number"] = area["base_number"]
    else:
        high_water = 0
        if kind == "echo" and plans:
            high_water = plans[max(len(plans) - 4, 0)].number
        rows, data = write_folder(full, style, plans, kludges, rng, area.get("case", "msg"), high_water)
        files = {area["path"] + name: digest for name, digest in data.items()}
        high = max([row[0] for row in rows], default=0)
        lastread_name, width = area["path"] + area["lastread_name"], 2
        entry["lastread_name"] = area["lastread_name"]
    lastread = None
    if area.get("lastread", True) and kind == "jam":
        lastread = jam_lastread(rng, [p.number for p in plans], high, dropped_numbers(plans, today, days),
                                options.users)
        content = b"".join(struct.pack("<4I", *record) for record in lastread)
    elif area.get("lastread", True):
        lastread = make_pointers(rng, [p.number for p in plans], high, dropped_numbers(plans, today, days),
                                 options.users, 0xFFFF if width == 2 else 0xFFFFFFFF)
        content = b"".join(v.to_bytes(width, "little") for v in lastread)
    if lastread is not None:
        with open(os.path.join(out, lastread_name), "wb") as f:
            f.write(content)
        files[lastread_name] = file_digest(content)
    entry.update({"high_message": high, "high_water": high_water, "lastread": lastread,
                  "messages": rows, "files": {name: digest for name, (digest, _) in sorted(files.items())}})
    manifest["areas"].append(entry)
    return len(plans), sum(size for _, size in files.values())
