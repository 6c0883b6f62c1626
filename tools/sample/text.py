"""What the sample's messages say: the words, people, subjects and origins, the corpus that
message bodies are cut from, the nodes that mail comes from, and the kludge lines, tear
line, origin, SEEN-BY and PATH of an area's messages."""

import bisect
import random

from .common import ECHO_STYLES, OUR_NET, OUR_NODE, ZONE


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


# The nodes that the sample's messages come from and pass through.
_node_rng = random.Random("nodes")
NODES = sorted({(_node_rng.choice([5020, 5030, 5090, 450, 463, 469, 4624]), _node_rng.randint(1, 9999))
                for _ in range(300)})


def random_node(rng):
    return NODES[int(rng.random() * len(NODES))]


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
