#!/bin/sh
# The power-cut test's full set (crash_test.py --all: every recorded step a point, with 16
# seeded random states at each besides the fixed choices), shared out among N processes,
# each in a mount namespace with a /tmp of its own (the tosser's lock file lies in /tmp).
# Needs root for the namespaces. Extra arguments go to every process (--seed S,
# --drop-flush N ...). Prints each shard's summary and ends 0 when every shard passed.
#     tools/crash_all.sh BUILD_DIR [N] [crash_test.py options...]
set -u
if [ $# -lt 1 ] || [ ! -x "$1/zavik" ]; then
  echo "usage: $0 BUILD_DIR [N] [crash_test.py options...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
shards=$(nproc)
if [ $# -gt 0 ]; then
  shards=$1
  shift
fi
test_script=$(cd "$(dirname "$0")/.." && pwd)/tests/crash/crash_test.py
logs=$(mktemp -d "${TMPDIR:-/tmp}/zavik-crash-all.XXXXXX")

k=0
while [ "$k" -lt "$shards" ]; do
  unshare -m sh -c 'mount -t tmpfs tmpfs /tmp && s=$0 b=$1 k=$2 && shift 2 && exec python3 "$s" "$b" --all --shard "$k" "$@"' \
    "$test_script" "$build" "$k/$shards" "$@" >"$logs/$k.log" 2>&1 &
  k=$((k + 1))
done
wait

failed=0
k=0
while [ "$k" -lt "$shards" ]; do
  echo "== shard $k/$shards"
  grep -E '^(ok|FAIL|crash_test)|states tried|^  KNOWN' "$logs/$k.log"
  tail -n 1 "$logs/$k.log" | grep -q ' 0 failed otherwise' || failed=1
  k=$((k + 1))
done
echo "logs: $logs"
exit $failed
