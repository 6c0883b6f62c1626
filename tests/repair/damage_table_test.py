#!/usr/bin/env python3
"""The measured repair: a sample mail directory, damaged copies of its bases in every class
of damage (tools/damage_bases.py, seeded), each repaired by zavik-fix and measured
(tools/measure_repair.py): no message may be altered or invented, every message intact in
the damaged files must be kept, and each repaired base must pass the library's open check
and be packed by zavik. The table is printed, as bench/RESULTS.md gives it for a larger run.

    python3 tests/repair/damage_table_test.py BUILD_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")


def main(build):
    for program in ("zavik", "zavik-fix", "zavik-list"):
        if not os.access(os.path.join(build, program), os.X_OK):
            print("SKIPPED: %s is not built" % program)
            return 77
    temp = tempfile.mkdtemp(prefix="zavik-damage-")
    try:
        sample, damaged = os.path.join(temp, "sample"), os.path.join(temp, "damaged")
        subprocess.run([sys.executable, os.path.join(TOOLS, "make_sample.py"), "--out", sample, "--seed", "3",
                        "--size", "0.2"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([sys.executable, os.path.join(TOOLS, "damage_bases.py"), "--sample", sample, "--out",
                        damaged, "--seed", "3", "--rounds", "3"], check=True)
        measured = subprocess.run([sys.executable, os.path.join(TOOLS, "measure_repair.py"), build, damaged,
                                   "--check"])
        return measured.returncode
    finally:
        shutil.rmtree(temp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
