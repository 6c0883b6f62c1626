"""The Squish bases of the sample: headers, frames (free ones among them), the index and the
base header, laid out byte for byte, with the manifest's rows and digests."""

import hashlib
import struct

from .common import (ID_VALID, LOCAL, RECEIVED, SCANNED, SENT, ZONE, dos_date, dos_time, fido_date,
                     file_digest, padded, stamp_of, stamp_text)
from .plans import MAX_REPLIES


FRAME_ID = 0xAFAE4453
SQUISH_HEADER_SIZE = 238
SQUISH_EXTENSIONS = (".sqd", ".sqi", ".sql")


def squish_arrival(header):
    """The arrival stamp a Squish message is judged by: the words at 168 when they are a
    valid date, else the date written at 164, else the text date at 218, else zero."""
    return stamp_of(header, 168, 164, 218)


def to_hash(name):
    """The index hash of a to name."""
    h = 0
    for c in name.split(b"\0")[0]:
        if 65 <= c <= 90:
            c += 32
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h |= g >> 24
            h |= g
    return h & 0x7FFFFFFF


def squish_header(p):
    attributes = ID_VALID | (RECEIVED if p.received else 0) | ((LOCAL | SENT | SCANNED) if p.local else 0)
    replies = struct.pack("<9I", *(p.replies + [0] * (MAX_REPLIES - len(p.replies))))
    return struct.pack(
        "<I36s36s72s8H4HhI36sI20s", attributes,
        padded(p.sender, 36), padded(p.receiver, 36), padded(p.subject, 72),
        ZONE, p.origin[0], p.origin[1], 0, ZONE, p.destination[0], p.destination[1], 0,
        dos_date(p.written), dos_time(p.written), dos_date(p.arrived), dos_time(p.arrived),
        0, p.reply_to, replies, p.number, padded(fido_date(p.written), 20))


def header_attributes(header):
    """The attribute word at the front of a Squish header."""
    return struct.unpack_from("<I", header, 0)[0]


def squish_digest(header, control, text):
    """The manifest's digest of a Squish message: everything but its reply links and its
    id (174 to 217), which a packed base renumbers."""
    masked = header[:174] + b"\0" * 44 + header[218:]
    return hashlib.sha256(masked + struct.pack("<I", len(control)) + control + text).hexdigest()


def frame_header(frame_length, message_length, control_length, frame_type):
    return struct.pack("<IIIIIIHH", FRAME_ID, 0, 0, frame_length, message_length,
                       control_length, frame_type, 0)


def without_arrival(header, rng):
    """An editor's local message: no arrival stamp (zero, or a word that is no date), and
    now and then no date written either, so that only the text date is left."""
    header = bytearray(header)
    roll = rng.random()
    struct.pack_into("<HH", header, 168, *((0, 0) if roll < 0.6 else (14 << 9 | 13 << 5 | 5, 0x6000)))
    if roll < 0.3:
        struct.pack_into("<HH", header, 164, 0, 0)
    return bytes(header)


def write_squish(path, name, plans, kludges, rng, corpus, stale_index_record, extensions=SQUISH_EXTENSIONS,
                 editor=False):
    """Writes P.sqd and P.sqi (under `extensions`); gives the manifest rows, the highest
    id, the high-water mark and the two files' digests. With `editor`, some messages have
    no arrival stamp."""
    data = bytearray(256)
    frames = []   # (id, offset, index hash) of the message frames, in id order
    holes = []    # (offset, frame length) of free frames
    rows = []
    previous = 0
    for p in plans:
        for _ in range(previous + 1, p.number):       # deleted messages leave free frames
            if rng.random() < 0.5:
                length = rng.randint(200, 3000)
                holes.append((len(data), length))
                data += frame_header(length, 0, 0, 1) + corpus.body(rng, length).ljust(length, b"\0")[:length]
        previous = p.number
        header = squish_header(p)
        if editor and rng.random() < 0.25:
            header = without_arrival(header, rng)
        control = b"".join(b"\x01" + line for line in kludges.kludge_lines(p, "squish")) + b"\0"
        text = kludges.text(p, "squish")
        message = header + control + text
        fitting = [i for i in range(max(len(holes) - 8, 0), len(holes)) if holes[i][1] >= len(message)]
        if fitting and rng.random() < 0.5:            # a later message took a freed frame
            offset, length = holes.pop(fitting[0])
            data[offset:offset + 28] = frame_header(length, len(message), len(control), 0)
            data[offset + 28:offset + 28 + len(message)] = message
        else:
            offset = len(data)
            slack = rng.randint(1, 400) if rng.random() < 0.1 else 0
            data += frame_header(len(message) + slack, len(message), len(control), 0)
            data += message + corpus.body(rng, slack).ljust(slack, b"\0")[:slack]
        frames.append((p.number, offset, to_hash(header[40:76]) | (0x80000000 if p.received else 0)))
        date_word, time_word = squish_arrival(header)
        rows.append([p.number, date_word, time_word, stamp_text(date_word, time_word),
                     squish_digest(header, control, text), p.msgid, p.reply_msgid or "",
                     1 if header_attributes(header) & RECEIVED else 0])

    holes.sort()
    for chain in ([offset for _, offset, _ in frames], [offset for offset, _ in holes]):
        for i, offset in enumerate(chain):
            following = chain[i + 1] if i + 1 < len(chain) else 0
            before = chain[i - 1] if i > 0 else 0
            struct.pack_into("<II", data, offset + 4, following, before)

    count = len(frames)
    high = frames[-1][0] if frames else 0
    high_water = frames[count * 9 // 10][0] if count else 0
    next_id = high + 1 + (rng.randint(0, 2) if count else 0)
    struct.pack_into("<HHIIIII80sIIIIIIHH", data, 0, 256, 0, count, count, 0, high_water, next_id,
                     padded(name, 80), frames[0][1] if frames else 0, frames[-1][1] if frames else 0,
                     holes[0][0] if holes else 0, holes[-1][0] if holes else 0, len(data), 0, 0, 28)
    index = b"".join(struct.pack("<III", offset, number, hashed) for number, offset, hashed in frames)
    if stale_index_record and holes:
        index += struct.pack("<III", holes[-1][0], next_id, 0)
    with open(path + extensions[0], "wb") as f:
        f.write(data)
    with open(path + extensions[1], "wb") as f:
        f.write(index)
    return rows, high, high_water, {extensions[0]: file_digest(data), extensions[1]: file_digest(index)}
