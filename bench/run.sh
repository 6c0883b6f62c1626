#!/bin/sh
# make bench: the benchmarks of bench/run.py against the build in $1.
set -e
exec python3 "$(dirname "$0")/run.py" "$@"
