#!/bin/sh
# The power-cut test's full set (crash_test.py --all: every recorded step a point, with 16
# seeded random states at each besides the fixed choices), shared out among N processes,
# each in a mount namespace with a /tmp of its own (tools/shard_all.sh). Needs root for
# the namespaces. Extra arguments go to every process (--seed S, --drop-flush N, --toss ...).
# Prints each shard's summary and ends 0 when every shard passed.
#     tools/crash_all.sh BUILD_DIR [N] [crash_test.py options...]
set -u
if [ $# -lt 1 ] || [ ! -x "$1/zavik" ]; then
  echo "usage: $0 BUILD_DIR [N] [crash_test.py options...]" >&2
  exit 2
fi
exec "$(dirname "$0")/shard_all.sh" "$(dirname "$0")/../tests/crash/crash_test.py" "$@"
