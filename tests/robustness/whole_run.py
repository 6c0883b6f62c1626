"""What the whole-run test scripts share (kill_test.py, many_areas_kill_test.py,
stop_test.py, failed_flush_test.py and tests/crash/crash_test.py): the skip code, the
--shard option, finding zavik and a strace that may trace, a run of zavik, a run's
environment with a library preloaded, the scratch folder, the generated sample and the end
of a run (the date check and the summary line).

Imported, not run.
"""

import contextlib
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in tools/ or here
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SKIP = 77


class Failure(Exception):
    pass


def parse_shard(parser, text):
    """The --shard K/N option as (K, N): take every N-th point from the K-th on; (0, 1)
    without it. A malformed one ends the script through the parser."""
    if not text:
        return (0, 1)
    match = re.fullmatch(r"(\d+)/(\d+)", text)
    if not match or int(match.group(1)) >= int(match.group(2)):
        parser.error("--shard takes K/N with 0 <= K < N")
    return (int(match.group(1)), int(match.group(2)))


def strace_refused(strace):
    """None when strace traces and injects here; the reason when the system refuses it
    to trace (ptrace not permitted). Anything else is a failure of the test."""
    with tempfile.NamedTemporaryFile() as trace:
        result = subprocess.run([strace, "-f", "-qq", "-o", trace.name, "-e", "inject=getpid:error=EPERM", "true"],
                                capture_output=True, text=True)
    if result.returncode == 0:
        return None
    if "ptrace" in result.stderr or "not permitted" in result.stderr:
        return result.stderr.strip()
    raise Failure("strace fails: " + result.stderr.strip())


def strace_tools(name, build):
    """(zavik, strace, None) for the build folder, or (None, None, the exit code) after
    saying why the test cannot run: 1 when zavik is not built or strace is missing or
    fails, SKIP when this system does not let strace trace. `name` begins the lines."""
    zavik = os.path.join(os.path.abspath(build), "zavik")
    if not os.access(zavik, os.X_OK):
        print("%s: %s is not built" % (name, zavik))
        return None, None, 1
    strace = shutil.which("strace")
    if strace is None:
        print("%s: strace is not installed (tools/ensure_deps.sh installs it)" % name)
        return None, None, 1
    try:
        refused = strace_refused(strace)
    except Failure as failure:
        print("%s: %s" % (name, failure))
        return None, None, 1
    if refused is not None:
        print("%s: skipped, this system does not let strace trace: %s" % (name, refused))
        return None, None, SKIP
    return zavik, strace, None


def on_one_processor():
    """For subprocess's preexec_fn: binds the run being started to one of the processors
    this test may use (told apart by the test's process id, so that tests side by side
    share them out). A run bound so does all its work in its own thread, in one order
    from run to run, which a kill at a chosen call (strace counts each thread's calls on
    its own) needs."""
    processors = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {processors[os.getppid() % len(processors)]})


def run_zavik(zavik, options, cwd, env=None):
    """Runs zavik with `options` in `cwd`: its exit code and what it said (standard output
    and error together)."""
    result = subprocess.run([zavik] + options, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=300, env=env)
    return result.returncode, result.stdout.decode("latin-1")


def preloaded(library, **variables):
    """The environment of a run with `library` preloaded, beside what is preloaded already
    (the test day's clock, tests/robustness/test_day.py), and these variables."""
    preload = " ".join(filter(None, [library, os.environ.get("LD_PRELOAD")]))
    return dict(os.environ, LD_PRELOAD=preload, **variables)


def exclusive_husky_lock(root):
    """Makes the husky lock of the sample tree at `root` the lock file itself (no
    AdvisoryLock in husky/config): one left behind blocks every husky tool."""
    config = os.path.join(root, "husky", "config")
    with open(config) as f:
        text = f.read()
    with open(config, "w") as f:
        f.write(re.sub(r"(?m)^AdvisoryLock.*\n", "", text))


@contextlib.contextmanager
def scratch_folder(keep, prefix):
    """The folder a test works in: `keep` (made if need be, and kept), or a temporary
    folder named from `prefix` that is removed at the end."""
    scratch = keep or tempfile.mkdtemp(prefix=prefix)
    os.makedirs(scratch, exist_ok=True)
    try:
        yield scratch
    finally:
        if not keep:
            shutil.rmtree(scratch, ignore_errors=True)


def make_sample(scratch, today, size):
    """The sample generator's tree (seed 3, of the given size, dated `today`) in
    scratch/sample, its manifest in scratch/manifest.json. Gives the tree's path, the
    manifest's path and the manifest."""
    sample = os.path.join(scratch, "sample")
    manifest_path = os.path.join(scratch, "manifest.json")
    shutil.rmtree(sample, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_sample.py"), "--out", sample, "--seed", "3",
                    "--size", size, "--today", today.isoformat(), "--manifest", manifest_path],
                   check=True, stdout=subprocess.DEVNULL)
    with open(manifest_path) as f:
        return sample, manifest_path, json.load(f)


def date_changed(name, today):
    """Whether the date is no longer `today` (zavik packs by the clock, the expected
    results were worked out for `today`): on the real clock midnight may have come, which
    test_day.py's clock leaves out; says so."""
    if datetime.date.today() == today:
        return False
    print("%s: the date changed during the test; run it again" % name)
    return True


def summary(name, today, started, failed):
    """The end of a test that counts its failing points: the exit code, after the date
    check and the summary line ("OK in S s" or "FAILED: N points in S s")."""
    if date_changed(name, today):
        return 1
    print("%s in %.1f s" % ("FAILED: %d points" % failed if failed else "OK", time.monotonic() - started))
    return 1 if failed else 0
