#!/bin/sh
# The kill test at every call of every run (kill_test.py --all), shared out among N
# processes, each in a mount namespace with a /tmp of its own (the tosser's lock file lies
# in /tmp, and each process packs its own copy of the sample). Needs root for the
# namespaces. Prints each shard's summary and ends 0 when every shard passed.
#     tools/kill_all.sh BUILD_DIR [N]
set -u
if [ $# -lt 1 ] || [ ! -x "$1/zavik" ]; then
  echo "usage: $0 BUILD_DIR [N]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shards=${2:-$(nproc)}
test_script=$(cd "$(dirname "$0")/.." && pwd)/tests/robustness/kill_test.py
logs=$(mktemp -d "${TMPDIR:-/tmp}/zavik-kill-all.XXXXXX")

k=0
while [ "$k" -lt "$shards" ]; do
  unshare -m sh -c 'mount -t tmpfs tmpfs /tmp && exec python3 "$0" "$1" --all --shard "$2"' \
    "$test_script" "$build" "$k/$shards" >"$logs/$k.log" 2>&1 &
  k=$((k + 1))
done
wait

failed=0
k=0
while [ "$k" -lt "$shards" ]; do
  echo "== shard $k/$shards"
  grep -E '^(ok|FAIL|OK|FAILED|kill_test)|^  ' "$logs/$k.log"
  tail -n 1 "$logs/$k.log" | grep -q '^OK' || failed=1
  k=$((k + 1))
done
echo "logs: $logs"
exit $failed
