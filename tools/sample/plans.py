"""The plans of an area's messages before any base is written: the cutoff rule, arrival
times on both sides of it, message numbers with gaps, the threads (MSGID, REPLY and reply
links) and the lastread pointers of the area's readers."""

import datetime

from .common import DAY, ECHO_STYLES, OUR_NET, OUR_NODE, ZONE
from .text import NAMES, SUBJECTS, random_node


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


def dropped_numbers(plans, today, days):
    if days is None:
        return set()
    boundary = first_surviving_time(today, days)
    return {p.number for p in plans if p.arrived < boundary}
