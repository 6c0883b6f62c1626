#!/bin/sh
# The demo of `make demo`: writes a small sample mail directory into BUILD_DIR/demo, shows
# its areas, packs one copy with Zavik as a sysop would (zavik.ctl), a second copy with
# "-sqcfg -log zavik.log" and a third with the sample's husky configuration
# ("-fidoconfig husky/config", areas purged by age, by count and by both, netmail with
# -keepUnread; a dry run first shows what it would kill), shows the areas
# after each run and the logs, and checks every packed area against the sample's manifest.
# Last it damages one base of a fourth copy, shows the night stopping at it, repairs it with
# zavik-fix and packs again.
#     tools/demo.sh BUILD_DIR
set -u

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
# Zavik packs by the clock, and the checks below by the day the sample is made for: were
# midnight to come while the demo runs, the two would differ by a day. So with faketime
# the demo runs on a clock of its own, the real one moved back to 23:00 when the demo
# starts in the day's last hour (else not moved at all). Without faketime it runs on the
# real clock.
if [ -z "${ZAVIK_DEMO_CLOCK:-}" ] && command -v faketime >/dev/null 2>&1; then
  ZAVIK_DEMO_CLOCK=$(date '+%Y-%m-%d %H:%M:%S')
  case $ZAVIK_DEMO_CLOCK in
    *" 23:"*) ZAVIK_DEMO_CLOCK="${ZAVIK_DEMO_CLOCK% *} 23:00:00" ;;
  esac
  # The offset from the real clock (which a faked clock around the demo does not show).
  offset=$(($(date -d "$ZAVIK_DEMO_CLOCK" +%s) - $(env -u LD_PRELOAD date +%s)))
  case $offset in
    -*) ;;
    *) offset=+$offset ;;
  esac
  export ZAVIK_DEMO_CLOCK NO_FAKE_STAT=1
  exec faketime -f "$offset" sh "$0" "$@"
fi

build=$(cd "$1" && pwd)
tools=$(cd "$(dirname "$0")" && pwd)
demo=$build/demo
today=$(date +%Y-%m-%d)
failed=0

heading() {
  printf '\n== %s\n\n' "$1"
}

# One summary line per area of the mail directory in the current folder.
summaries() {
  if [ ! -x "$build/zavik-list" ]; then
    echo "(zavik-list is not built)"
    return
  fi
  for base in squish/*.sqd squish/*.SQD; do
    [ -e "$base" ] && "$build/zavik-list" --summary "${base%.*}"
  done
  for base in jam/*.jhr; do
    [ -e "$base" ] && "$build/zavik-list" --summary "${base%.jhr}"
  done
  for folder in msg/*/; do
    [ -d "$folder" ] && "$build/zavik-list" --summary "$folder"
  done
}

# Runs Zavik in mail directory $1 with the options that follow.
pack() {
  directory=$1
  shift
  echo "\$ cd $directory && zavik $*"
  if [ ! -x "$build/zavik" ]; then
    echo "(zavik is not built)"
    failed=1
    return
  fi
  (cd "$directory" && "$build/zavik" "$@")
  status=$?
  echo "(exit code $status)"
  [ "$status" -eq 0 ] || failed=1
}

check() {
  if python3 "$tools/check_sample.py" "$demo/manifest.json" "$1" --today "$today" --list "$2"; then
    :
  else
    failed=1
  fi
}

# After a run in mail directory $1: its areas, its log $3 when one is named, and the check
# of every packed area against the manifest, by the area list $2.
after_packing() {
  echo
  echo "Areas after packing:"
  (cd "$1" && summaries)
  echo
  if [ $# -ge 3 ]; then
    echo "$3:"
    if [ -f "$1/$3" ]; then
      tr -d '\r' <"$1/$3" | sed 's/^/    /'
    else
      echo "    (no log written)"
    fi
    echo
  fi
  check "$1" "$2"
}

command -v python3 >/dev/null 2>&1 || { echo "The demo needs python3." >&2; exit 1; }

rm -rf "$demo"
mkdir -p "$demo"

heading "A sample mail directory"
python3 "$tools/make_sample.py" --out "$demo/sample" --seed 1 --today "$today" \
  --manifest "$demo/manifest.json" || exit 1
cp -R "$demo/sample" "$demo/ctl"
cp -R "$demo/sample" "$demo/sqcfg"
cp -R "$demo/sample" "$demo/husky"
echo
echo "zavik.ctl:"
tr -d '\r' <"$demo/sample/zavik.ctl" | sed 's/^/    /'
echo
echo "Areas before packing:"
(cd "$demo/sample" && summaries)

heading "Packing with zavik.ctl"
pack "$demo/ctl"
after_packing "$demo/ctl" zavik.ctl

heading "Packing with squish.cfg and a log"
pack "$demo/sqcfg" -sqcfg -log zavik.log
after_packing "$demo/sqcfg" squish.cfg zavik.log

heading "Packing with the husky configuration and a log"
for file in config areas; do
  echo "husky/$file:"
  sed 's/^/    /' "$demo/sample/husky/$file"
  echo
done
echo "First a dry run: what the run would kill, with nothing written (NETMAIL keeps its"
echo "unread messages by -keepUnread, whatever their age)."
echo
pack "$demo/husky" -fidoconfig husky/config -dryrun
echo
pack "$demo/husky" -fidoconfig husky/config -log zavik.log
after_packing "$demo/husky" fidoconfig zavik.log

heading "A damaged base: the night stops at it, zavik-fix repairs it, the next night packs it"
cp -R "$demo/sample" "$demo/damaged"
damaged=$demo/damaged/squish/ru.sysop
echo "squish/ru.sysop loses the second half of its index, as a tosser that ran out of disk leaves it."
index_size=$(wc -c <"$damaged.sqi")
truncate -s $((index_size / 2)) "$damaged.sqi"
echo
echo "\$ cd $demo/damaged && zavik"
(cd "$demo/damaged" && "$build/zavik" -nocntr)
status=$?
echo "(exit code $status: the night stops at the damaged base, every night until it is repaired)"
[ "$status" -eq 1 ] || failed=1
echo
echo "\$ cd $demo/damaged && zavik-fix squish/ru.sysop"
(cd "$demo/damaged" && "$build/zavik-fix" squish/ru.sysop)
status=$?
echo "(exit code $status)"
[ "$status" -eq 0 ] || failed=1
echo
pack "$demo/damaged" -nocntr
echo
echo "Areas after the repair and the pack:"
(cd "$demo/damaged" && summaries)

heading "Result"
if [ "$failed" -eq 0 ]; then
  echo "OK: all three runs packed every area as the sample's manifest expects, and the damaged base was"
  echo "repaired and then packed."
else
  echo "FAILED: see above. The directories are in $demo."
  if [ "$(date +%Y-%m-%d)" != "$today" ]; then
    echo "Midnight came while the demo ran (without faketime it runs on the real clock): run it again."
  fi
fi
exit "$failed"
