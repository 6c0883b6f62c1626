"""The classes of damage. Each is a function of the base (see Base in damage_bases.py), its
damaged copy and a seeded random source; it damages the copy as the class says. The named
classes are the ones a repair must handle; the random ones flip bytes, zero blocks, cut
files and swap or lose index files as a failing disk or program would."""

import struct

from damage.bases import u32


# ---------------------------------------------------------------- helpers

def pick(rng, items):
    return items[rng.randrange(len(items))]


def message_frames(base):
    return [f for f in base.frames if f[1] == 0]


def random_bytes(rng, length):
    return bytes(rng.randrange(256) for _ in range(length))


def flips(rng, damaged, key, start, end, count):
    end = min(end, damaged.size(key))
    for _ in range(count):
        if end > start:
            damaged.flip(key, rng.randrange(start, end), rng.randrange(8))


def zero_block(rng, damaged, key, size):
    if damaged.size(key) > 0:
        at = rng.randrange(0, damaged.size(key)) // size * size
        damaged.zero(key, at, size)


# ---------------------------------------------------------------- Squish

def sq_index_missing(base, d, rng):
    d.remove("sqi")


def sq_index_short(base, d, rng):
    d.cut("sqi", rng.randrange(0, d.size("sqi") + 1))


def sq_index_stale(base, d, rng):
    """The index of an earlier state: the newest records not yet there, and records of
    messages since deleted (their frames now free) still in it."""
    records = [bytes(d.data["sqi"][i:i + 12]) for i in range(0, d.size("sqi") - 11, 12)]
    records = records[:max(0, len(records) - rng.randrange(1, 4))]
    for offset, kind, _, message_length, _ in base.frames:
        if kind == 1 and message_length >= 238 and u32(base.files["sqd"], offset + 28) & 0x00020000:
            own_id = u32(base.files["sqd"], offset + 28 + 214)
            records.append(struct.pack("<III", offset, own_id, 0))
    records.sort(key=lambda record: u32(record, 4))
    d.replace("sqi", b"".join(records))


def sq_index_foreign(base, d, rng):
    d.replace("sqi", base.other_index)


def sq_index_garbage(base, d, rng):
    d.replace("sqi", random_bytes(rng, d.size("sqi")))


def sq_header_counts(base, d, rng):
    d.put32("sqd", 4, rng.randrange(1 << 16))
    d.put32("sqd", 8, rng.randrange(1 << 16))


def sq_header_ids(base, d, rng):
    d.put32("sqd", 16, rng.randrange(1 << 32))
    d.put32("sqd", 20, rng.randrange(1, 3))


def sq_header_frames(base, d, rng):
    frames = message_frames(base)
    d.put32("sqd", 104, pick(rng, frames)[0] if frames else 0)
    d.put32("sqd", 108, rng.randrange(1 << 32))


def sq_header_end(base, d, rng):
    d.put32("sqd", 120, rng.randrange(1 << 32))


def sq_link_outside(base, d, rng):
    frames = message_frames(base)
    if frames:
        d.put32("sqd", pick(rng, frames)[0] + 4, d.size("sqd") + rng.randrange(1, 1 << 20))


def sq_link_middle(base, d, rng):
    frames = message_frames(base)
    if len(frames) > 1:
        target = pick(rng, frames)
        d.put32("sqd", pick(rng, frames)[0] + 4, target[0] + 28 + rng.randrange(1, 200))


def sq_chain_loop(base, d, rng):
    frames = message_frames(base)
    if len(frames) > 2:
        at = rng.randrange(1, len(frames))
        d.put32("sqd", frames[at][0] + 4, frames[rng.randrange(at)][0])


def sq_chain_skip(base, d, rng):
    frames = message_frames(base)
    if len(frames) > 3:
        at = rng.randrange(len(frames) - 3)
        d.put32("sqd", frames[at][0] + 4, frames[at + rng.randrange(2, 4)][0])


def sq_free_chain(base, d, rng):
    """A free frame's next link (the header's first free frame when there is none) outside
    the file, into a frame's middle, or back to itself."""
    free = [f[0] for f in base.frames if f[1] == 1]
    link = pick(rng, free) + 4 if free else 112
    d.put32("sqd", link, pick(rng, [d.size("sqd") + 64, pick(rng, base.frames)[0] + 40, link - 4]))


def sq_cut_boundary(base, d, rng):
    d.cut("sqd", pick(rng, base.frames)[0])


def sq_cut_frame_header(base, d, rng):
    d.cut("sqd", pick(rng, base.frames)[0] + rng.randrange(1, 28))


def sq_cut_message(base, d, rng):
    offset, _, _, message_length, _ = pick(rng, base.frames)
    d.cut("sqd", offset + 28 + rng.randrange(max(1, message_length)))


def sq_frame_over(base, d, rng):
    frames = message_frames(base)
    if frames:
        offset = pick(rng, frames)[0]
        d.put32("sqd", offset + 12, u32(d.data["sqd"], offset + 12) + rng.randrange(1, 4000))


def sq_unreached(base, d, rng):
    d.remove("sqi")
    frames = message_frames(base)
    if frames:
        d.put32("sqd", pick(rng, frames)[0] + 4, 0)
        d.put32("sqd", 108, 0)


def sq_random_flips(base, d, rng):
    flips(rng, d, "sqd", 0, 256, rng.randrange(1, 4))
    for _ in range(rng.randrange(1, 4)):
        offset = pick(rng, base.frames)[0]
        flips(rng, d, "sqd", offset, offset + 28, 1)
    if "sqi" in d.data:
        flips(rng, d, "sqi", 0, d.size("sqi"), rng.randrange(1, 6))


def sq_zero_512(base, d, rng):
    zero_block(rng, d, pick(rng, ["sqd", "sqd", "sqi"]) if "sqi" in d.data else "sqd", 512)


def sq_zero_4k(base, d, rng):
    zero_block(rng, d, "sqd", 4096)


def sq_index_swapped_or_lost(base, d, rng):
    if rng.randrange(2):
        d.remove("sqi")
    else:
        d.replace("sqi", base.other_index)


# ---------------------------------------------------------------- JAM

def jam_index_missing(base, d, rng):
    d.remove("jdx")


def jam_index_short(base, d, rng):
    d.cut("jdx", rng.randrange(0, d.size("jdx") + 1))


def jam_index_garbage(base, d, rng):
    d.replace("jdx", random_bytes(rng, d.size("jdx")))


def jam_wrong_crcs(base, d, rng):
    """A writer with a 64-bit fault: wrong recipient CRCs in the records it added last."""
    records = d.size("jdx") // 8
    for i in range(max(0, records - rng.randrange(1, 20)), records):
        if u32(d.data["jdx"], i * 8) != 0xFFFFFFFF:
            d.put32("jdx", i * 8, u32(d.data["jdx"], i * 8) ^ 0xFFFF0000)


def jam_header_bits(base, d, rng):
    """The same writer clears bits of the base header."""
    for at in (12, 20):
        d.put32("jhr", at, u32(d.data["jhr"], at) & rng.randrange(1 << 32))


def jam_subfields_past(base, d, rng):
    if base.headers:
        offset, sub_length = pick(rng, base.headers)
        if sub_length >= 8:
            d.put32("jhr", offset + 76 + 4, sub_length + rng.randrange(1, 1000))


def jam_text_outside(base, d, rng):
    if base.headers:
        d.put32("jhr", pick(rng, base.headers)[0] + 60, d.size("jdt") + rng.randrange(1, 1 << 20))


def jam_cut_headers(base, d, rng):
    if base.headers:
        offset, sub_length = pick(rng, base.headers)
        d.cut("jhr", offset + pick(rng, [0, rng.randrange(1, 76), 76 + rng.randrange(max(1, sub_length))]))


def jam_cut_texts(base, d, rng):
    d.cut("jdt", rng.randrange(0, d.size("jdt") + 1))


def jam_broken_post(base, d, rng):
    """A gateway that reads the index with the wrong record size posts a broken header."""
    header = bytearray(b"JAM\0\1\0\0\0") + random_bytes(rng, 68)
    offset = d.size("jhr")
    d.data["jhr"] += header
    d.changed["jhr"] += b"\1" * len(header)
    d.data["jdx"] += struct.pack("<II", rng.randrange(1 << 32), offset)
    d.changed["jdx"] += b"\1" * 8


def jam_random_flips(base, d, rng):
    flips(rng, d, "jhr", 0, 1024, rng.randrange(1, 3))
    for _ in range(rng.randrange(1, 4)):
        if base.headers:
            offset, _ = pick(rng, base.headers)
            flips(rng, d, "jhr", offset, offset + 76, 1)
    if "jdx" in d.data:
        flips(rng, d, "jdx", 0, d.size("jdx"), rng.randrange(1, 6))


def jam_zero_512(base, d, rng):
    zero_block(rng, d, "jhr", 512)


def jam_zero_4k(base, d, rng):
    zero_block(rng, d, pick(rng, ["jhr", "jdt"]), 4096)


def jam_index_lost(base, d, rng):
    d.remove("jdx")
    if rng.randrange(2):
        zero_block(rng, d, "jhr", 512)


# ---------------------------------------------------------------- folder areas

def message_names(d):
    from damage.bases import message_number
    return sorted(name for name in d.data if message_number(name) is not None)


def msg_short(base, d, rng):
    name = pick(rng, message_names(d))
    d.cut(name, rng.randrange(0, 190))


def msg_double_same(base, d, rng):
    name = pick(rng, message_names(d))
    d.copy(name, name[:-3] + "MSG")


def msg_double_other(base, d, rng):
    """A second program wrote another message under a number that was taken."""
    name = pick(rng, message_names(d))
    other = name[:-3] + "MSG"
    d.copy(name, other)
    d.put(other, 190, b"\x01PID: another program\r"[:max(0, d.size(other) - 190)])


def msg_lastread_odd(base, d, rng):
    if "lastread" in d.data:
        d.data["lastread"] += b"\x07"
        d.changed["lastread"] += b"\1"


def msg_random_cuts(base, d, rng):
    for name in rng.sample(message_names(d), min(3, len(message_names(d)))):
        d.cut(name, rng.randrange(0, d.size(name) + 1))


CLASSES = {
    "squish": [
        ("index missing", sq_index_missing),
        ("index cut short", sq_index_short),
        ("index stale", sq_index_stale),
        ("index of another base", sq_index_foreign),
        ("index garbage", sq_index_garbage),
        ("header counts wrong", sq_header_counts),
        ("header ids wrong", sq_header_ids),
        ("header first/last frame wrong", sq_header_frames),
        ("header end of data wrong", sq_header_end),
        ("link outside the file", sq_link_outside),
        ("link into a frame's middle", sq_link_middle),
        ("chain in a loop", sq_chain_loop),
        ("chain skipping frames", sq_chain_skip),
        ("free chain broken", sq_free_chain),
        ("data cut at a frame", sq_cut_boundary),
        ("data cut in a frame header", sq_cut_frame_header),
        ("data cut in a message", sq_cut_message),
        ("frame length over the next", sq_frame_over),
        ("frames no chain reaches", sq_unreached),
        ("random: bytes flipped", sq_random_flips),
        ("random: 512-byte block zeroed", sq_zero_512),
        ("random: 4 KiB block zeroed", sq_zero_4k),
        ("random: index swapped or lost", sq_index_swapped_or_lost),
    ],
    "jam": [
        ("index missing", jam_index_missing),
        ("index cut short", jam_index_short),
        ("index garbage", jam_index_garbage),
        ("recipient CRCs wrong", jam_wrong_crcs),
        ("base header bits cleared", jam_header_bits),
        ("subfields past their length", jam_subfields_past),
        ("text outside the text file", jam_text_outside),
        ("header file cut", jam_cut_headers),
        ("text file cut", jam_cut_texts),
        ("broken header posted", jam_broken_post),
        ("random: bytes flipped", jam_random_flips),
        ("random: 512-byte block zeroed", jam_zero_512),
        ("random: 4 KiB block zeroed", jam_zero_4k),
        ("random: index lost", jam_index_lost),
    ],
    "msg": [
        ("file shorter than a header", msg_short),
        ("two files of one number, same bytes", msg_double_same),
        ("two files of one number, two messages", msg_double_other),
        ("lastread of odd length", msg_lastread_odd),
        ("random: files cut", msg_random_cuts),
    ],
}
