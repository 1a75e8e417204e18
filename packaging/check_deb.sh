#!/bin/sh
# Checks a built package: its files and fields, lintian without errors, and the programs run
# from a scratch root it is unpacked into. Usage: check_deb.sh build/deb/vantomir_1.0_amd64.deb
set -eu
deb=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

doc=usr/share/doc/vantomir
want="usr/bin/vantomir usr/bin/vantomir-event usr/bin/zeptra usr/share/man/man1/vantomir.1.gz
usr/share/man/man1/vantomir-event.1.gz usr/share/man/man1/zeptra.1.gz $doc/README.md $doc/changelog.gz $doc/copyright
$doc/examples/vantomir-mail-event.service $doc/examples/vantomir-mail-event.timer
$doc/examples/vantomir-purge.service $doc/examples/vantomir-purge.timer
$doc/examples/vantomir.env $doc/examples/tags.example"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub("^\\./", "", $6); print $6 }' | sort >"$scratch/files"
echo "$want" | tr ' ' '\n' | sed '/^$/d' | sort >"$scratch/want"
if ! cmp -s "$scratch/files" "$scratch/want"; then
  echo "package files differ from those expected:" >&2
  diff "$scratch/want" "$scratch/files" >&2 || true
  exit 1
fi
dpkg-deb -c "$deb" | awk '$2 != "root/root" { print "not owned by root: " $0; bad = 1 } END { exit bad }'

# Run time needs only what the binaries link; the packer beside it is a recommendation.
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | while read -r lib; do
  case "$lib" in libc6 | libgcc-s1 | libstdc++6) ;; *) echo "unexpected dependency $lib" >&2; exit 1 ;; esac
done
[ "$(dpkg-deb -f "$deb" Recommends)" = crashmail ] || { echo "crashmail not recommended" >&2; exit 1; }

# Errors fail; warnings are shown and were judged one by one (README, "Installing").
root_flag=""
[ "$(id -u)" = 0 ] && root_flag=--allow-root
lintian $root_flag --fail-on error "$deb"

dpkg -x "$deb" "$scratch/root"
version=$("$scratch/root/usr/bin/vantomir" --version)
[ "$version" = "vantomir version 1.O" ] || { echo "vantomir --version: $version" >&2; exit 1; }
echo "$version, run from $scratch/root/usr/bin"
"$scratch/root/usr/bin/vantomir-event" --help | grep -q '^usage: vantomir-event' ||
  { echo "vantomir-event does not run from the package" >&2; exit 1; }
zcat "$scratch/root/usr/share/man/man1/vantomir.1.gz" | grep -q 'emit\\-lines' ||
  { echo "the manual page says nothing of --emit-lines" >&2; exit 1; }
# The licence: MIT (Debian's Expat) for every file, held by the vantomir developers, in Debian's
# format, its text word for word that of LICENSE.
copyright="$scratch/root/$doc/copyright"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  { echo "copyright is not in Debian's machine-readable format" >&2; exit 1; }
files=$(awk '/^Files: \*$/ { on = 1 } on && /^$/ { exit } on' "$copyright")
if ! echo "$files" | grep -qx 'Copyright: [0-9-]* the vantomir developers' ||
  ! echo "$files" | grep -qx 'License: Expat'; then
  echo "copyright: Files: * is not Expat of the vantomir developers:" >&2
  echo "$files" >&2
  exit 1
fi
awk '/^License: Expat$/ && !/^Files/ { n++ } n == 2 && !/^License:/ { sub("^ ", ""); if ($0 == ".") $0 = ""; print }' \
  "$copyright" >"$scratch/licence"
sed -n '/^Permission is hereby granted/,$p' "$(dirname "$0")/../LICENSE" >"$scratch/licence.want"
cmp -s "$scratch/licence" "$scratch/licence.want" ||
  { echo "copyright's Expat text differs from LICENSE:" >&2; diff "$scratch/licence.want" "$scratch/licence" >&2; exit 1; }
grep -qx 'Copyright (c) [0-9-]* the vantomir developers' "$(dirname "$0")/../LICENSE" ||
  { echo "LICENSE is not held by the vantomir developers" >&2; exit 1; }
echo "package $deb: files, fields, licence and lintian checked"
