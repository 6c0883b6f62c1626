#!/usr/bin/env python3
"""Writes a sample mail directory for Zavik.

Squish bases, JAM bases and folder areas with realistic messages in threads, their lastread files,
the area lists "zavik.ctl" and "squish.cfg", a husky configuration ("husky/config" with an
include file and templates), and a JSON manifest of everything written, so
that a packed copy can be checked against it (tools/check_sample.py). A reply's REPLY
kludge names the MSGID of the message it answers, and the reply links of the headers agree:
the reply names that message's number and that message lists its replies (in a folder,
the first of them). Some replies answer a message that was deleted (a gap), some one from
elsewhere (no link). Every byte is laid out
here from the on-disk format description; Zavik's own library is not used, which makes a
run over the sample a check of Zavik's reader as well. Same command, same bytes.

    make_sample.py --out DIR [--seed N] [--size N] [--today YYYY-MM-DD] ...
"""

import argparse
import bisect
import calendar
import datetime
import hashlib
import json
import os
import random
import struct
import sys

FRAME_ID = 0xAFAE4453
SQUISH_HEADER_SIZE = 238
FOLDER_HEADER_SIZE = 190

# Message attributes.
PRIVATE, RECEIVED, SENT, LOCAL = 0x0001, 0x0004, 0x0008, 0x0100
SCANNED, ID_VALID = 0x00010000, 0x00020000

OUR_NET, OUR_NODE = 5020, 1234
ZONE = 2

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
SQUISH_EXTENSIONS = (".sqd", ".sqi", ".sql")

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

# The husky configuration of the sample, "husky/config" with its include file "husky/areas",
# and what it packs: path, purge days (None: no age limit) and count limit (None: none).
# Areas it does not list (badmail, moved) must stay as they were.
HUSKY_CONFIG = """# Husky configuration of the sample system. Zavik reads the areas, the first Address and
# the lock file; everything else here belongs to the tosser and is passed over.
Sysop     Sample Sysop
Address   2:5020/1234@fidonet
Address   2:5020/1234.1@fidonet
Inbound   inbound
# The tosser and Zavik take turns by an fcntl lock on this file, which a crash frees.
LockFile  [configdir]husky.lck
AdvisoryLock 2
set BASES=squish

# Echo, bad and dupe areas take this template: Squish bases kept 60 days.
EchoAreaDefaults -b Squish -p 60 -dupeCheck move
# The local echoes keep their newest 50 messages, whatever their age.
AreaGroup local LOCAL.*
AreaGroupDefaults local -p 0 -$m 50

include [configdir]areas
"""
HUSKY_AREAS = """# The message areas. Without -b the type is found on the disk.
NetmailArea NETMAIL      msg/netmail -p 90 -keepUnread   # unread netmail stays, whatever its age
LocalArea   LOCAL        msg/local -$m 30
EchoArea    RU.SYSOP     [BASES]/ru.sysop 2:5020/1 2:5020/2 -def
EchoArea    FIDO.CHAT    [BASES]/fido.chat -p 30 -$m 10 -d "Chat, both limits"
EchoArea    LOCAL.TALK   [BASES]/local.talk
EchoArea    NET.DEV      [BASES]/net.dev -p 0264    # octal: 180 days
DupeArea    DUPES        [BASES]/dupes -p 14
BadArea     BAD_MAIL     [BASES]/badmail -noPack
EchoArea    EMPTY.AREA   [BASES]/empty
EchoArea    DOS.BASE     [BASES]/dos.base -p 45
EchoArea    MOVED.BASE   [BASES]/moved.base
EchoArea    MOVED.AGAIN  ./[BASES]/moved.base -p 1   # the same base again: packed once
EchoArea    SU.GENERAL   msg/su.general -b Msg -p 45 -$m 10
EchoArea    RU.LINUX     jam/ru.linux -b Jam -p 365
EchoArea    FIDO.TALK    jam/fido.talk -b JAM -$m 40
EchoArea    GONE.AREA    [BASES]/gone
EchoArea    PASS.AREA    Passthrough
if [module] != zavik
  EchoArea  MOVED        msg/moved -b Msg -p 1
endif
"""
HUSKY_PACKED = [("msg/netmail/", 90, None), ("msg/local/", None, 30), ("squish/ru.sysop", 60, None),
                ("squish/fido.chat", 30, 10), ("squish/local.talk", None, 50), ("squish/net.dev", 180, None),
                ("squish/dupes", 14, None), ("squish/empty", 60, None), ("squish/dos.base", 45, None),
                ("squish/moved.base", 60, None), ("msg/su.general/", 45, 10), ("jam/ru.linux", 365, None),
                ("jam/fido.talk", 60, 40), ("squish/gone", 60, None)]
# The areas of the husky configuration with -keepUnread.
HUSKY_KEEP_UNREAD = {"msg/netmail/"}

# Styles of area whose messages are echomail (origin, SEEN-BY, PATH); "echo" is the echo
# folder with its high-water mark in 1.msg.
ECHO_STYLES = ("squish", "echo", "echo-folder")

# JAM bases in "jam/": base name, tag, messages at --size 1, purge days in zavik.ctl (None:
# not listed there), its type word there, and the base message number of its first index
# record. The husky configuration names the first two. squish.cfg has no JAM areas.
JAM_AREAS = [
    ("ru.linux", "RU.LINUX", 300, 365, "Jam", 1),
    ("fido.talk", "FIDO.TALK", 220, 30, "JAM", 117),
    ("old.news", "OLD.NEWS", 60, None, None, 5),
]
JAM_EXTENSIONS = (".jhr", ".jdt", ".jdx", ".jlr")
JAM_DELETED = 0x80000000
JAM_READ = 0x00000008

# A base named in both area lists that does not exist: it is passed over.
MISSING_BASE = ("gone", "GONE.AREA", 30)

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

WORDS = """the a to of and in is it that for you was on with as have be at not this but
by from they we say her she or an will my one all would there their what so up out if
about who get which go me when make can like time no just him know take people into year
your good some could them see other than then now look only come its over think also back
after use two how our work first well way even new want because any these give day most us
node point net zone echo mail netmail tosser modem line call poll session nodelist
segment hub host region coordinator sysop moderator rules topic message area base packet
bundle outbound inbound route crash hold file request freq link uplink downlink areafix
filefix password config setup dial phone number baud carrier connect hangup error retry
disk drive folder backup archive upgrade version release beta patch bug fix crash log
weekend night morning evening tomorrow yesterday week month question answer thanks please
really probably maybe never always sometimes often again still already quite very much
""".split()

RUSSIAN = ["Привет всем!", "Спасибо за ответ.", "С уважением,", "Кто знает, как настроить",
           "Всего хорошего!", "Добрый день, коллеги.", "Не работает модем после обновления",
           "Подскажите, пожалуйста, где взять свежий нодлист."]

NAMES = ["Ivan Petrov", "Sergey Kuznetsov", "Andrey Smirnov", "Dmitry Volkov", "John Smith",
         "Mike Brown", "Olga Ivanova", "Peter Novak", "Hans Keller", "Tomas Horak",
         "Alexey Sokolov", "Maria Lebedeva", "Nikolay Orlov", "Pavel Morozov", "Jan de Vries"]
SUBJECTS = ["New nodelist", "Modem settings", "Weekly statistics", "Uplink down again",
            "Areafix question", "Rules of the echo", "Who is online tonight", "Hello all",
            "Crash mail to 5030/1", "Point setup", "Archive of the echo", "Test, please ignore",
            "Config for beginners", "Bad packets from hub", "Holiday greetings",
            "File request problem", "Routing table", "Moderator's notice"]
ORIGINS = ["Night Owl BBS", "The Quiet Corner", "Polar Station", "Old Harbour",
           "Blue Lamp", "Tin Roof", "North Wind", "Line Noise Station"]
EDITORS = ["Rimba 2.03", "Vesk 1.12", "Orlen 4.1"]
TOSSERS = ["Tarn 1.4", "Kolt 0.97"]

DAY = datetime.timedelta(days=1)


# ---------------------------------------------------------------- dates

def dos_date(t):
    return ((t.year - 1980) << 9) | (t.month << 5) | t.day


def dos_time(t):
    return (t.hour << 11) | (t.minute << 5) | (t.second // 2)


def fido_date(t):
    """The date as text, "01 Jan 94  12:34:56"."""
    return "%02d %s %02d  %02d:%02d:%02d" % (t.day, MONTHS[t.month - 1], t.year % 100,
                                            t.hour, t.minute, t.second)


def stamp_text(date_word, time_word):
    return "%04d-%02d-%02d %02d:%02d:%02d" % (
        1980 + (date_word >> 9), (date_word >> 5) & 15, date_word & 31,
        time_word >> 11, (time_word >> 5) & 63, (time_word & 31) * 2)


def compute_cutoff(today, days):
    """The cutoff (year, month, day): today minus `days`, in months of 30 days; periods of
    a year or more take whole years of 365 days first. The day may exceed the month."""
    y, m, d = today.year, today.month, today.day
    y -= days // 365
    days %= 365
    if days < 30:
        d -= days
    else:
        d -= days % 30
        m -= days // 30
    if d <= 0:
        d += 30
        m -= 1
    while m <= 0:
        m += 12
        y -= 1
    return y, m, d


def first_surviving_time(today, days):
    """The earliest arrival time that survives the cutoff of `days`."""
    y, m, d = compute_cutoff(today, days)
    next_month = datetime.datetime(y + m // 12, m % 12 + 1, 1)
    if d > (next_month - datetime.datetime(y, m, 1)).days:
        return next_month
    return datetime.datetime(y, m, d, 0, 1)


def stamp_of(header, arrived, written, date_text):
    """The first valid date of the words at `arrived` and at `written`, else the 20-byte
    text date at `date_text`, else zero."""
    for offset in (arrived, written):
        date_word, time_word = struct.unpack_from("<HH", header, offset)
        if 1 <= (date_word >> 5) & 15 <= 12 and 1 <= date_word & 31 <= 31:
            return date_word, time_word
    text = bytes(header[date_text:date_text + 20]).split(b"\0")[0].decode("ascii", "replace")
    try:
        t = datetime.datetime.strptime(text, "%d %b %y  %H:%M:%S")
    except ValueError:
        return 0, 0
    return dos_date(t), dos_time(t)


def folder_arrival(header):
    """The arrival stamp of a folder message, as a reader finds it: the words at 180 when
    they are a valid date, else the date written at 176, else the text date at 144."""
    return stamp_of(header, 180, 176, 144)


def squish_arrival(header):
    """The arrival stamp a Squish message is judged by: the words at 168 when they are a
    valid date, else the date written at 164, else the text date at 218, else zero."""
    return stamp_of(header, 168, 164, 218)


# ---------------------------------------------------------------- text

class Corpus:
    """A few thousand lines of message text, cut into message bodies by slicing."""

    def __init__(self, rng):
        lines = []
        for _ in range(6000):
            roll = rng.random()
            if roll < 0.08:
                line = b""
            elif roll < 0.12:
                line = rng.choice(RUSSIAN).encode("cp866")
            else:
                words, length = [], 0
                limit = rng.randint(20, 76)
                while length < limit:
                    word = rng.choice(WORDS)
                    words.append(word)
                    length += len(word) + 1
                line = " ".join(words).capitalize().encode("ascii")
                if roll < 0.25:
                    initials = "".join(n[0] for n in rng.choice(NAMES).split())
                    line = b" " + initials.encode("ascii") + b"> " + line
            lines.append(line + b"\r")
        self.text = b"".join(lines)
        self.starts = []
        position = 0
        for line in lines:
            self.starts.append(position)
            position += len(line)

    def body(self, rng, length):
        """About `length` bytes of whole lines."""
        length = min(length, len(self.text) // 2)
        last_start = bisect.bisect_right(self.starts, len(self.text) - length - 1) - 1
        start = self.starts[int(rng.random() * (max(last_start, 0) + 1))]
        end_line = bisect.bisect_right(self.starts, start + length)
        end = self.starts[end_line] if end_line < len(self.starts) else len(self.text)
        return self.text[start:end]


def padded(text, size):
    data = text.encode("ascii")[:size - 1]
    return data + b"\0" * (size - len(data))


# The nodes that the sample's messages come from and pass through.
_node_rng = random.Random("nodes")
NODES = sorted({(_node_rng.choice([5020, 5030, 5090, 450, 463, 469, 4624]), _node_rng.randint(1, 9999))
                for _ in range(300)})


def random_node(rng):
    return NODES[int(rng.random() * len(NODES))]


# ---------------------------------------------------------------- message plans

class Plan:
    """What one message will be: its number, dates, people and shape."""
    __slots__ = ("number", "arrived", "written", "sender", "receiver", "subject", "origin",
                 "destination", "received", "local", "body_length", "reply", "msgid", "reply_msgid",
                 "reply_to", "replies")


def plan_arrivals(rng, count, today, boundary, old_fraction):
    """Arrival times over the two years before today, mostly ascending: a few arrived out
    of order, and three sit right at the cutoff (just before, in its first minute, at it)."""
    start = datetime.datetime(today.year, today.month, today.day) - 730 * DAY
    end = datetime.datetime(today.year, today.month, today.day)
    boundary = min(max(boundary, start + DAY), end)

    def between(low, high):
        seconds = max(int((high - low).total_seconds()), 2)
        return low + datetime.timedelta(seconds=rng.randrange(0, seconds, 2))

    edge = [boundary - datetime.timedelta(seconds=62), boundary - datetime.timedelta(seconds=2),
            boundary] if count >= 20 else []
    times = []
    for _ in range(count - len(edge)):
        if old_fraction is None:
            times.append(between(start, end))
        elif rng.random() < old_fraction:
            times.append(between(start, boundary))
        else:
            times.append(between(boundary, max(end, boundary + DAY)))
    times.extend(edge)
    times.sort()
    for _ in range(count // 60):
        index = rng.randrange(count)
        if times[index] not in edge:
            times[index] = between(start, end)
    return times


def plan_numbers(rng, count, first):
    """Ascending message numbers with gaps where messages were deleted."""
    numbers, number = [], first
    for _ in range(count):
        numbers.append(number)
        number += 1 + (rng.randint(1, 4) if rng.random() < 0.04 else 0)
    return numbers


def plan_messages(rng, count, first, today, boundary, options, style):
    arrivals = plan_arrivals(rng, count, today, boundary, options.old_fraction)
    numbers = plan_numbers(rng, count, first)
    long_one = rng.randrange(count) if count >= 100 else -1
    plans = []
    for index, (number, arrived) in enumerate(zip(numbers, arrivals)):
        p = Plan()
        p.number = number
        p.arrived = arrived
        p.written = arrived - datetime.timedelta(seconds=600 + 2 * int(rng.random() * 129300))
        p.sender = rng.choice(NAMES)
        p.receiver = "All" if style in ECHO_STYLES and rng.random() < 0.6 else rng.choice(NAMES)
        p.reply = rng.random() < 0.4
        p.subject = ("Re: " if p.reply else "") + rng.choice(SUBJECTS)
        p.local = rng.random() < 0.15 or style == "local"
        p.origin = (OUR_NET, OUR_NODE) if p.local else random_node(rng)
        p.destination = random_node(rng) if style == "netmail" else (OUR_NET, OUR_NODE)
        p.received = rng.random() < 0.3
        if index == long_one or rng.random() < options.big_share:
            p.body_length = rng.randint(16384, 60000)
        else:
            size = options.message_size
            p.body_length = size // 4 + int(rng.random() * (size * 3 // 2))
        plans.append(p)
    return plans


class Kludges:
    """Writes the kludge lines, tear line, origin, SEEN-BY and PATH of one area."""

    def __init__(self, rng, corpus):
        self.rng = rng
        self.corpus = corpus
        self.serial = rng.randrange(0x10000000, 0xF0000000)
        # An echo's SEEN-BY and PATH lines come from a few routes through its hub.
        self.routes = []
        for _ in range(6):
            seen = sorted({(OUR_NET, OUR_NODE)} | {random_node(rng) for _ in range(rng.randint(1, 30))})
            lines, line = [], "SEEN-BY:"
            for net, node in seen:
                if len(line) > 70:
                    lines.append(line)
                    line = "SEEN-BY:"
                line += " %d/%d" % (net, node)
            lines.append(line)
            path = "\x01PATH: %d/%d %d/%d\r" % (*random_node(rng), OUR_NET, OUR_NODE)
            self.routes.append(("\r".join(lines) + "\r" + path).encode("ascii"))

    def msgid(self, p):
        self.serial += 1 + int(self.rng.random() * 50)
        return "%d:%d/%d %08x" % (ZONE, p.origin[0], p.origin[1], self.serial & 0xFFFFFFFF)

    def kludge_lines(self, p, kind):
        rng = self.rng
        lines = []
        if kind == "netmail":
            lines.append("INTL %d:%d/%d %d:%d/%d" % (ZONE, p.destination[0], p.destination[1],
                                                     ZONE, p.origin[0], p.origin[1]))
            if rng.random() < 0.2:
                lines.append("FMPT %d" % rng.randint(1, 20))
        lines.append("MSGID: " + p.msgid)
        if p.reply_msgid:
            lines.append("REPLY: " + p.reply_msgid)
        lines.append("PID: " + rng.choice(EDITORS))
        if not p.local:
            lines.append("TID: " + rng.choice(TOSSERS))
        return [line.encode("ascii") for line in lines]

    def text(self, p, kind):
        rng = self.rng
        greeting = "Hello %s!\r\r" % p.receiver.split()[0]
        parts = [greeting.encode("ascii"), self.corpus.body(rng, p.body_length)]
        parts.append(("\r--- %s\r" % rng.choice(EDITORS)).encode("ascii"))
        if kind in ECHO_STYLES:
            parts.append((" * Origin: %s (%d:%d/%d)\r" % (
                rng.choice(ORIGINS), ZONE, p.origin[0], p.origin[1])).encode("ascii"))
            parts.append(self.routes[int(rng.random() * len(self.routes))])
        elif kind == "netmail" and not p.local:
            parts.append(("\x01Via %d:%d/%d @%s %s\r" % (
                ZONE, OUR_NET, OUR_NODE, p.arrived.strftime("%Y%m%d.%H%M%S"),
                rng.choice(TOSSERS))).encode("ascii"))
        if rng.random() < 0.95:
            parts.append(b"\0")
        return b"".join(parts)


# ---------------------------------------------------------------- threads

MAX_REPLIES = 9     # the reply slots of a Squish header


def plan_threads(rng, plans, kludges, link_limit):
    """Gives every message its MSGID, and every reply the message it answers: most often
    one of the 40 before it in the area (its REPLY kludge names that one's MSGID, its link
    that one's number, and that one lists it among its replies), sometimes a message deleted
    since (a gap: the link names the number no message has now), else one from elsewhere
    (no link). Numbers above `link_limit` (what a link field holds) get no links."""
    present = set()
    for p in plans:
        p.msgid = kludges.msgid(p)
        p.reply_msgid, p.reply_to, p.replies = None, 0, []
        present.add(p.number)
    for i, p in enumerate(plans):
        if not p.reply:
            continue
        roll = rng.random()
        parents = [q for q in plans[max(i - 40, 0):i] if len(q.replies) < MAX_REPLIES and q.number <= link_limit]
        gaps = [n for n in range(max(p.number - 100, 1), p.number) if n not in present and n >= plans[0].number]
        if p.number <= link_limit and parents and roll < 0.8:
            parent = parents[int(rng.random() * len(parents))]
            p.reply_msgid, p.reply_to = parent.msgid, parent.number
            parent.replies.append(p.number)
        elif p.number <= link_limit and gaps and roll < 0.9:
            p.reply_to = gaps[int(rng.random() * len(gaps))]
            p.reply_msgid = "%d:%d/%d %08x" % (ZONE, *random_node(rng), rng.getrandbits(32))
        else:
            p.reply_msgid = "%d:%d/%d %08x" % (ZONE, *random_node(rng), rng.getrandbits(32))


# ---------------------------------------------------------------- lastread pointers

def make_pointers(rng, numbers, high, dropped, users, limit):
    """Pointers for `users` readers: 0, the end, in a gap, on an old message, on a kept
    one, past the end, anywhere."""
    present = set(numbers)
    gaps = [n for n in range(1, high + 1) if n not in present][:1000]
    kept = [n for n in numbers if n not in dropped]
    choices = [
        lambda: 0,
        lambda: high,
        lambda: rng.choice(gaps) if gaps else high,
        lambda: rng.choice(sorted(dropped)) if dropped else 0,
        lambda: rng.choice(kept) if kept else 0,
        lambda: high + rng.randint(1, 5),
        lambda: rng.randint(0, high) if high else 0,
    ]
    return [min(choices[i % len(choices)](), limit) for i in range(users)]


# ---------------------------------------------------------------- Squish bases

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


# ---------------------------------------------------------------- JAM bases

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


# ---------------------------------------------------------------- folder areas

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


# ---------------------------------------------------------------- the whole directory

def file_digest(data):
    """The SHA-256 and the size of a file's bytes, for the manifest."""
    return hashlib.sha256(data).hexdigest(), len(data)


def write_text(path, lines):
    """A text file with CR LF line ends, as the DOS-born tools write them."""
    with open(path, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("ascii"))


def dropped_numbers(plans, today, days):
    if days is None:
        return set()
    boundary = first_surviving_time(today, days)
    return {p.number for p in plans if p.arrived < boundary}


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


def cfg_days(line):
    """The purge days that the tosser configuration gives an area line, or None."""
    for token in line.split()[3:]:
        if token[:3].lower() == "-$d":
            digits = ""
            for c in token[3:]:
                if not c.isdigit():
                    break
                digits += c
            return int(digits) if digits else 365
    return None


def cfg_max(line):
    """The count limit that a tosser configuration area line gives ("-$m<N>"), or None."""
    for token in line.split()[3:]:
        if token[:3].lower() == "-$m":
            digits = ""
            for c in token[3:]:
                if not c.isdigit():
                    break
                digits += c
            return int(digits) if digits and int(digits) > 0 else None
    return None


def write_husky(out, manifest):
    os.makedirs(os.path.join(out, "husky"), exist_ok=True)
    for name, text in (("config", HUSKY_CONFIG), ("areas", HUSKY_AREAS)):
        with open(os.path.join(out, "husky", name), "w") as f:
            f.write(text)
    manifest["lists"]["fidoconfig"] = [dict({"path": path, "days": days, "max": limit},
                                            **({"keep_unread": True} if path in HUSKY_KEEP_UNREAD else {}))
                                       for path, days, limit in HUSKY_PACKED]


def write_lists(out, areas, manifest):
    ctl, cfg = [str(ZONE)], ["; Tosser configuration of the sample system.",
                             "; Areas with -$ are Squish bases; -$dN purges after N days.",
                             "Address %d:%d/%d" % (ZONE, OUR_NET, OUR_NODE),
                             "Address %d:%d/%d.1" % (ZONE, OUR_NET, OUR_NODE),
                             "Inbound  inbound", "Outbound outbound", ""]
    listed_ctl, listed_cfg = [], []
    gone_base, gone_tag, gone_days = MISSING_BASE
    gone = {"path": "squish/" + gone_base, "ctl_days": gone_days,
            "cfg": "EchoArea  %-12s squish/%s -$d%d" % (gone_tag, gone_base, gone_days)}
    for area in areas + [gone]:
        if area["ctl_days"] is not None:
            directory, _, base = area["path"].rstrip("/").rpartition("/")
            type_word = "*.msg" if area["path"].endswith("/") else ("sq" if "talk" in base else "Squish")
            type_word = area.get("type_word") or type_word
            if area.get("case") == "MSG":
                type_word = "*.MSG"
            base += "/" if area["path"].endswith("/") else ""
            ctl.append("%-4d %-6s %s/ %s" % (area["ctl_days"], type_word, directory, base))
            listed_ctl.append({"path": area["path"], "days": area["ctl_days"]})
        if area.get("cfg"):
            cfg.append(area["cfg"])
            days = cfg_days(area["cfg"])
            if days is not None:
                listed_cfg.append({"path": area["path"], "days": days, "max": cfg_max(area["cfg"])})
    write_text(os.path.join(out, "zavik.ctl"), ctl)
    write_text(os.path.join(out, "squish.cfg"), cfg)
    manifest["lists"] = {"zavik.ctl": listed_ctl, "squish.cfg": listed_cfg}
    write_husky(out, manifest)


def write_manifest(path, manifest):
    """The manifest as JSON, one key or one message row a line."""
    with open(path, "w", buffering=1 << 20) as f:
        f.write("{\n")
        for key, value in manifest.items():
            if key != "areas":
                f.write(" %s: %s,\n" % (json.dumps(key), json.dumps(value)))
        f.write(' "areas": [\n')
        for i, area in enumerate(manifest["areas"]):
            f.write("  {\n")
            for key, value in area.items():
                if key != "messages":
                    f.write("   %s: %s,\n" % (json.dumps(key), json.dumps(value)))
            f.write('   "messages": [')
            f.write(",".join("\n    " + json.dumps(row) for row in area["messages"]))
            f.write("\n   ]\n  }%s\n" % ("," if i + 1 < len(manifest["areas"]) else ""))
        f.write(" ]\n}\n")


def parse_options(argv):
    parser = argparse.ArgumentParser(description="Write a sample mail directory for Zavik.")
    parser.add_argument("--out", required=True, help="the directory to write (must not exist or be empty)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--size", type=float, default=1,
                        help="scales the message counts of the sample areas (0.1: a tenth of them)")
    parser.add_argument("--today", help="YYYY-MM-DD; the default is the current local date")
    parser.add_argument("--squish-messages", type=int, default=0, metavar="N",
                        help="add the Squish base squish/big of N messages")
    parser.add_argument("--jam-messages", type=int, default=0, metavar="N",
                        help="add the JAM base jam/big of N messages")
    parser.add_argument("--folder-messages", type=int, default=0, metavar="N",
                        help="add the folder area msg/big/ of N messages")
    parser.add_argument("--big-days", type=int, default=60, metavar="D", help="purge days of the big areas")
    parser.add_argument("--users", type=int, default=7, help="lastread pointers per area")
    parser.add_argument("--old-fraction", type=float, metavar="F",
                        help="share of messages older than the cutoff (default: spread over two years)")
    parser.add_argument("--message-size", type=int, default=1200, metavar="BYTES",
                        help="typical text size; about one message in a hundred is 16 to 60 KiB")
    parser.add_argument("--big-share", type=float, default=0.01, metavar="F",
                        help="share of messages of 16 to 60 KiB (default 0.01; one per area is in any case)")
    parser.add_argument("--manifest", help="where the manifest goes (default OUT/manifest.json)")
    options = parser.parse_args(argv)
    try:
        options.today = (datetime.date.fromisoformat(options.today) if options.today
                         else datetime.date.today())
    except ValueError:
        parser.error("--today wants YYYY-MM-DD")
    if not 0 <= options.big_share <= 1:
        parser.error("--big-share wants a number from 0 to 1")
    if options.old_fraction is not None and not 0 <= options.old_fraction <= 1:
        parser.error("--old-fraction wants a number from 0 to 1")
    if options.size < 0 or options.users < 0 or options.message_size < 8:
        parser.error("--size and --users want 0 or more, --message-size 8 or more")
    return options


def main(argv):
    options = parse_options(argv)
    out = options.out
    if os.path.exists(out) and (not os.path.isdir(out) or os.listdir(out)):
        print("make_sample: %s exists and is not an empty directory" % out, file=sys.stderr)
        return 1
    for folder in ("squish", "msg", "jam"):
        os.makedirs(os.path.join(out, folder), exist_ok=True)
    print("Sample mail directory for %s (seed %d) in %s" % (options.today.isoformat(), options.seed, out))

    corpus = Corpus(random.Random("%d:corpus" % options.seed))
    areas = sample_areas(options)
    manifest = {"today": options.today.isoformat(), "seed": options.seed, "zone": ZONE,
                "message_columns": ["number", "date_word", "time_word", "arrived", "sha256", "msgid", "reply"],
                "areas": []}
    write_lists(out, areas, manifest)
    messages = size = 0
    for area in areas:
        count, written = make_area(out, area, options.today, options, corpus, manifest)
        messages += count
        size += written
    manifest_path = options.manifest or os.path.join(out, "manifest.json")
    write_manifest(manifest_path, manifest)
    print("Wrote %d areas, %d messages, %d bytes; manifest %s" % (len(areas), messages, size, manifest_path))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
