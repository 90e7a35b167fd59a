#!/bin/sh
# Reruns the executable of BUILD_DIR on every golden fixture and rewrites the expected
# files in this directory. Only for a change of the output that is meant: review the
# diff before committing it.
#
#   tests/golden/regenerate.sh BUILD_DIR
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
exe="$build/tests/e2e/histseg_e2e_local"
make_fixture="$build/tests/e2e/histseg_golden_fixture"
for tool in "$exe" "$make_fixture"; do
  if [ ! -x "$tool" ]; then
    echo "$0: $tool is missing; build the tests in $build first" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM

for name in $("$make_fixture" --list); do
  run="$scratch/$name"
  # The same layout as the test's: data/ and tmp/ in the working directory.
  mkdir -p "$run/data" "$run/tmp"
  "$make_fixture" "$name" >"$run/data/blood_cells.txt"
  status=0
  (cd "$run" && TMPDIR="$run/tmp" "$exe" </dev/null >stdout.txt 2>stderr.txt) || status=$?

  dest="$here/$name"
  rm -rf "$dest"
  mkdir -p "$dest"
  cp "$run/stdout.txt" "$run/stderr.txt" "$dest/"
  echo "$status" >"$dest/status"
  for out in out.csv out1.csv out2.csv blood_cells1.txt; do
    if [ -f "$run/data/$out" ]; then cp "$run/data/$out" "$dest/"; fi
  done
  echo "$name: exit $status"
done
