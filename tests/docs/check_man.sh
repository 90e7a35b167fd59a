#!/bin/sh
# A manual page renders without a warning or an error, as man(1) shows it and under
# groff's strictest warnings, and has the sections a reader looks for, its NAME
# line naming the page. Exit 77 (skipped) where groff is not installed.
#   check_man.sh PAGE
set -u
page=$1
name=$(basename "$page" .1)
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed (Debian: groff-base): $page not checked"
  exit 77
fi
status=0
if ! out=$(groff -man -ww -z -Tutf8 "$page" 2>&1) || [ -n "$out" ]; then
  echo "$page: groff -man -ww:"
  echo "$out"
  status=1
fi
if command -v man >/dev/null 2>&1; then
  if ! out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || [ -n "$out" ]; then
    echo "$page: man -l:"
    echo "$out"
    status=1
  fi
  if ! MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^ *$name  *- "; then
    echo "$page: man -l shows no NAME line for $name"
    status=1
  fi
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  if ! grep -qE "^\.SH \"?$section\"?\$" "$page"; then
    echo "$page: no $section section"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$page: renders cleanly, every section there"
exit "$status"
