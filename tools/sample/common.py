"""What the sample's writers share: the address of the sample system, the message attribute
bits, DOS and text dates, the arrival stamp as a reader finds it, fixed-size text fields and
the manifest's digest of a file."""

import datetime
import hashlib
import struct


# Message attributes.
PRIVATE, RECEIVED, SENT, LOCAL = 0x0001, 0x0004, 0x0008, 0x0100
SCANNED, ID_VALID = 0x00010000, 0x00020000

OUR_NET, OUR_NODE = 5020, 1234
ZONE = 2

# Styles of area whose messages are echomail (origin, SEEN-BY, PATH); "echo" is the echo
# folder with its high-water mark in 1.msg.
ECHO_STYLES = ("squish", "echo", "echo-folder")

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

DAY = datetime.timedelta(days=1)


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


def padded(text, size):
    data = text.encode("ascii")[:size - 1]
    return data + b"\0" * (size - len(data))


def file_digest(data):
    """The SHA-256 and the size of a file's bytes, for the manifest."""
    return hashlib.sha256(data).hexdigest(), len(data)
