"""The JAM bases of the sample: header, text and index files with deleted headers and free
space among the messages, the thread links, and the lastread records, laid out byte for
byte, with the manifest's rows and digests."""

import calendar
import datetime
import hashlib
import struct

from .common import ZONE, dos_date, dos_time, file_digest, stamp_text
from .plans import make_pointers
from .text import EDITORS, NAMES, ORIGINS, SUBJECTS


JAM_EXTENSIONS = (".jhr", ".jdt", ".jdx", ".jlr")
JAM_DELETED = 0x80000000
JAM_READ = 0x00000008


def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ (0xEDB88320 if c & 1 else 0)
        table.append(c)
    return table


CRC_TABLE = _crc_table()


def jam_crc(data):
    """JAM's CRC-32 of bytes lowered in A-Z: reflected 0xEDB88320, start 0xFFFFFFFF, no
    final complement."""
    crc = 0xFFFFFFFF
    for c in bytes(data).lower():  # bytes lower A-Z only
        crc = CRC_TABLE[(crc ^ c) & 0xFF] ^ (crc >> 8)
    return crc


def jam_seconds(t):
    """A JAM date: the local time counted as if it were UTC."""
    return calendar.timegm(t.timetuple())


def jam_subfield(field_id, data):
    return struct.pack("<HHI", field_id, 0, len(data)) + data


def jam_fixed(subfield_length, number, text_offset, text_length, fields):
    """The 76-byte fixed part of a message header; `fields` gives the rest."""
    return struct.pack("<4sHH17I", b"JAM\0", 1, 0, subfield_length, fields.get("times_read", 0),
                       fields.get("msgid_crc", 0xFFFFFFFF), fields.get("reply_crc", 0xFFFFFFFF),
                       fields.get("reply_to", 0), fields.get("first_reply", 0), fields.get("next_reply", 0),
                       fields.get("written", 0), 0, fields.get("processed", 0), number,
                       fields.get("attributes", 0), 0, text_offset, text_length, 0xFFFFFFFF, 0)


def jam_digest(fixed, crc, subfields, text):
    """The manifest's digest of a JAM message: its fixed header but for the reply links
    (24-35), the message number (48) and the text offset (60), which a packed base sets,
    then the CRC of its index record, its subfields and its text."""
    masked = fixed[:24] + b"\0" * 12 + fixed[36:48] + b"\0" * 4 + fixed[52:60] + b"\0" * 4 + fixed[64:]
    return hashlib.sha256(masked + struct.pack("<I", crc) + subfields + text).hexdigest()


def jam_subfields(p, kludges):
    """The subfields, each as stored, of an echomail message: the kludges, names, subject, address, and the
    SEEN-BY and PATH lines of one of the echo's routes."""
    fields = [jam_subfield(0, ("%d:%d/%d" % (ZONE, *p.origin)).encode("ascii"))]
    for line in kludges.kludge_lines(p, "jam"):
        name, _, value = line.partition(b": ")
        ids = {b"MSGID": 4, b"REPLY": 5, b"PID": 7}
        fields.append(jam_subfield(ids[name], value) if name in ids else jam_subfield(2000, line))
    fields += [jam_subfield(2, p.sender.encode("ascii")), jam_subfield(3, p.receiver.encode("ascii")),
               jam_subfield(6, p.subject.encode("ascii"))]
    route = kludges.routes[int(kludges.rng.random() * len(kludges.routes))]
    for line in route.split(b"\r"):
        if line.startswith(b"SEEN-BY: "):
            fields.append(jam_subfield(2001, line[9:]))
        elif line.startswith(b"\x01PATH: "):
            fields.append(jam_subfield(2002, line[7:]))
    return fields


def jam_text(p, kludges, rng):
    """A JAM text: no kludges in it, lines ended by carriage return, the origin last."""
    greeting = "Hello %s!\r\r" % p.receiver.split()[0]
    return b"".join([greeting.encode("ascii"), kludges.corpus.body(rng, p.body_length),
                     ("\r--- %s\r * Origin: %s (%d:%d/%d)\r" % (
                         rng.choice(EDITORS), rng.choice(ORIGINS), ZONE, *p.origin)).encode("ascii")])


def write_jam(path, plans, kludges, rng, corpus, base_number):
    """Writes P.jhr, P.jdt and P.jdx: an index record for every number from the base
    message number to the highest, the numbers without a message either empty records or
    deleted headers (their texts left as free space); some headers were appended anew, their
    old copies left behind, deleted. The threads' links: reply to, first reply, and each
    reply's next reply to the same message. Gives the manifest rows, the highest number
    and the files' digests."""
    jhr, jdt, jdx = bytearray(1024), bytearray(), bytearray()
    by_number = {p.number: p for p in plans}
    next_reply = {}
    for p in plans:
        for earlier, later in zip(p.replies, p.replies[1:]):
            next_reply[earlier] = later
    high = plans[-1].number if plans else 0
    rows, active = [], 0
    for number in range(base_number, high + 1):
        p = by_number.get(number)
        if p is None:
            if rng.random() < 0.5:
                jdx += struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF)
                continue
            # A message deleted by a reader: its header stays, marked, with its text.
            text = corpus.body(rng, rng.randint(50, 900))
            subfields = jam_subfield(2, rng.choice(NAMES).encode("ascii")) + \
                jam_subfield(3, b"All") + jam_subfield(6, rng.choice(SUBJECTS).encode("ascii"))
            offset = len(jhr)
            jhr += jam_fixed(len(subfields), number, len(jdt), len(text), {"attributes": JAM_DELETED}) + subfields
            jdt += text
            jdx += struct.pack("<II", jam_crc(b"all"), offset)
            continue
        pieces = jam_subfields(p, kludges)
        subfields = b"".join(pieces)
        text = jam_text(p, kludges, rng)
        if rng.random() < 0.1:
            written, processed = p.arrived, None     # the tosser wrote no date processed
        else:
            written, processed = p.written, p.arrived
        fields = {"times_read": rng.choice([0, 0, 1, 3]), "msgid_crc": jam_crc(p.msgid.encode("ascii")),
                  "reply_crc": jam_crc(p.reply_msgid.encode("ascii")) if p.reply_msgid else 0xFFFFFFFF,
                  "reply_to": p.reply_to, "first_reply": p.replies[0] if p.replies else 0,
                  "next_reply": next_reply.get(number, 0), "written": jam_seconds(written),
                  "processed": jam_seconds(processed) if processed else 0,
                  "attributes": rng.choice([0, 0, 0x00000001, 0x00000020])}
        if rng.random() < 0.03:
            jdt += corpus.body(rng, rng.randint(10, 400))    # free text space
        text_offset = len(jdt)
        jdt += text
        fixed = jam_fixed(len(subfields), number, text_offset, len(text), fields)
        if rng.random() < 0.05:
            # The header before it grew by its last subfield: left behind, deleted.
            old = b"".join(pieces[:-1])
            old_fields = dict(fields, attributes=fields["attributes"] | JAM_DELETED)
            jhr += jam_fixed(len(old), number, text_offset, len(text), old_fields) + old
        offset = len(jhr)
        jhr += fixed + subfields
        crc = jam_crc(p.receiver.encode("ascii"))
        jdx += struct.pack("<II", crc, offset)
        active += 1
        arrival = processed or written
        date_word, time_word = dos_date(arrival), dos_time(arrival)
        rows.append([number, date_word, time_word, stamp_text(date_word, time_word),
                     jam_digest(fixed, crc, subfields, text), p.msgid, p.reply_msgid or "",
                     1 if fields["attributes"] & JAM_READ else 0])
    created = jam_seconds(datetime.datetime(2019, 3, 4, 5, 6, 8))
    struct.pack_into("<4sIIIII", jhr, 0, b"JAM\0", created, rng.randrange(0, 5000), active, 0xFFFFFFFF,
                     base_number)
    files = {}
    for extension, data in zip(JAM_EXTENSIONS, (jhr, jdt, jdx)):
        with open(path + extension, "wb") as f:
            f.write(data)
        files[extension] = file_digest(bytes(data))
    return rows, high, files


def jam_lastread(rng, numbers, high, dropped, users):
    """One 16-byte record a user: CRC of the name, user id, last read and highest read
    numbers; a removed user's record (CRC and id 0xFFFFFFFF) among them."""
    last = make_pointers(rng, numbers, high, dropped, users, 0xFFFFFFFF)
    highest = make_pointers(rng, numbers, high, dropped, users, 0xFFFFFFFF)
    records = [[jam_crc(NAMES[i % len(NAMES)].encode("ascii")), 100 + i, last[i], max(last[i], highest[i])]
               for i in range(users)]
    if users:
        records.insert(users // 2, [0xFFFFFFFF, 0xFFFFFFFF, last[0], highest[-1]])
    return records
