"""The folder areas of the sample: one N.msg file a message (1.msg holding the high-water
mark in an echo folder), laid out byte for byte, with the manifest's rows and digests."""

import hashlib
import os
import struct

from .common import (LOCAL, PRIVATE, RECEIVED, SENT, ZONE, dos_date, dos_time, fido_date, file_digest,
                     padded, stamp_of, stamp_text)


FOLDER_HEADER_SIZE = 190


def folder_arrival(header):
    """The arrival stamp of a folder message, as a reader finds it: the words at 180 when
    they are a valid date, else the date written at 176, else the text date at 144."""
    return stamp_of(header, 180, 176, 144)


def folder_header(p, variant, times_read):
    """The 190-byte header. `variant`: "normal"; "no-arrival" (the arrival words are 0);
    "zone-words" (the 8 bytes at 176 hold zones and points instead of dates)."""
    attributes = (RECEIVED if p.received else 0) | ((LOCAL | SENT) if p.local else 0)
    if variant == "zone-words":
        dates = (ZONE, ZONE, 0, 0)
    elif variant == "no-arrival":
        dates = (dos_date(p.written), dos_time(p.written), 0, 0)
    else:
        dates = (dos_date(p.written), dos_time(p.written), dos_date(p.arrived), dos_time(p.arrived))
    return struct.pack(
        "<36s36s72s20s13H", padded(p.sender, 36), padded(p.receiver, 36), padded(p.subject, 72),
        padded(fido_date(p.written), 20), times_read, p.destination[1], p.origin[1], 0,
        p.origin[0], p.destination[0], *dates, p.reply_to,
        attributes | (PRIVATE if p.local and p.receiver != "All" else 0), p.replies[0] if p.replies else 0)


def write_folder(path, style, plans, kludges, rng, case, high_water):
    """Writes one N.msg file per message (1.msg holds the high-water mark in an echo
    folder); gives the manifest rows and the files' digests."""
    os.makedirs(path)
    rows, files = [], {}
    if style == "echo":
        store = bytearray(FOLDER_HEADER_SIZE)
        struct.pack_into("<H", store, 184, high_water)
        rows.append(write_message_file(path, 1, bytes(store), case, files, "", "", rng))
    for p in plans:
        roll = rng.random()
        variant = "normal"
        if style == "local" and roll < 0.3 or style != "local" and roll < 0.04:
            variant = "no-arrival"
        elif style == "netmail" and roll < 0.1:
            variant = "zone-words"
        header = folder_header(p, variant, rng.choice([0, 0, 0, 1, 2]))
        body = b"".join(b"\x01" + line + b"\r" for line in kludges.kludge_lines(p, style)) + kludges.text(p, style)
        rows.append(write_message_file(path, p.number, header + body, case, files, p.msgid,
                                       p.reply_msgid or "", rng))
    return rows, files


def folder_digest(data):
    """The manifest's digest of a message file: every byte but its reply-to (184) and
    next-reply (188) words, which a packed area renumbers."""
    return hashlib.sha256(data[:184] + b"\0\0" + data[186:188] + b"\0\0" + data[190:]).hexdigest()


def write_message_file(path, number, data, case, files, msgid, reply, rng):
    extension = case if case != "mixed" else "MSG" if rng.random() < 0.5 else "msg"
    name = "%d.%s" % (number, extension)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)
    files[name] = file_digest(data)
    date_word, time_word = folder_arrival(data)
    read = 1 if struct.unpack_from("<H", data, 186)[0] & RECEIVED else 0
    return [number, date_word, time_word, stamp_text(date_word, time_word), folder_digest(data), msgid, reply, read]
