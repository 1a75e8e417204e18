#!/bin/sh
# Runs the mail cycle on a fresh demo BBS: drive C: is the demo tree, the BBS home is C:\BBS.
# After each step it shows what changed in the tree, as the project's own readers see it.
set -eu
bin=$(cd "$1" && pwd)
mkdir -p "$2"
rm -rf "$2"
mkdir -p "$2"
demo=$(cd "$2" && pwd)
"$bin/make_demo_bbs" "$demo"
export QUILLMAR_DRIVE_C="$demo"
cd "$demo/BBS"

state=$(mktemp)
trap 'rm -f "$state" "$state.new"' EXIT

# The lines of the tree's state that differ from the last report (all of them the first time).
report() {
  "$bin/demo_report" >"$state.new"
  if [ -s "$state" ]; then
    grep -vxF -f "$state" "$state.new" | sed 's/^/   now: /' || echo "   nothing changed"
  else
    sed 's/^/   /' "$state.new"
  fi
  mv "$state.new" "$state"
}

step() {
  echo
  echo "== vantomir $*"
  "$bin/vantomir" "$@" || echo "(exit code $?)"
  echo "-- what changed:"
  report
}

echo
echo "== the demo BBS before the first run"
report
step -T
step -S
step -P
echo
echo "== zeptra"
"$bin/zeptra" || echo "(exit code $?)"
echo "-- what changed:"
report
echo
echo "The demo BBS is in $demo (drive C:)."
