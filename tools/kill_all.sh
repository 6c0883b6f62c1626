#!/bin/sh
# The kill test at every call of every run (kill_test.py --all), shared out among N
# processes, each in a mount namespace with a /tmp of its own (tools/shard_all.sh). Needs
# root for the namespaces. Extra arguments go to every process (--toss: new mail tossed in
# after each kill). Prints each shard's summary and ends 0 when every shard passed.
#     tools/kill_all.sh BUILD_DIR [N] [kill_test.py options...]
set -u
if [ $# -lt 1 ] || [ ! -x "$1/zavik" ]; then
  echo "usage: $0 BUILD_DIR [N] [kill_test.py options...]" >&2
  exit 2
fi
exec "$(dirname "$0")/shard_all.sh" "$(dirname "$0")/../tests/robustness/kill_test.py" "$@"
