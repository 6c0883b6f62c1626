"""The messages of the three kinds of base, read from the on-disk format description.

A message's digest covers the bytes that make it the message it is and that a repair must
keep: for Squish its 238-byte header (but the id field and the id's attribute bit, which
a base may give anew), its control information and its text; for JAM its fixed header
(but its number and text offset, which the base owns), its subfields and its text; for a
folder area the whole file. `ranges` are the bytes of the files that define it: while all
of them are unchanged, the message is intact.
"""

import hashlib
import os
import struct

FRAME_ID = 0xAFAE4453
ID_VALID = 0x00020000
JAM_DELETED = 0x80000000


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def squish_digest(header, control, text):
    masked = bytearray(header)
    masked[214:218] = b"\0\0\0\0"
    struct.pack_into("<I", masked, 0, u32(header, 0) | ID_VALID)
    return hashlib.sha256(bytes(masked) + control + text).hexdigest()


def jam_digest(fixed, subfields, text):
    masked = bytearray(fixed)
    masked[48:52] = b"\0\0\0\0"
    masked[60:64] = b"\0\0\0\0"
    return hashlib.sha256(bytes(masked) + subfields + text).hexdigest()


def folder_digest(data):
    return hashlib.sha256(data).hexdigest()


def squish_frames(sqd):
    """The frames of a sound data file in file order: (offset, type, frame length,
    message length, control length)."""
    frames = []
    at = 256
    while at + 28 <= len(sqd) and u32(sqd, at) == FRAME_ID:
        frame_length, message_length, control_length = struct.unpack_from("<III", sqd, at + 12)
        frames.append((at, u16(sqd, at + 24), frame_length, message_length, control_length))
        at += 28 + frame_length
    return frames


def squish_messages(sqd, sqi):
    """The messages a sound Squish base holds, by its index: dicts of number, frame,
    digest and ranges; and the digests of the messages its free frames still hold."""
    count = u32(sqd, 4)
    messages = []
    for i in range(count):
        offset, number = struct.unpack_from("<II", sqi, i * 12)
        message_length, control_length = struct.unpack_from("<II", sqd, offset + 16)
        header = sqd[offset + 28:offset + 266]
        control = sqd[offset + 266:offset + 266 + control_length]
        text = sqd[offset + 266 + control_length:offset + 28 + message_length]
        messages.append({"number": number, "frame": offset, "digest": squish_digest(header, control, text),
                         "ranges": [("sqd", offset, offset + 4), ("sqd", offset + 16, offset + 28 + message_length)]})
    deleted = []
    for offset, kind, frame_length, message_length, control_length in squish_frames(sqd):
        if kind == 1 and 238 <= message_length <= frame_length and control_length <= message_length - 238:
            header = sqd[offset + 28:offset + 266]
            control = sqd[offset + 266:offset + 266 + control_length]
            text = sqd[offset + 266 + control_length:offset + 28 + message_length]
            deleted.append(squish_digest(header, control, text))
    return messages, deleted


def jam_messages(jhr, jdt, jdx):
    """The messages a sound JAM base holds, by its index, and the digests of its headers
    marked deleted."""
    base = u32(jhr, 20)
    messages, deleted = [], []
    for i in range(len(jdx) // 8):
        crc, offset = struct.unpack_from("<II", jdx, i * 8)
        if crc == 0xFFFFFFFF and offset == 0xFFFFFFFF:
            continue
        fixed = jhr[offset:offset + 76]
        sub_length = u32(fixed, 8)
        text_offset, text_length = u32(fixed, 60), u32(fixed, 64)
        if u32(fixed, 52) & JAM_DELETED:
            continue
        subfields = jhr[offset + 76:offset + 76 + sub_length]
        text = jdt[text_offset:text_offset + text_length]
        messages.append({"number": base + i, "digest": jam_digest(fixed, subfields, text),
                         "ranges": [("jhr", offset, offset + 76 + sub_length),
                                    ("jdt", text_offset, text_offset + text_length)]})
    at = 1024
    while at + 76 <= len(jhr) and jhr[at:at + 4] == b"JAM\0":
        sub_length = u32(jhr, at + 8)
        if u32(jhr, at + 52) & JAM_DELETED:
            text_offset, text_length = u32(jhr, at + 60), u32(jhr, at + 64)
            deleted.append(jam_digest(jhr[at:at + 76], jhr[at + 76:at + 76 + sub_length],
                                      jdt[text_offset:text_offset + text_length]))
        at += 76 + sub_length
    return messages, deleted


def message_number(name):
    """The number of a message file name ("12.msg" in any case), or None."""
    stem, dot, extension = name.partition(".")
    if dot != "." or extension.lower() != "msg" or not stem.isdigit() or stem.startswith("0"):
        return None
    return int(stem)


def folder_messages(files, echo):
    """The messages of a folder area's files (name -> bytes)."""
    messages = []
    for name, data in sorted(files.items()):
        number = message_number(name)
        if number is None or (echo and number == 1):
            continue
        messages.append({"number": number, "digest": folder_digest(data), "ranges": [(name, 0, len(data))],
                         "length": len(data)})
    return messages


def read_squish(path):
    """The messages of a Squish base as its index names them: (number, digest, header,
    control, text); None when the files are not there."""
    sqd, sqi = read(path + ".sqd"), read(path + ".sqi")
    if sqd is None or sqi is None or len(sqd) < 256:
        return None
    found = []
    for i in range(min(u32(sqd, 4), len(sqi) // 12)):
        offset, number = struct.unpack_from("<II", sqi, i * 12)
        if offset + 266 > len(sqd):
            return None
        message_length, control_length = struct.unpack_from("<II", sqd, offset + 16)
        header = sqd[offset + 28:offset + 266]
        control = sqd[offset + 266:offset + 266 + control_length]
        text = sqd[offset + 266 + control_length:offset + 28 + message_length]
        found.append((number, squish_digest(header, control, text), header, control, text))
    return found


def read_jam(path):
    jhr, jdt, jdx = read(path + ".jhr"), read(path + ".jdt") or b"", read(path + ".jdx")
    if jhr is None or jdx is None or len(jhr) < 1024:
        return None
    base = u32(jhr, 20)
    found = []
    for i in range(len(jdx) // 8):
        crc, offset = struct.unpack_from("<II", jdx, i * 8)
        if crc == 0xFFFFFFFF and offset == 0xFFFFFFFF:
            continue
        fixed = jhr[offset:offset + 76]
        if len(fixed) < 76 or u32(fixed, 52) & JAM_DELETED:
            continue
        subfields = jhr[offset + 76:offset + 76 + u32(fixed, 8)]
        text = jdt[u32(fixed, 60):u32(fixed, 60) + u32(fixed, 64)]
        found.append((base + i, jam_digest(fixed, subfields, text), fixed, subfields, text))
    return found


def read_folder(path, echo):
    files = {}
    for name in os.listdir(path):
        if message_number(name) is not None and os.path.isfile(os.path.join(path, name)):
            files[name] = read(os.path.join(path, name))
    return [(m["number"], m["digest"], None, None, files[m["ranges"][0][0]]) for m in folder_messages(files, echo)]


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None
