#!/usr/bin/env python3
"""End-to-end tests of the sample tools and of Zavik on a generated mail directory.

The sample generator and the checker are tested on their own (same bytes for the same
command, the cutoff rule, the checker's reading of an untouched sample, faults that the
checker must see); then Zavik packs copies of a sample with each way of running it and
the checker verifies the result; zavik-list must agree with the manifest.

    python3 tests/tools_e2e/test_tools_e2e.py BUILD_DIR     (or ZAVIK_BUILD_DIR=...)
The Zavik and zavik-list cases are skipped when those programs are not built.
"""

import datetime
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True   # no __pycache__ in tools/
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import check_sample  # noqa: E402
import make_sample  # noqa: E402

if __name__ == "__main__" and len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
    os.environ["ZAVIK_BUILD_DIR"] = os.path.abspath(sys.argv.pop(1))
BUILD = os.environ.get("ZAVIK_BUILD_DIR", os.path.join(ROOT, "build"))
ZAVIK = os.path.join(BUILD, "zavik")
ZAVIK_LIST = os.path.join(BUILD, "zavik-list")
TODAY = datetime.date.today().isoformat()   # the day Zavik packs by (test_day.py keeps the clock on it)


def generate(out, *extra):
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_sample.py"), "--out", out,
                    "--today", TODAY, *extra], check=True, stdout=subprocess.DEVNULL)


def run_checker(manifest, directory, *extra):
    result = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "check_sample.py"), manifest,
                             directory, "--today", TODAY, *extra], capture_output=True, text=True)
    return result.returncode, result.stdout


class Sample(unittest.TestCase):
    """One sample per test class, written once into a temporary folder."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="zavik-e2e-")
        cls.sample = os.path.join(cls.temp, "sample")
        cls.manifest_path = os.path.join(cls.temp, "manifest.json")
        generate(cls.sample, "--seed", "5", "--manifest", cls.manifest_path)
        with open(cls.manifest_path) as f:
            cls.manifest = json.load(f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp)

    def copy(self, name):
        target = os.path.join(self.temp, name)
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(self.sample, target)
        return target


class GeneratorTest(Sample):
    def test_same_command_writes_the_same_bytes(self):
        again = os.path.join(self.temp, "again")
        generate(again, "--seed", "5", "--manifest", os.path.join(self.temp, "again.json"))
        comparison = filecmp.dircmp(self.sample, again)
        self.assertEqual(comparison.diff_files + comparison.left_only + comparison.right_only, [])
        for sub in comparison.subdirs.values():
            self.assertEqual(sub.diff_files + sub.left_only + sub.right_only, [])
        with open(os.path.join(self.temp, "again.json")) as f:
            self.assertEqual(json.load(f), self.manifest)

    def test_refuses_a_directory_that_is_not_empty(self):
        result = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_sample.py"),
                                 "--out", self.sample], capture_output=True)
        self.assertNotEqual(result.returncode, 0)

    def test_untouched_sample_reads_as_sound(self):
        # The checker's own readers accept every base as written, with its old numbers.
        for area in self.manifest["areas"]:
            faults = []
            expected = check_sample.Expected(area)
            check_sample.check_area(os.path.join(self.sample, area["path"]), area, expected, faults)
            self.assertEqual(faults, [], area["path"])

    def test_sample_holds_the_cases_a_pack_must_meet(self):
        areas = {a["path"]: a for a in self.manifest["areas"]}
        ru = areas["squish/ru.sysop"]
        numbers = [row[0] for row in ru["messages"]]
        self.assertLess(len(numbers), ru["high_message"], "Squish ids have gaps")
        self.assertEqual(numbers, sorted(numbers))
        echo = areas["msg/su.general/"]
        self.assertEqual(echo["messages"][0][1:3], [0, 0], "1.msg of the echo folder holds the mark")
        self.assertGreater(echo["high_water"], 0)
        # Threads: replies to messages of the area, and replies whose message is gone.
        for path in ("squish/ru.sysop", "msg/netmail/"):
            rows = areas[path]["messages"]
            msgids = {row[5] for row in rows if row[5]}
            self.assertTrue(any(row[6] in msgids for row in rows), path)
            self.assertTrue(any(row[6] and row[6] not in msgids for row in rows), path)
        # JAM: a base message number above 1, empty index records and deleted headers,
        # an old copy of a header left behind, a removed user among the lastread records.
        talk = areas["jam/fido.talk"]
        self.assertGreater(talk["base_number"], 1)
        for path in ("jam/ru.linux", "jam/fido.talk"):
            area = areas[path]
            with open(os.path.join(self.sample, path + ".jdx"), "rb") as f:
                index = f.read()
            with open(os.path.join(self.sample, path + ".jhr"), "rb") as f:
                headers = f.read()
            records = [index[i:i + 8] for i in range(0, len(index), 8)]
            self.assertEqual(len(records), area["high_message"] - area["base_number"] + 1, path)
            self.assertIn(b"\xff" * 8, records, path)
            deleted = [at for at in range(1024, len(headers) - 75) if headers[at:at + 4] == b"JAM\0" and
                       int.from_bytes(headers[at + 52:at + 56], "little") & 0x80000000]
            named = {int.from_bytes(r[4:], "little") for r in records}
            self.assertTrue(any(at in named for at in deleted), path + ": a record names a deleted header")
            self.assertTrue(any(at not in named for at in deleted), path + ": an old copy is left behind")
            self.assertIn([0xFFFFFFFF, 0xFFFFFFFF], [record[:2] for record in area["lastread"]], path)
            rows = area["messages"]
            msgids = {row[5] for row in rows if row[5]}
            self.assertTrue(any(row[6] in msgids for row in rows), path)
        for area in areas.values():
            if area["kind"] == "jam":
                continue
            if area["lastread"] and area["high_message"]:
                self.assertIn(0, area["lastread"])
                self.assertTrue(any(v > area["high_message"] for v in area["lastread"]))

    def test_cutoff_rule(self):
        cases = [((1994, 6, 15), 10, (1994, 6, 5)), ((1994, 3, 10), 10, (1994, 2, 30)),
                 ((1994, 1, 5), 10, (1993, 12, 25)), ((1994, 1, 1), 1, (1993, 12, 30)),
                 ((1994, 3, 31), 30, (1994, 2, 31)), ((1994, 1, 15), 60, (1993, 11, 15)),
                 ((1994, 1, 3), 364, (1992, 12, 29)), ((1994, 6, 15), 365, (1993, 6, 15)),
                 ((1994, 6, 15), 400, (1993, 5, 10)), ((1994, 6, 15), 0, (1994, 6, 15))]
        for today, days, cutoff in cases:
            for rule in (check_sample.compute_cutoff, make_sample.compute_cutoff):
                self.assertEqual(rule(datetime.date(*today), days), cutoff, (today, days))
        date = ((1994 - 1980) << 9) | (6 << 5)
        for day, hour, minute, kept in [(5, 0, 0, False), (5, 0, 1, True), (4, 23, 59, False), (6, 0, 0, True)]:
            self.assertEqual(check_sample.survives(date | day, (hour << 11) | (minute << 5), (1994, 6, 5)), kept)


@unittest.skipUnless(os.access(ZAVIK, os.X_OK), "zavik is not built")
class ZavikRunTest(Sample):
    def pack(self, name, *options):
        directory = self.copy(name)
        result = subprocess.run([ZAVIK, *options], cwd=directory, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout)
        return directory, result.stdout

    def assert_checks(self, directory, *extra):
        code, report = run_checker(self.manifest_path, directory, *extra)
        self.assertEqual(code, 0, report)

    def test_plain_run_packs_every_area_of_the_control_file(self):
        directory, console = self.pack("plain")
        self.assertIn("Done!", console)
        self.assert_checks(directory)

    def test_tosser_configuration_with_a_log(self):
        directory, console = self.pack("sqcfg", "-sqcfg", "-log", "zavik.log", "-nocntr")
        self.assertIn("not Squish type, skipping.", console)
        self.assert_checks(directory, "--list", "squish.cfg")
        with open(os.path.join(directory, "zavik.log"), "rb") as f:
            log = f.read()
        self.assertIn(b"squish/ru.sysop", log)
        self.assertTrue(log.endswith(b"Done!\r\n"), log[-40:])

    def test_husky_configuration_by_age_by_count_and_by_both(self):
        directory, console = self.pack("husky", "-fidoconfig", "husky/config", "-log", "zavik.log", "-nocntr")
        self.assertIn(" < no age limit  Packing: squish/local.talk  150 messages killed\n", console)
        self.assert_checks(directory, "--list", "fidoconfig")
        with open(os.path.join(directory, "zavik.log"), "rb") as f:
            log = f.read()
        self.assertIn(b"Zavik < no age limit squish/local.talk 150 messages killed\r\n", log)
        self.assertFalse(os.path.lexists(os.path.join(directory, "husky", "husky.lck")))

    def test_husky_lock_held_by_the_tosser_stops_the_run(self):
        directory = self.copy("husky-held")
        lock = os.path.join(directory, "husky", "husky.lck")
        # The tosser: a second process with the fcntl lock on the lock file's first byte.
        tosser = subprocess.Popen([sys.executable, "-c", "import fcntl, sys\n"
                                   "f = open(sys.argv[1], 'a+')\n"
                                   "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\n"
                                   "print('held', flush=True)\n"
                                   "sys.stdin.read()\n", lock],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(tosser.stdout.readline(), "held\n")
            result = subprocess.run([ZAVIK, "-fidoconfig", "husky/config"], cwd=directory, capture_output=True,
                                    text=True, timeout=120)
        finally:
            tosser.stdin.close()
            tosser.wait(timeout=30)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(" The husky lock file husky/husky.lck is held by another program; nothing was packed.\n",
                      result.stdout)
        os.remove(lock)
        differences = []

        def compare(comparison, below):
            differences.extend(os.path.join(below, name) for name in
                               comparison.diff_files + comparison.left_only + comparison.right_only)
            for name, sub in comparison.subdirs.items():
                compare(sub, os.path.join(below, name))

        compare(filecmp.dircmp(self.sample, directory), "")
        self.assertEqual(differences, [], "nothing of the mail directory may change")

    def test_high_water_in_message_1(self):
        directory, _ = self.pack("usehw", "-usehw")
        self.assert_checks(directory, "--usehw")

    def test_second_run_changes_nothing_more(self):
        directory, _ = self.pack("twice")
        subprocess.run([ZAVIK], cwd=directory, check=True, capture_output=True, timeout=120)
        self.assert_checks(directory)

    def test_checker_sees_faults_in_a_packed_directory(self):
        directory, _ = self.pack("faults")
        good = os.path.join(self.temp, "faults-good")
        shutil.rmtree(good, ignore_errors=True)
        shutil.copytree(directory, good)

        def swap_two_messages(d):
            a, b = os.path.join(d, "msg/netmail/1.msg"), os.path.join(d, "msg/netmail/2.msg")
            os.rename(a, a + ".x")
            os.rename(b, a)
            os.rename(a + ".x", b)

        def change_a_text_byte(d):
            path = os.path.join(d, "squish/local.talk.sqd")
            with open(path, "r+b") as f:
                f.seek(os.path.getsize(path) - 10)
                byte = f.read(1)
                f.seek(-1, os.SEEK_CUR)
                f.write(bytes([byte[0] ^ 0x20]))

        def move_a_pointer(d):
            path = os.path.join(d, "squish/ru.sysop.sql")
            with open(path, "r+b") as f:
                f.seek(4)
                value = int.from_bytes(f.read(4), "little")
                f.seek(4)
                f.write((value + 1).to_bytes(4, "little"))

        def leave_a_tempbase(d):
            open(os.path.join(d, "squish/tempbase.sqd"), "wb").close()

        def leave_lastread_read_only(d):
            os.chmod(os.path.join(d, "msg/netmail/lastread"), 0o444)

        def touch_an_unlisted_base(d):
            with open(os.path.join(d, "squish/badmail.sql"), "ab") as f:
                f.write(b"\0\0\0\0")

        def move_a_reply_link(d):
            for folder in ("msg/netmail", "msg/local", "msg/su.general"):
                folder = os.path.join(d, folder)
                for name in sorted(os.listdir(folder), key=lambda n: (len(n), n)):
                    path = os.path.join(folder, name)
                    with open(path, "r+b") as f:
                        header = f.read(190)
                        if name.lower() != "1.msg" and len(header) == 190 and header[184:186] != b"\0\0":
                            f.seek(184)
                            f.write(bytes([header[184] ^ 1, header[185]]))
                            return
            self.fail("no packed folder message replies to another")

        def lower_the_name_of_a_base_file(d):
            os.rename(os.path.join(d, "squish/dos.base.SQD"), os.path.join(d, "squish/dos.base.sqd"))

        def change_a_jam_text_byte(d):
            path = os.path.join(d, "jam/ru.linux.jdt")
            with open(path, "r+b") as f:
                f.seek(os.path.getsize(path) // 2)
                byte = f.read(1)
                f.seek(-1, os.SEEK_CUR)
                f.write(bytes([byte[0] ^ 0x01]))

        def cut_a_jam_thread(d):
            # The first header whose first-reply link names a message loses that link.
            with open(os.path.join(d, "jam/ru.linux.jdx"), "rb") as f:
                index = f.read()
            with open(os.path.join(d, "jam/ru.linux.jhr"), "r+b") as f:
                for i in range(0, len(index), 8):
                    offset = int.from_bytes(index[i + 4:i + 8], "little")
                    f.seek(offset + 28)
                    if f.read(4) != b"\0\0\0\0":
                        f.seek(offset + 28)
                        f.write(b"\0\0\0\0")
                        return
            self.fail("no packed JAM message has a first reply")

        def move_a_jam_user_pointer(d):
            path = os.path.join(d, "jam/fido.talk.jlr")
            with open(path, "r+b") as f:
                f.seek(12)
                value = int.from_bytes(f.read(4), "little")
                f.seek(12)
                f.write((value + 1).to_bytes(4, "little"))

        def lower_the_name_of_a_message_file(d):
            folder = os.path.join(d, "msg/local")
            name = next(n for n in sorted(os.listdir(folder)) if n.endswith(".MSG"))
            os.rename(os.path.join(folder, name), os.path.join(folder, name[:-3] + "msg"))

        def lower_the_name_of_a_folder_lastread(d):
            os.rename(os.path.join(d, "msg/dos.mail/LASTREAD"), os.path.join(d, "msg/dos.mail/lastread"))

        for fault in (swap_two_messages, change_a_text_byte, move_a_pointer, leave_a_tempbase,
                      leave_lastread_read_only, touch_an_unlisted_base, move_a_reply_link,
                      lower_the_name_of_a_base_file, lower_the_name_of_a_message_file,
                      lower_the_name_of_a_folder_lastread, change_a_jam_text_byte,
                      cut_a_jam_thread, move_a_jam_user_pointer):
            shutil.rmtree(directory)
            shutil.copytree(good, directory)
            fault(directory)
            code, report = run_checker(self.manifest_path, directory)
            self.assertEqual(code, 1, fault.__name__ + "\n" + report)


def tree_of(directory):
    """Every file, folder and link below `directory`: its kind, permission bits and bytes."""
    tree = {}
    for folder, folders, files in os.walk(directory):
        for name in folders + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            content = b""
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    content = f.read()
            tree[os.path.relpath(path, directory)] = (info.st_mode, content)
    return tree


@unittest.skipUnless(os.access(ZAVIK, os.X_OK), "zavik is not built")
class DryRunTest(Sample):
    """A dry run over the sample reads every area and changes no byte of the tree; its
    counts are those of a real run over a copy."""

    LISTS = [(), ("-sqcfg",), ("-fidoconfig", "husky/config")]

    def run_zavik(self, directory, *options):
        result = subprocess.run([ZAVIK, *options], cwd=directory, capture_output=True, text=True, timeout=120)
        return result.returncode, result.stdout

    def test_counts_are_a_real_runs_and_no_byte_changes(self):
        for area_list in self.LISTS:
            with self.subTest(area_list=area_list):
                dry = self.copy("dry")
                real = self.copy("real")
                before = tree_of(dry)
                code, console = self.run_zavik(dry, *area_list, "-dryrun", "-log", "zavik.log")
                self.assertEqual(code, 0, console)
                self.assertEqual(tree_of(dry), before)
                code, packed = self.run_zavik(real, *area_list, "-nocntr")
                self.assertEqual(code, 0, packed)
                would = re.findall(r"^ < (.*)  Checking: (.*)  (\d+) of (\d+) messages would be killed$", console, re.M)
                killed = re.findall(r"^ < (.*)  Packing: (.*)  (\d+) messages killed$", packed, re.M)
                self.assertGreater(len(would), 5)
                self.assertEqual([w[:3] for w in would], killed)
                total = re.search(r"^ Would kill (\d+) of (\d+) messages in (\d+) areas\.\nDone!\n\Z", console, re.M)
                self.assertIsNotNone(total, console)
                self.assertEqual(int(total.group(1)), sum(int(k[2]) for k in killed))
                self.assertEqual(int(total.group(2)), sum(int(w[3]) for w in would))
                self.assertEqual(int(total.group(3)), len(would))

    def test_leftovers_of_an_interrupted_run_and_a_read_only_area_stay(self):
        dry = self.copy("dry-leftovers")
        # A pass over ru.sysop that a kill interrupted, with its unfinished packed copy.
        with open(os.path.join(dry, "squish", "tempbase.job"), "w") as f:
            f.write("Zavik tempbase journal 1\narea squish/ru.sysop\ntype 2\nphase pass\nfiles 0\n")
        for name in ("tempbase.sqd", "tempbase.sqi", "tempbase.job.tmp"):
            with open(os.path.join(dry, "squish", name), "wb") as f:
                f.write(b"\0" * 256)
        os.chmod(os.path.join(dry, "jam", "ru.linux.jdx"), 0o444)
        before = tree_of(dry)
        code, console = self.run_zavik(dry, "-dryrun", "-log", "zavik.log")
        self.assertEqual(code, 0, console)
        self.assertIn(" squish/ru.sysop: an interrupted pack would be finished first.\n", console)
        self.assertNotIn("Checking: squish/ru.sysop ", console)
        self.assertIn(" Can't replace jam/ru.linux.jdx (read-only); area jam/ru.linux would be left unpacked.\n",
                      console)
        self.assertEqual(tree_of(dry), before)

@unittest.skipUnless(os.access(ZAVIK_LIST, os.X_OK), "zavik-list is not built")
class ListingTest(Sample):
    def test_summary_agrees_with_the_manifest(self):
        for area in self.manifest["areas"]:
            path = area["path"]
            kind = ["--type", "echo"] if area["kind"] == "echo" else []
            result = subprocess.run([ZAVIK_LIST, "--summary", *kind, path], cwd=self.sample,
                                    capture_output=True, text=True, errors="replace")
            self.assertEqual(result.returncode, 0, result.stderr)
            messages = len(area["messages"]) - (1 if area["kind"] == "echo" else 0)
            self.assertIn(" %d messages " % messages, result.stdout, path)
            self.assertIn(" high %d " % area["high_message"], result.stdout, path)
            self.assertIn(" high-water %d " % area["high_water"], result.stdout, path)

    def test_listing_names_every_message_and_the_pointers(self):
        area = next(a for a in self.manifest["areas"] if a["path"] == "squish/net.dev")
        result = subprocess.run([ZAVIK_LIST, "squish/net.dev.sqd"], cwd=self.sample, capture_output=True)
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.decode("latin-1").splitlines()
        listed = [int(line.split()[0]) for line in lines[2:-2]]
        self.assertEqual(listed, [row[0] for row in area["messages"]])
        arrived = [line.split()[1] + " " + line.split()[2] for line in lines[2:-2]]
        self.assertEqual(arrived, [row[3][:16] for row in area["messages"]])
        self.assertTrue(lines[-1].endswith(": %d pointers: %s" % (
            len(area["lastread"]), " ".join(str(v) for v in area["lastread"]))), lines[-1])

    def test_missing_area_fails(self):
        result = subprocess.run([ZAVIK_LIST, "squish/gone"], cwd=self.sample, capture_output=True)
        self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main()
