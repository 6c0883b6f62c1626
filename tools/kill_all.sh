#!/bin/sh
# The kill test at every call of every run (kill_test.py --all), shared out among N
# processes, each in a mount namespace with a /tmp of its own (tools/shard_all.sh). Needs
# root for the namespaces. Prints each shard's summary and ends 0 when every shard passed.
#     tools/kill_all.sh BUILD_DIR [N]
set -u
if [ $# -lt 1 ] || [ ! -x "$1/zavik" ]; then
  echo "usage: $0 BUILD_DIR [N]" >&2
  exit 2
fi
tools=$(dirname "$0")
exec "$tools/shard_all.sh" "$tools/../tests/robustness/kill_test.py" "$1" "${2:-$(nproc)}"
