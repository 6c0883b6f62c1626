"""The sample's area lists (zavik.ctl, squish.cfg and the husky configuration, with what
each of them packs for the manifest) and the manifest file itself."""

import json
import os

from .common import OUR_NET, OUR_NODE, ZONE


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

# A base named in both area lists that does not exist: it is passed over.
MISSING_BASE = ("gone", "GONE.AREA", 30)


def write_text(path, lines):
    """A text file with CR LF line ends, as the DOS-born tools write them."""
    with open(path, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("ascii"))


def cfg_digits(line, flag):
    """The digits that follow the first token "<flag>..." (flag as "-$d", matched without
    regard to case) of a tosser configuration area line, "" when none follow, or None when
    no token has the flag."""
    for token in line.split()[3:]:
        if token[:3].lower() == flag:
            digits = ""
            for c in token[3:]:
                if not c.isdigit():
                    break
                digits += c
            return digits
    return None


def cfg_days(line):
    """The purge days that the tosser configuration gives an area line, or None."""
    digits = cfg_digits(line, "-$d")
    if digits is None:
        return None
    return int(digits) if digits else 365


def cfg_max(line):
    """The count limit that a tosser configuration area line gives ("-$m<N>"), or None."""
    digits = cfg_digits(line, "-$m")
    return int(digits) if digits and int(digits) > 0 else None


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
