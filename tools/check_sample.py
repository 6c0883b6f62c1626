#!/usr/bin/env python3
"""Checks a packed sample mail directory against the manifest that make_sample.py wrote.

For every area that the area list names: no message older than its cutoff is left, every
newer one is kept byte for byte and in order (under a count limit only the newest of them; under -keepUnread every unread one too), numbered from 1 (from 2 in a folder area
under -usehw), the high-water mark kept its distance from the highest message, every
lastread pointer follows the new numbering, every reply link names the message that its
REPLY kludge names (by the MSGID of that message, under its new number; 0 where that one
did not survive or never was in the area) and lists the replies that survived, the base
is sound (Squish header, index and
frame chains; JAM base header, index, headers and texts with no deleted header or free
space left, every thread reachable along its first-reply and next-reply links; nothing
left of the temporary base). Areas that the list does not name must
be unchanged, and bases that it names but that do not exist must not have been created.
The files are read here from the on-disk format description, not with Zavik's library.

    check_sample.py MANIFEST DIR [--list zavik.ctl|squish.cfg|fidoconfig] [--usehw] [--today YYYY-MM-DD]
"""

import argparse
import bisect
import datetime
import hashlib
import json
import os
import re
import struct
import sys

FRAME_ID = 0xAFAE4453
RECEIVED = 0x0004
MASK32 = 0xFFFFFFFF


# ---------------------------------------------------------------- the packing rule

# The cutoff rule is the generator's own (it places messages on both sides of it).
sys.dont_write_bytecode = True  # no __pycache__ in tools/
from sample.plans import compute_cutoff  # noqa: E402


def survives(date_word, time_word, cutoff):
    """A message survives when its arrival (year, month, day, hour, minute) is later than
    the cutoff at midnight."""
    arrival = (1980 + (date_word >> 9), (date_word >> 5) & 15, date_word & 31,
               time_word >> 11, (time_word >> 5) & 63)
    return arrival > cutoff + (0, 0)


class Expected:
    """What an area should hold: its messages (manifest rows, with their new numbers),
    highest number, high-water mark (None: not checked), lastread pointers and, once
    packed, the replies of each message (`replies`: new number -> the new numbers of its
    surviving replies, or 0 for one that did not survive, in the order of the source)."""

    def __init__(self, area):
        self.kind = area["kind"]
        self.messages = [(row[0], row) for row in area["messages"]]
        self.high = area["high_message"]
        self.high_water = area["high_water"]
        self.lastread = area["lastread"]
        self.lastread_name = area.get("lastread_name", "lastread")  # a folder's, which keeps its name
        self.store = False        # 1.msg holds the high-water mark of a packed folder
        self.packed = False
        self.replies = {}
        self.cutoffs = []
        # The names of a Squish base's files (data, index, lastread) and the extension of
        # a packed folder's message files: as the area's own files were named, when they
        # all spell it alike, else "msg".
        self.extensions = area.get("extensions", [".sqd", ".sqi", ".sql"])
        self.base_number = area.get("base_number", 1)
        spellings = {name.rsplit(".", 1)[1] for name in area["files"] if MSG_NAME.match(name.rsplit("/", 1)[1])}
        self.spelling = spellings.pop() if len(spellings) == 1 else "msg"

    def pack(self, days, today, usehw, limit=None, keep_unread=False):
        """Packs by age (`days`; None: no age limit), then keeps the newest `limit` of the
        survivors (None: no count limit). Under `keep_unread` an unread message stays
        whatever its age and the limit: the limit drops the oldest of the others."""
        folder = self.kind in ("msg", "echo")
        first = 2 if folder and usehw else 1
        cutoff = compute_cutoff(today, days) if days is not None else None
        self.cutoffs.append(cutoff)

        def kept_anyway(row):
            return keep_unread and not (len(row) > 7 and row[7])

        kept = [(n, row) for n, row in self.messages
                if n >= first and (kept_anyway(row) or cutoff is None or survives(row[1], row[2], cutoff))]
        if limit:
            droppable = [n for n, row in kept if not kept_anyway(row)]
            dropped = set(droppable[:min(max(len(kept) - limit, 0), len(droppable))])
            kept = [(n, row) for n, row in kept if n not in dropped]
        kept_numbers = [n for n, _ in kept]

        def gone_at_or_below(v):
            """Numbers from `first` to min(v, high) that name no kept message."""
            top = min(v, self.high)
            return max(top - first + 1, 0) - bisect.bisect_right(kept_numbers, top)

        if self.lastread is not None and self.kind == "jam":
            # Both numbers of a user's record; a removed user's record stays as it is.
            self.lastread = [record if record[:2] == [MASK32, MASK32] else
                             record[:2] + [v - gone_at_or_below(v) for v in record[2:]] for record in self.lastread]
        elif self.lastread is not None:
            self.lastread = [v - gone_at_or_below(v) for v in self.lastread]
        renumbered = {old: first + i for i, (old, _) in enumerate(kept)}
        # The replies of each message in the source, in number order: those whose REPLY
        # names its MSGID. The header lists the first nine (a folder the first alone).
        replies = {}
        by_msgid = {row[5]: n for n, row in self.messages if len(row) > 6 and row[5]}
        for n, row in self.messages:
            parent = by_msgid.get(row[6]) if len(row) > 6 and row[6] else None
            if parent is not None:
                replies.setdefault(parent, []).append(renumbered.get(n, 0))
        self.replies = {renumbered[n]: found for n, found in replies.items() if n in renumbered}
        self.messages = [(first + i, row) for i, (_, row) in enumerate(kept)]
        new_high = first - 1 + len(kept)
        distance = (self.high - self.high_water) & MASK32 if self.high_water is not None else None
        if folder and not usehw:
            self.high_water = None      # a plain folder keeps no mark
        elif distance is not None and distance <= new_high and (not folder or kept):
            self.high_water = new_high - distance
        else:
            self.high_water = None      # below zero or an empty echo folder: not checked
        self.store = folder and usehw
        self.high = new_high
        self.base_number = 1
        self.packed = True


# ---------------------------------------------------------------- reading the bases

def to_hash(name):
    h = 0
    for c in name.split(b"\0")[0]:
        if 65 <= c <= 90:
            c += 32
        h = ((h << 4) + c) & MASK32
        g = h & 0xF0000000
        if g:
            h |= g >> 24
            h |= g
    return h & 0x7FFFFFFF


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def other_case(extension):
    return extension.lower() if extension != extension.lower() else extension.upper()


def lastread_path(full, area):
    """The lastread file of the area at `full`, as the manifest names it."""
    if area["kind"] == "squish":
        return full + area.get("extensions", [".sqd", ".sqi", ".sql"])[2]
    if area["kind"] == "jam":
        return full + ".jlr"
    return os.path.join(full, area.get("lastread_name", "lastread"))


def check_area(full, area, expected, faults):
    """The base or folder of one area and its lastread file."""
    if area["kind"] == "squish":
        check_squish(full, expected, faults)
        check_lastread(lastread_path(full, area), 4, expected, faults)
    elif area["kind"] == "jam":
        check_jam(full, expected, faults)
        check_lastread(lastread_path(full, area), 16, expected, faults)
    else:
        check_folder(full, expected, faults)
        check_lastread(lastread_path(full, area), 2, expected, faults)


def check_squish(path, expected, faults):
    """The base's files, under the names they had; no file of another case beside them."""
    for extension in expected.extensions:
        if os.path.lexists(path + other_case(extension)):
            faults.append("%s appeared beside %s" % (path + other_case(extension), path + extension))
    sqd, sqi = read_file(path + expected.extensions[0]), read_file(path + expected.extensions[1])
    if sqd is None or sqi is None:
        faults.append("the .sqd or .sqi file is missing")
        return
    if len(sqd) < 256:
        faults.append(".sqd is shorter than its header")
        return
    (header_size, _, count, high_position, _, high_water, next_id) = struct.unpack_from("<HHIIIII", sqd, 0)
    begin, last, free, last_free, end = struct.unpack_from("<IIIII", sqd, 104)
    frame_size = struct.unpack_from("<H", sqd, 130)[0]
    if header_size != 256 or frame_size != 28:
        faults.append("header size %d, frame header size %d" % (header_size, frame_size))
        return
    want = len(expected.messages)
    if count != want or high_position != want:
        faults.append("header says %d messages (position %d), expected %d" % (count, high_position, want))
    if end != len(sqd):
        faults.append("end of data %d, file size %d" % (end, len(sqd)))
    if next_id <= count:
        faults.append("next id %d is not above the %d messages" % (next_id, count))
    if expected.high_water is not None and high_water != expected.high_water:
        faults.append("high-water mark %d, expected %d" % (high_water, expected.high_water))
    if len(sqi) % 12 or len(sqi) < 12 * count:
        faults.append(".sqi holds %d bytes for %d messages" % (len(sqi), count))
        return

    frames = {}   # offset -> (frame length, type)

    def frame(offset, what):
        if offset < 256 or offset + 28 > len(sqd):
            faults.append("%s: frame offset %d outside the file" % (what, offset))
            return None
        fields = struct.unpack_from("<IIIIIIHH", sqd, offset)
        if fields[0] != FRAME_ID:
            faults.append("%s: no frame id at %d" % (what, offset))
            return None
        if offset + 28 + fields[3] > len(sqd):
            faults.append("%s: frame at %d runs past the end of the file" % (what, offset))
            return None
        frames[offset] = (fields[3], fields[6])
        return fields

    offsets = []
    packed_links = []
    for i in range(min(count, want)):
        offset, number, hashed = struct.unpack_from("<iII", sqi, 12 * i)
        new_number, row = expected.messages[i]
        what = "message %d (was %d)" % (new_number, row[0])
        if number != new_number:
            faults.append("%s: index holds number %d" % (what, number))
        fields = frame(offset, what)
        offsets.append(offset)
        if fields is None:
            continue
        _, _, _, frame_length, message_length, control_length, frame_type, _ = fields
        if frame_type != 0 or message_length < 238 or message_length > frame_length or \
                control_length > message_length - 238:
            faults.append("%s: frame type %d, lengths %d/%d/%d" % (
                what, frame_type, frame_length, message_length, control_length))
            continue
        body = sqd[offset + 28:offset + 28 + message_length]
        header, control, text = body[:238], body[238:238 + control_length], body[238 + control_length:]
        attributes = struct.unpack_from("<I", header, 0)[0]
        if hashed != to_hash(header[40:76]) | (0x80000000 if attributes & RECEIVED else 0):
            faults.append("%s: index hash %08x does not fit the to name" % (what, hashed))
        own_id = struct.unpack_from("<I", header, 214)[0]
        if own_id not in (row[0], new_number):
            faults.append("%s: its id field holds %d" % (what, own_id))
        masked = header[:174] + b"\0" * 44 + header[218:]
        digest = hashlib.sha256(masked + struct.pack("<I", control_length) + control + text).hexdigest()
        if digest != row[4]:
            faults.append("%s: header, control information or text differ" % what)
        links = struct.unpack_from("<10I", header, 174)
        packed_links.append((new_number, what, kludge(control, b"MSGID"), kludge(control, b"REPLY"),
                             links[0], list(links[1:])))

    check_chain(sqd, begin, last, offsets, frame, "message chain", faults)
    if expected.packed:
        check_links(packed_links, expected, faults)
    free_offsets = []
    offset = free
    while offset and len(free_offsets) <= len(sqd) // 28:
        fields = frame(offset, "free chain")
        if fields is None:
            break
        if fields[6] != 1:
            faults.append("free chain: frame at %d has type %d" % (offset, fields[6]))
        free_offsets.append(offset)
        offset = fields[1]
    if free_offsets and set(free_offsets) & set(offsets):
        faults.append("a message frame is also on the free chain")
    if free_offsets:
        check_chain(sqd, free, last_free, free_offsets, frame, "free chain", faults)
    previous_end = 256
    for offset in sorted(frames):
        if offset < previous_end:
            faults.append("frames overlap at %d" % offset)
        previous_end = offset + 28 + frames[offset][0]


def check_chain(sqd, begin, last, offsets, frame, what, faults):
    """The doubly linked chain from `begin` visits `offsets` in order and ends at `last`."""
    if begin != (offsets[0] if offsets else 0) or last != (offsets[-1] if offsets else 0):
        faults.append("%s: first/last frame %d/%d, expected %d/%d" % (
            what, begin, last, offsets[0] if offsets else 0, offsets[-1] if offsets else 0))
        return
    previous = 0
    for i, offset in enumerate(offsets):
        fields = frame(offset, what)
        if fields is None:
            return
        following = offsets[i + 1] if i + 1 < len(offsets) else 0
        if fields[1] != following or fields[2] != previous:
            faults.append("%s: links of the frame at %d are %d/%d, expected %d/%d" % (
                what, offset, fields[1], fields[2], following, previous))
            return
        previous = offset


def kludge(block, name):
    """The value of the kludge line `name` (b"MSGID") in control information or in a
    message text's leading kludge lines, as text; "" when there is none."""
    for line in block.split(b"\x01")[1:]:
        line = re.split(b"[\r\0]", line, maxsplit=1)[0]
        if line.startswith(name + b": "):
            return line[len(name) + 2:].decode("latin-1")
    return ""


def check_links(packed, expected, faults, folder=False):
    """The reply links of a packed area: (new number, label, MSGID, REPLY, reply-to,
    reply slots) for each message. The reply-to link must name the packed message whose
    MSGID the REPLY kludge names, 0 when none has it. The slots must hold the surviving
    replies of the message's first nine in the source, in order, zeros after; in a folder
    the next-reply word names the first reply, 0 when that one did not survive."""
    by_msgid = {msgid: number for number, _, msgid, _, _, _ in packed if msgid}
    for number, what, _, reply, reply_to, slots in packed:
        named = by_msgid.get(reply, 0) if reply else 0
        if reply_to != named:
            faults.append("%s: replies to %d, but its REPLY kludge names %s" % (
                what, reply_to, "message %d" % named if named else "no message of the area"))
        replies = expected.replies.get(number, [])
        if folder:
            want = [replies[0] if replies else 0]
        else:
            want = [n for n in replies[:9] if n] + [0] * 9
            want = want[:9]
        if slots != want:
            faults.append("%s: its replies are %s, expected %s" % (what, slots, want))


def jam_crc(data):
    """JAM's CRC-32: over the bytes lowered in A-Z, reflected 0xEDB88320, start
    0xFFFFFFFF, no final complement; computed bit by bit, apart from the generator's."""
    crc = MASK32
    for c in data:
        if 65 <= c <= 90:
            c += 32
        crc ^= c
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return crc


def jam_subfields(data, what, faults):
    """The (id, bytes) subfields of a header's subfield block; None when they do not chain."""
    fields, at = [], 0
    while at < len(data):
        if len(data) - at < 8:
            faults.append("%s: a subfield header is cut short" % what)
            return None
        field_id, _, length = struct.unpack_from("<HHI", data, at)
        if length > len(data) - at - 8:
            faults.append("%s: a subfield runs past the subfields" % what)
            return None
        fields.append((field_id, data[at + 8:at + 8 + length]))
        at += 8 + length
    return fields


def check_jam(path, expected, faults):
    """A JAM base: its base header, its index (a record for every number from the base
    message number, gaps only before a pack), each header, its subfields and text, and, once
    packed, nothing deleted or left unused and the threads along their links."""
    jhr, jdt, jdx = (read_file(path + extension) for extension in (".jhr", ".jdt", ".jdx"))
    if jhr is None or jdx is None:
        faults.append("the .jhr or .jdx file is missing")
        return
    jdt = jdt or b""
    if len(jhr) < 1024 or jhr[:4] != b"JAM\0":
        faults.append(".jhr has no base header")
        return
    _, _, active, _, base_number = struct.unpack_from("<IIIII", jhr, 4)
    if base_number != expected.base_number:
        faults.append("base message number %d, expected %d" % (base_number, expected.base_number))
        return
    if len(jdx) % 8:
        faults.append(".jdx holds %d bytes, not whole records" % len(jdx))
        return
    if active != len(expected.messages):
        faults.append("active count %d, expected %d" % (active, len(expected.messages)))
    rows = dict(expected.messages)
    used_headers, used_text = 1024, 0
    found, links = [], {}
    for i in range(len(jdx) // 8):
        number = base_number + i
        crc, offset = struct.unpack_from("<II", jdx, 8 * i)
        row = rows.get(number)
        what = "message %d" % number if row is None else "message %d (was %d)" % (number, row[0])
        if crc == MASK32 and offset == MASK32:
            if row is not None or expected.packed:
                faults.append("%s: an empty index record" % what)
            continue
        if offset < 1024 or offset + 76 > len(jhr) or jhr[offset:offset + 4] != b"JAM\0":
            faults.append("%s: no header at %d" % (what, offset))
            continue
        fixed = jhr[offset:offset + 76]
        (_, revision, _, subfield_length) = struct.unpack_from("<4sHHI", fixed, 0)
        reply_to, first_reply, next_reply = struct.unpack_from("<III", fixed, 24)
        own_number, attributes = struct.unpack_from("<II", fixed, 48)
        text_offset, text_length = struct.unpack_from("<II", fixed, 60)
        if attributes & 0x80000000:
            if row is not None or expected.packed:
                faults.append("%s: its header is marked deleted" % what)
            continue
        if row is None:
            faults.append("%s: a message that should not be there" % what)
            continue
        if revision != 1 or own_number != number or offset + 76 + subfield_length > len(jhr) or \
                text_offset + text_length > len(jdt):
            faults.append("%s: revision %d, number field %d, or subfields or text outside the files" % (
                what, revision, own_number))
            continue
        subfields = jhr[offset + 76:offset + 76 + subfield_length]
        text = jdt[text_offset:text_offset + text_length]
        parsed = jam_subfields(subfields, what, faults)
        if parsed is None:
            continue
        masked = fixed[:24] + b"\0" * 12 + fixed[36:48] + b"\0" * 4 + fixed[52:60] + b"\0" * 4 + fixed[64:]
        if hashlib.sha256(masked + struct.pack("<I", crc) + subfields + text).hexdigest() != row[4]:
            faults.append("%s: header, subfields, index CRC or text differ" % what)
        recipient = next((data for field_id, data in parsed if field_id == 3), b"")
        if crc != jam_crc(recipient):
            faults.append("%s: index CRC %08x does not fit the recipient" % (what, crc))
        used_headers += 76 + subfield_length
        used_text += text_length
        found.append(number)
        msgid = next((data.decode("latin-1") for field_id, data in parsed if field_id == 4), "")
        reply = next((data.decode("latin-1") for field_id, data in parsed if field_id == 5), "")
        links[number] = (what, msgid, reply, reply_to, first_reply, next_reply)
    missing = sorted(set(rows) - set(found))
    if missing:
        faults.append("missing messages %s" % short_list(missing))
    if expected.packed:
        if used_headers != len(jhr) or used_text != len(jdt):
            faults.append("space no message uses: %d bytes of .jhr, %d of .jdt" % (
                len(jhr) - used_headers, len(jdt) - used_text))
        check_jam_links(links, expected, faults)


def check_jam_links(links, expected, faults):
    """Reply-to names the message whose MSGID the REPLY subfield names (0 when none of the
    packed area has it); the first-reply link and the next-reply links from it visit the
    surviving replies of the message in their order in the source, and end there."""
    by_msgid = {msgid: number for number, (_, msgid, _, _, _, _) in links.items() if msgid}
    for number, (what, _, reply, reply_to, first_reply, _) in sorted(links.items()):
        named = by_msgid.get(reply, 0) if reply else 0
        if reply_to != named:
            faults.append("%s: replies to %d, but its REPLY subfield names %s" % (
                what, reply_to, "message %d" % named if named else "no message of the area"))
        want = [n for n in expected.replies.get(number, []) if n]
        chain, step = [], first_reply
        while step and len(chain) <= len(links):
            chain.append(step)
            step = links[step][5] if step in links else 0
        if chain != want:
            faults.append("%s: its thread runs %s, expected %s" % (what, short_list(chain), short_list(want)))


MSG_NAME = re.compile(r"^([0-9]+)\.msg$", re.IGNORECASE)


def check_folder(path, expected, faults):
    if not os.path.isdir(path):
        faults.append("the folder is missing")
        return
    found = {}
    for name in sorted(os.listdir(path)):
        match = MSG_NAME.match(name)
        if match:
            number = int(match.group(1))
            if number in found:
                faults.append("%s and %s name the same message" % (found[number], name))
            found[number] = name
            if expected.packed and name.rsplit(".", 1)[1] != expected.spelling:
                faults.append("%s: a packed message file not named .%s like the area's" % (name, expected.spelling))
        elif name != expected.lastread_name:
            faults.append("unexpected file %s" % name)
    numbers = {n for n, _ in expected.messages}
    if expected.store:
        if 1 in found:
            store = read_file(os.path.join(path, found[1])) or b""
            mark = struct.unpack_from("<H", store, 184)[0] if len(store) >= 190 else None
            if expected.high_water is not None and mark != expected.high_water & 0xFFFF:
                faults.append("1.msg holds the high-water mark %s, expected %d" % (mark, expected.high_water))
        numbers.add(1)
    extra = sorted(set(found) - numbers)
    missing = sorted(numbers - set(found) - ({1} if expected.store else set()))
    if extra:
        faults.append("unexpected messages %s" % short_list(extra))
    if missing:
        faults.append("missing messages %s" % short_list(missing))
    packed_links = []
    for new_number, row in expected.messages:
        if new_number in found:
            what = "message %d (was %d)" % (new_number, row[0])
            data = read_file(os.path.join(path, found[new_number]))
            if data is None or len(data) < 190 or folder_digest(data) != row[4]:
                faults.append("%s: bytes differ" % what)
                continue
            text = data[190:]
            reply_to, next_reply = struct.unpack_from("<H", data, 184)[0], struct.unpack_from("<H", data, 188)[0]
            packed_links.append((new_number, what, kludge(text, b"MSGID"), kludge(text, b"REPLY"), reply_to,
                                 [next_reply]))
    if expected.packed:
        check_links(packed_links, expected, faults, folder=True)


def folder_digest(data):
    """The digest of a message file as the manifest gives it: its reply-to (184) and
    next-reply (188) words left out, since a pack renumbers them."""
    return hashlib.sha256(data[:184] + b"\0\0" + data[186:188] + b"\0\0" + data[190:]).hexdigest()


def short_list(numbers):
    text = ", ".join(str(n) for n in numbers[:8])
    return text + (" ... (%d)" % len(numbers) if len(numbers) > 8 else "")


def check_lastread(path, width, expected, faults):
    """Pointers of `width` bytes; for 16 (JAM) the four numbers of each user's record."""
    data = read_file(path)
    if expected.lastread is None:
        if data is not None:
            faults.append("a lastread file appeared")
        return
    if data is None:
        faults.append("the lastread file is missing")
        return
    if not os.stat(path).st_mode & 0o200:
        faults.append("the lastread file is left read-only")
    if width == 16:
        got = [list(struct.unpack_from("<4I", data, i)) for i in range(0, len(data) - width + 1, width)]
        want = [[v & MASK32 for v in record] for record in expected.lastread]
    else:
        got = [int.from_bytes(data[i:i + width], "little") for i in range(0, len(data) - width + 1, width)]
        want = [v & ((1 << (8 * width)) - 1) for v in expected.lastread]
    if len(data) % width or got != want:
        faults.append("lastread pointers %s, expected %s" % (short_list(got), short_list(want)))


def check_unchanged(directory, area, faults):
    for name, digest in area["files"].items():
        data = read_file(os.path.join(directory, name))
        if data is None or hashlib.sha256(data).hexdigest() != digest:
            faults.append("%s changed" % name)
    if area["kind"] in ("msg", "echo"):
        folder = os.path.join(directory, area["path"])
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if area["path"] + name not in area["files"]:
                faults.append("unexpected file %s" % name)


def check_leftovers(directory, areas, faults):
    """Nothing of a temporary base or lastread file may be left."""
    folders = sorted({os.path.dirname(a["path"].rstrip("/")) for a in areas})
    for folder in folders:
        for name in ("tempbase", "tempbase.sqd", "tempbase.sqi", "tempbase.sql", "tempbase.jhr", "tempbase.jdt",
                     "tempbase.jdx", "tempbase.jlr"):
            if os.path.lexists(os.path.join(directory, folder, name)):
                faults.append("%s/%s is left over" % (folder, name))
    for area in areas:
        if area["kind"] in ("msg", "echo") and os.path.lexists(os.path.join(directory, area["path"], "lastread.tmp")):
            faults.append("%slastread.tmp is left over" % area["path"])


# ---------------------------------------------------------------- the run

def main(argv):
    parser = argparse.ArgumentParser(description="Check a packed sample mail directory.")
    parser.add_argument("manifest")
    parser.add_argument("directory")
    parser.add_argument("--list", default="zavik.ctl", choices=["zavik.ctl", "squish.cfg", "fidoconfig"],
                        help="the area list the run used (squish.cfg for -sqcfg, fidoconfig for "
                             "-fidoconfig husky/config)")
    parser.add_argument("--usehw", action="store_true", help="the run used -usehw")
    parser.add_argument("--today", help="the run's date, YYYY-MM-DD (default: the manifest's)")
    options = parser.parse_args(argv)
    with open(options.manifest) as f:
        manifest = json.load(f)
    today = datetime.date.fromisoformat(options.today or manifest["today"])
    areas = {area["path"]: area for area in manifest["areas"]}

    expected = {}
    absent = []
    for entry in manifest["lists"][options.list]:
        if entry["path"] not in areas:
            absent.append(entry["path"])
            continue
        state = expected.setdefault(entry["path"], Expected(areas[entry["path"]]))
        state.pack(entry["days"], today, options.usehw, entry.get("max"), entry.get("keep_unread", False))

    print("Checking %s against %s (%s%s, today %s)" % (
        options.directory, options.manifest, options.list, ", -usehw" if options.usehw else "", today))
    failed = 0
    for path, area in areas.items():
        faults = []
        full = os.path.join(options.directory, path)
        state = expected.get(path)
        if state is None:
            check_unchanged(options.directory, area, faults)
            summary = "not listed, unchanged"
        else:
            check_area(full, area, state, faults)
        if state is not None:
            summary = "%d of %d messages kept, cutoff %s" % (
                len(state.messages), len(area["messages"]),
                ", ".join("%d.%d.%d" % (c[2], c[1], c[0]) if c else "none" for c in state.cutoffs))
        report(path, summary, faults)
        failed += bool(faults)
    for path in absent:
        faults = []
        if os.path.lexists(os.path.join(options.directory, path)) or \
                any(os.path.lexists(os.path.join(options.directory, path + ext))
                    for ext in (".sqd", ".sqi", ".jhr", ".jdt", ".jdx")):
            faults.append("a base that did not exist was created")
        report(path, "does not exist, passed over", faults)
        failed += bool(faults)
    faults = []
    check_leftovers(options.directory, manifest["areas"], faults)
    if options.list == "fidoconfig" and os.path.lexists(os.path.join(options.directory, "husky", "husky.lck")):
        faults.append("husky/husky.lck, the husky lock file, is left over")
    if faults:
        report("(directories)", "", faults)
        failed += 1
    if failed:
        print("FAILED: %d of %d areas" % (failed, len(areas) + len(absent)))
        return 1
    print("OK: %d areas" % (len(areas) + len(absent)))
    return 0


def report(path, summary, faults):
    if not faults:
        print("  ok    %-18s %s" % (path, summary))
        return
    print("  FAIL  %-18s %s" % (path, summary))
    for fault in faults[:10]:
        print("          " + fault)
    if len(faults) > 10:
        print("          ... %d more" % (len(faults) - 10))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
