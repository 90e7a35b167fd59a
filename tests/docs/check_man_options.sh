#!/bin/sh
# Every long option a tool's --help lists (its own and its subcommands') is
# described in its manual page, so that the page cannot fall behind the tool.
#   check_man_options.sh PAGE TOOL [SUBCOMMAND ...]
set -u
page=$1
tool=$2
shift 2
status=0
helps=$("$tool" --help) || { echo "$tool --help failed"; exit 1; }
for sub in "$@"; do
  more=$("$tool" "$sub" --help) || { echo "$tool $sub --help failed"; exit 1; }
  helps="$helps
$more"
done
options=$(printf '%s\n' "$helps" | grep -oE '(^|[ ,])--[a-z][a-z-]*' | sed 's/^[ ,]*//' | sort -u)
[ -n "$options" ] || { echo "$tool --help lists no long option"; exit 1; }
for option in $options; do
  # In roff a hyphen of an option is written \-.
  escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
  if ! grep -q -- "$escaped" "$page"; then
    echo "$page: $option (from $tool --help) is not described"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$page: describes every option of $tool"
exit "$status"
