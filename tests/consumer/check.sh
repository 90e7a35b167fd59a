#!/usr/bin/env bash
# Installs the library from BUILD_DIR into a scratch prefix, builds the consumer
# project against the installed package alone, and checks that its in-memory analysis
# of the sample gives the levelled image that histseg writes for it. Then builds the
# same program in a parent project that takes the source tree in with
# add_subdirectory, which must see only the public headers.
# Usage: tests/consumer/check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$here" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null

# histseg's data directory is fixed at build time: the build's own holds the sample
# unless a user put an image there, so the consumer reads the same file from there.
(cd "$build/data" && "$build/histseg" </dev/null >/dev/null)
"$work/build/histseg_consumer" "$build/data/blood_cells.txt" >"$work/classes.txt" 2>"$work/levelled.txt"
cmp "$work/levelled.txt" "$build/data/blood_cells1.txt"
grep -q "^histseg 1\." "$work/classes.txt"
echo "consumer: built against the installed package; its levelled image equals histseg's"
cat "$work/classes.txt"

# The project as a subdirectory of another.
source=$(cd "$here/../.." && pwd)
cmake -S "$here/subproject" -B "$work/parent" -DHISTSEG_SOURCE_DIR="$source" -DCMAKE_BUILD_TYPE=Debug >"$work/parent.log" \
  || { cat "$work/parent.log"; exit 1; }
cmake --build "$work/parent" --target histseg_consumer >/dev/null
"$work/parent/histseg_consumer" "$build/data/blood_cells.txt" 2>"$work/levelled2.txt" >/dev/null
cmp "$work/levelled2.txt" "$build/data/blood_cells1.txt"
if cmake --build "$work/parent" --target histseg_private_include >"$work/private.log" 2>&1; then
  echo "a parent project could include the library's private headers"
  exit 1
fi
grep -q "read/reader.hpp" "$work/private.log"
echo "consumer: built inside a parent project through add_subdirectory, public headers only"
