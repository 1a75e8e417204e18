#!/bin/sh
# The manual pages render without a groff warning (-ww), and the paragraphs of vantomir(1) that
# belong to OPTIONS itself stand at the section's indentation, not under the option before them.
# Usage: check_man_pages.sh MANDIR; exit 77 (skipped) where groff is not installed.
set -eu
dir=$1
command -v groff >/dev/null 2>&1 || { echo "groff is not installed: not checked"; exit 77; }
bad=0
for page in "$dir"/*.1; do
  warnings=$(groff -ww -z -man -Tutf8 "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page:" >&2
    echo "$warnings" >&2
    bad=1
  fi
done
text=$(groff -man -Tascii -P-cbou -rLL=100n "$dir/vantomir.1" 2>/dev/null)
# The section's own text starts 7 columns in; an option's text 14.
for start in 'With +more +than +one +action' 'The +options +may +stand' '-N +No +netmail' \
  'A +parameter +that +holds +none' 'A +parameter +that +begins +with'; do
  if ! echo "$text" | grep -Eq "^ {7}$start"; then
    echo "vantomir.1: \"$start\" does not start at the indentation of OPTIONS:" >&2
    echo "$text" | grep -E "^ *$start" >&2 || echo "(not found)" >&2
    bad=1
  fi
done
exit $bad
