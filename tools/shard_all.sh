#!/bin/sh
# A whole-run test script's full set (SCRIPT BUILD_DIR --all) shared out among N
# processes (--shard K/N), each in a mount namespace with a /tmp of its own (the tosser's
# lock file lies in /tmp, and each process packs its own copy of the sample) and on the
# day it starts on (tests/robustness/test_day.py). Needs root for the namespaces. Extra
# arguments go to every process. Prints each shard's summary and ends 0 when every shard
# ended 0. tools/kill_all.sh and tools/crash_all.sh call it.
#     tools/shard_all.sh TEST_SCRIPT BUILD_DIR N [options...]
set -u
if [ $# -lt 3 ] || [ ! -f "$1" ] || [ ! -x "$2/zavik" ]; then
  echo "usage: $0 TEST_SCRIPT BUILD_DIR N [options...]" >&2
  exit 2
fi
test_script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
test_day=$(cd "$(dirname "$0")/.." && pwd)/tests/robustness/test_day.py
name=$(basename "$1" .py)
build=$(cd "$2" && pwd)
shards=$3
shift 3
logs=$(mktemp -d "${TMPDIR:-/tmp}/zavik-${name%_test}-all.XXXXXX")

k=0
while [ "$k" -lt "$shards" ]; do
  (
    unshare -m sh -c 'mount -t tmpfs tmpfs /tmp && d=$0 s=$1 b=$2 k=$3 && shift 3 &&
                      exec python3 "$d" python3 "$s" "$b" --all --shard "$k" "$@"' \
      "$test_day" "$test_script" "$build" "$k/$shards" "$@" >"$logs/$k.log" 2>&1
    echo $? >"$logs/$k.code"
  ) &
  k=$((k + 1))
done
wait

failed=0
k=0
while [ "$k" -lt "$shards" ]; do
  echo "== shard $k/$shards"
  grep -E "^(ok|FAIL|OK|FAILED|$name)|states tried|^  " "$logs/$k.log"
  [ "$(cat "$logs/$k.code" 2>/dev/null)" = 0 ] || failed=1
  k=$((k + 1))
done
echo "logs: $logs"
exit $failed
