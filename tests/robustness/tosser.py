"""New mail written into the areas of a mail directory as a tosser writes it between two
runs of Zavik. A folder area gets a new N.msg file at its highest number + 1 (from 2 on in
an echo folder, whose 1.msg holds the high-water mark). A Squish or JAM base gets the new
message written into its own files in place, as a tosser writes it: the same files, grown,
with the base header, the index and the frame chain (Squish) brought up to date. Every byte
is laid out here from the on-disk format description, the message bytes by the sample's
writers (tools/sample); neither Zavik's library nor its binary is used.

Each message is given back as a manifest row (number, date word, time word, stamp, digest,
MSGID, REPLY, read), so that what a later run leaves can be checked for it.

Imported, not run.
"""

import datetime
import fcntl
import os
import random
import re
import struct
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from sample.common import dos_date, dos_time, stamp_text  # noqa: E402
from sample.folder import folder_arrival, folder_digest, folder_header  # noqa: E402
from sample.jam import jam_crc, jam_digest, jam_fixed, jam_seconds, jam_subfields, jam_text  # noqa: E402
from sample.plans import Plan  # noqa: E402
from sample.squish import FRAME_ID, squish_arrival, squish_digest, squish_header, to_hash  # noqa: E402
from sample.text import NAMES, SUBJECTS, Corpus, Kludges, random_node  # noqa: E402

MESSAGE_FILE = re.compile(r"^([0-9]+)\.(msg)$", re.IGNORECASE)
_corpus = []


def corpus():
    if not _corpus:
        _corpus.append(Corpus(random.Random("tossed:corpus")))
    return _corpus[0]


def new_plans(rng, count, kind, arrived):
    """`count` new messages that arrived from `arrived` on, a minute apart: no replies
    linked in their headers (a tosser links none)."""
    plans = []
    for i in range(count):
        p = Plan()
        p.number = 0
        p.arrived = arrived + datetime.timedelta(minutes=i)
        p.written = p.arrived - datetime.timedelta(minutes=10 + rng.randint(0, 600))
        p.sender = rng.choice(NAMES)
        p.receiver = "All" if kind != "msg" and rng.random() < 0.6 else rng.choice(NAMES)
        p.subject = rng.choice(SUBJECTS)
        p.local = False
        p.origin = random_node(rng)
        p.destination = random_node(rng) if kind == "msg" else (5020, 1234)
        p.received = False
        p.body_length = rng.randint(100, 2500)
        p.reply, p.reply_msgid, p.reply_to, p.replies = False, None, 0, []
        plans.append(p)
    return plans


def row(number, stamp, digest, p):
    date_word, time_word = stamp
    return [number, date_word, time_word, stamp_text(date_word, time_word), digest, p.msgid, "", 0]


# ---------------------------------------------------------------- folder areas

def folder_spelling(names):
    """The extension the area's message files share, "msg" when they differ or there is none."""
    spellings = {MESSAGE_FILE.match(name).group(2) for name in names if MESSAGE_FILE.match(name)}
    return spellings.pop() if len(spellings) == 1 else "msg"


def toss_folder(folder, plans, kludges, echo):
    names = os.listdir(folder)
    numbers = [int(MESSAGE_FILE.match(name).group(1)) for name in names if MESSAGE_FILE.match(name)]
    number = max(numbers + [1 if echo else 0])
    extension = folder_spelling(names)
    style = "echo" if echo else "netmail"
    rows = []
    for p in plans:
        number += 1
        p.msgid = kludges.msgid(p)
        body = b"".join(b"\x01" + line + b"\r" for line in kludges.kludge_lines(p, style)) + kludges.text(p, style)
        data = folder_header(p, "normal", 0) + body
        with open(os.path.join(folder, "%d.%s" % (number, extension)), "xb") as f:  # never over a file
            f.write(data)
        rows.append(row(number, folder_arrival(data), folder_digest(data), p))
    return rows


# ---------------------------------------------------------------- Squish bases

def toss_squish(path, extensions, plans, kludges):
    """Appends each message in a new frame at the end of the data, links it at the end of
    the message chain, writes its index record after the counted ones and the header last."""
    rows = []
    with open(path + extensions[0], "r+b") as sqd, open(path + extensions[1], "r+b") as sqi:
        header = bytearray(os.pread(sqd.fileno(), 256, 0))
        if len(header) < 256 or struct.unpack_from("<H", header, 0)[0] != 256 or \
                struct.unpack_from("<H", header, 130)[0] != 28:
            return rows  # no base a tosser could write into
        count, _, _, _, next_id = struct.unpack_from("<IIIII", header, 4)
        first, last = struct.unpack_from("<II", header, 104)
        end = struct.unpack_from("<I", header, 120)[0]
        for p in plans:
            p.number = next_id
            p.msgid = kludges.msgid(p)
            message_header = squish_header(p)
            control = b"".join(b"\x01" + line for line in kludges.kludge_lines(p, "squish")) + b"\0"
            text = kludges.text(p, "squish")
            message = message_header + control + text
            frame = struct.pack("<IIIIIIHH", FRAME_ID, 0, last, len(message), len(message), len(control), 0, 0)
            os.pwrite(sqd.fileno(), frame + message, end)
            if last:
                os.pwrite(sqd.fileno(), struct.pack("<I", end), last + 4)
            else:
                first = end
            os.pwrite(sqi.fileno(), struct.pack("<iII", end, next_id, to_hash(message_header[40:76])), 12 * count)
            rows.append(row(next_id, squish_arrival(message_header), squish_digest(message_header, control, text), p))
            last, end = end, end + len(frame) + len(message)
            count += 1
            next_id += 1
        struct.pack_into("<II", header, 4, count, count)
        struct.pack_into("<I", header, 20, next_id)
        struct.pack_into("<II", header, 104, first, last)
        struct.pack_into("<I", header, 120, end)
        os.pwrite(sqd.fileno(), bytes(header), 0)
    return rows


# ---------------------------------------------------------------- JAM bases

def toss_jam(path, plans, kludges, rng):
    """Appends each message's text to the texts, its header to the headers and its record
    to the index; the base header counts it and the change. The first byte of the headers
    is locked meanwhile, as JAM writers do."""
    rows = []
    texts = path + ".jdt"
    if not os.path.exists(texts):
        open(texts, "xb").close()
    with open(path + ".jhr", "r+b") as jhr, open(texts, "r+b") as jdt, open(path + ".jdx", "r+b") as jdx:
        fcntl.lockf(jhr.fileno(), fcntl.LOCK_EX, 1, 0)
        header = bytearray(os.pread(jhr.fileno(), 1024, 0))
        if len(header) < 1024 or header[:4] != b"JAM\0":
            return rows
        counter, active, _, base_number = struct.unpack_from("<IIII", header, 8)
        records = os.fstat(jdx.fileno()).st_size // 8
        for p in plans:
            number = base_number + records
            p.msgid = kludges.msgid(p)
            subfields = b"".join(jam_subfields(p, kludges))
            text = jam_text(p, kludges, rng)
            text_offset = os.fstat(jdt.fileno()).st_size
            offset = os.fstat(jhr.fileno()).st_size
            fields = {"msgid_crc": jam_crc(p.msgid.encode("ascii")), "written": jam_seconds(p.written),
                      "processed": jam_seconds(p.arrived)}
            fixed = jam_fixed(len(subfields), number, text_offset, len(text), fields)
            crc = jam_crc(p.receiver.encode("ascii"))
            os.pwrite(jdt.fileno(), text, text_offset)
            os.pwrite(jhr.fileno(), fixed + subfields, offset)
            os.pwrite(jdx.fileno(), struct.pack("<II", crc, offset), 8 * records)
            rows.append(row(number, (dos_date(p.arrived), dos_time(p.arrived)), jam_digest(fixed, crc, subfields, text),
                            p))
            records += 1
            active += 1
            counter = (counter + 1) & 0xFFFFFFFF
        struct.pack_into("<II", header, 8, counter, active)
        os.pwrite(jhr.fileno(), bytes(header[:16]), 0)
    return rows


# ---------------------------------------------------------------- an area of the manifest

def toss(directory, area, count, seed, arrived):
    """Tosses `count` new messages, arrived from `arrived` on, into the manifest's `area`
    of the mail directory; gives their rows (nothing when the base is not there)."""
    rng = random.Random("%s:%s" % (seed, area["path"]))
    kludges = Kludges(rng, corpus())
    full = os.path.join(directory, area["path"])
    plans = new_plans(rng, count, area["kind"], arrived)
    if area["kind"] == "squish":
        extensions = area.get("extensions", [".sqd", ".sqi", ".sql"])
        if not all(os.path.isfile(full + extension) for extension in extensions[:2]):
            return []
        return toss_squish(full, extensions, plans, kludges)
    if area["kind"] == "jam":
        if not (os.path.isfile(full + ".jhr") and os.path.isfile(full + ".jdx")):
            return []
        return toss_jam(full, plans, kludges, rng)
    if not os.path.isdir(full):
        return []
    return toss_folder(full, plans, kludges, area["kind"] == "echo")
