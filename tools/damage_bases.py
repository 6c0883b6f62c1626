#!/usr/bin/env python3
"""Writes damaged copies of sample bases, every class of damage on every kind, seeded.

From a sample mail directory (tools/make_sample.py) it takes a few bases of each kind and
writes, for each class of damage (tools/damage/classes.py) and each round, a copy of the
base with that damage into OUT/<kind>/<class>/<round>/, at the same path as in the
sample. OUT/manifest.json lists every copy: its kind and class, and every message the
sound base held with its digest and whether its bytes are still intact in the damaged
files; and the digests of the deleted messages that its files still hold. Same command,
same bytes.

    damage_bases.py --sample DIR --out DIR [--seed N] [--rounds N]
"""

import argparse
import json
import os
import random
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in tools/
from damage import bases  # noqa: E402
from damage.classes import CLASSES  # noqa: E402
from damage.damage import Damaged  # noqa: E402

# The sample's bases that are damaged: (kind, type, path in the sample).
SAMPLE_BASES = [
    ("squish", "squish", "squish/ru.sysop"),
    ("squish", "squish", "squish/net.dev"),
    ("jam", "jam", "jam/ru.linux"),
    ("jam", "jam", "jam/fido.talk"),
    ("msg", "msg", "msg/netmail/"),
    ("msg", "echo", "msg/su.general/"),
]
EXTENSIONS = {"squish": ("sqd", "sqi", "sql"), "jam": ("jhr", "jdt", "jdx", "jlr")}


class Base:
    """A sound base of the sample: its files (key -> bytes), its messages, and what the
    classes of damage pick their targets from."""

    def __init__(self, sample, kind, area_type, path):
        self.kind, self.type, self.path = kind, area_type, path
        self.files = {}
        full = os.path.join(sample, path)
        if kind == "msg":
            for name in sorted(os.listdir(full)):
                if os.path.isfile(os.path.join(full, name)):
                    self.files[name] = bases.read(os.path.join(full, name))
            self.messages = bases.folder_messages(self.files, area_type == "echo")
            self.deleted = []
            return
        for extension in EXTENSIONS[kind]:
            data = bases.read(full + "." + extension)
            if data is not None:
                self.files[extension] = data
        if kind == "squish":
            self.messages, self.deleted = bases.squish_messages(self.files["sqd"], self.files["sqi"])
            self.frames = bases.squish_frames(self.files["sqd"])
        else:
            self.messages, self.deleted = bases.jam_messages(self.files["jhr"], self.files["jdt"], self.files["jdx"])
            self.headers = [(r[1], r[2] - r[1] - 76) for m in self.messages for r in m["ranges"][:1]]

    def write(self, damaged, folder):
        full = os.path.join(folder, self.path)
        os.makedirs(full if self.kind == "msg" else os.path.dirname(full), exist_ok=True)
        for key, data in damaged.data.items():
            with open(os.path.join(full, key) if self.kind == "msg" else full + "." + key, "wb") as f:
                f.write(data)


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


def main(argv):
    parser = argparse.ArgumentParser(description="Write damaged copies of sample bases.")
    parser.add_argument("--sample", required=True, help="a sample mail directory (make_sample.py)")
    parser.add_argument("--out", required=True, help="the directory to write (must not exist)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=4, help="damaged copies of each base in each class")
    options = parser.parse_args(argv)
    os.makedirs(options.out)
    chosen = [Base(options.sample, *spec) for spec in SAMPLE_BASES
              if os.path.exists(os.path.join(options.sample, spec[2] + ("" if spec[0] == "msg" else "." +
                                                                       EXTENSIONS[spec[0]][0])))]
    squish_bases = [b for b in chosen if b.kind == "squish"]
    for b in squish_bases:  # another base's index, for the classes that swap one in
        b.other_index = next((o.files["sqi"] for o in squish_bases if o is not b), b"\0" * 24)
    copies = []
    for base in chosen:
        for name, damage in CLASSES[base.kind]:
            for round_ in range(options.rounds):
                rng = random.Random("%d:%s:%s:%d" % (options.seed, base.path, name, round_))
                damaged = Damaged(base.files)
                damage(base, damaged, rng)
                folder = os.path.join(base.kind, slug(name), "%s-%d" % (slug(base.path), round_))
                base.write(damaged, os.path.join(options.out, folder))
                copies.append({"kind": base.kind, "type": base.type, "class": name, "dir": folder,
                               "path": base.path,
                               "originals": [{"number": m["number"], "digest": m["digest"],
                                              "intact": damaged.intact(m["ranges"])} for m in base.messages],
                               "deleted": base.deleted})
    with open(os.path.join(options.out, "manifest.json"), "w") as f:
        json.dump({"seed": options.seed, "rounds": options.rounds, "copies": copies}, f, indent=1)
    print("%d damaged copies of %d bases in %s" % (len(copies), len(chosen), options.out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
