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

This file is the command: its options and the order of the work. The parts are in
tools/sample/ (see its __init__.py): the message plans and threads, a module for each kind
of base, the sample's areas, and the area lists with the manifest.

    make_sample.py --out DIR [--seed N] [--size N] [--today YYYY-MM-DD] ...
"""

import argparse
import datetime
import os
import random
import sys

sys.dont_write_bytecode = True  # no __pycache__ in tools/
from sample.areas import make_area, sample_areas  # noqa: E402
from sample.common import ZONE  # noqa: E402
from sample.lists import write_lists, write_manifest  # noqa: E402
from sample.plans import compute_cutoff  # noqa: E402,F401  (the cutoff rule, for the checker and the tests)
from sample.text import Corpus  # noqa: E402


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
