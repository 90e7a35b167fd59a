#!/bin/sh
# Every relative link of the given Markdown files must lead to a file or directory of
# the tree, and a link with "#anchor" into a Markdown file to one of its headings (as
# the anchor a Markdown renderer makes of it: lower case, punctuation dropped, blanks
# as hyphens, "-1", "-2" ... for repeats). Links inside code are not links.
#   check_links.sh FILE.md...
set -u
export LC_ALL=C

# The links of one file, "LINE TARGET" a line, outside fenced blocks and code spans.
links() {
  awk '
    /^[ \t]*```/ { fenced = !fenced; next }
    fenced { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^) \t]+([ \t]+"[^"]*")?\)/)) {
        target = substr(line, RSTART + 2, RLENGTH - 3)
        sub(/[ \t].*$/, "", target)
        print FNR, target
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$1"
}

# The anchors of one Markdown file, one a line.
anchors() {
  awk '
    /^[ \t]*```/ { fenced = !fenced; next }
    fenced || !/^#+[ \t]/ { next }
    {
      text = $0
      sub(/^#+[ \t]+/, "", text)
      sub(/[ \t]+#*[ \t]*$/, "", text)
      text = tolower(text)
      gsub(/[^a-z0-9 _-]/, "", text)
      gsub(/ /, "-", text)
      n = seen[text]++
      print (n ? text "-" n : text)
    }' "$1"
}

list=$(mktemp)
trap 'rm -f "$list"' EXIT
status=0
for file in "$@"; do
  if [ ! -f "$file" ]; then
    echo "$file: no such file"
    status=1
    continue
  fi
  dir=$(dirname "$file")
  links "$file" >"$list"
  while read -r line target; do
    case "$target" in
      http://* | https://* | mailto:*) continue ;;
    esac
    path=${target%%#*}
    anchor=
    case "$target" in
      *'#'*) anchor=${target#*#} ;;
    esac
    if [ -z "$path" ]; then
      resolved=$file
    else
      case "$path" in
        /*) resolved=$path ;;
        *) resolved=$dir/$path ;;
      esac
    fi
    if [ ! -e "$resolved" ]; then
      echo "$file:$line: $target: no such file ($resolved)"
      status=1
      continue
    fi
    if [ -n "$anchor" ]; then
      case "$resolved" in
        *.md)
          if ! anchors "$resolved" | grep -qxF -- "$anchor"; then
            echo "$file:$line: $target: no heading of $resolved has the anchor #$anchor"
            status=1
          fi
          ;;
      esac
    fi
  done <"$list"
done
[ "$status" -eq 0 ] && echo "every link of $# files leads somewhere"
exit "$status"
