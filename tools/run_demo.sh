#!/bin/sh
# Runs the mail cycle on a fresh demo BBS: drive C: is the demo tree, the BBS home is C:\BBS.
set -eu
bin=$(cd "$1" && pwd)
mkdir -p "$2"
rm -rf "$2"
mkdir -p "$2"
demo=$(cd "$2" && pwd)
"$bin/make_demo_bbs" "$demo"
export QUILLMAR_DRIVE_C="$demo"
cd "$demo/BBS"
step() {
  echo
  echo "== vantomir $*"
  "$bin/vantomir" "$@" || echo "(exit code $?)"
}
step -T
step -S
step -P
echo
echo "== zeptra"
"$bin/zeptra" || echo "(exit code $?)"
echo
echo "The demo BBS is in $demo (drive C:)."
