#!/usr/bin/env bash
# Makes the Debian package from BUILD_DIR (cpack -G DEB), installs it with apt, runs
# each installed program's --version and the installed histseg on a scratch copy of
# the sample named by HISTSEG_DATA_DIR, holds that run against the build tree's, and
# removes the package again. Needs root (apt-get) and the plain build of BUILD_DIR.
# Usage: tests/package/check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q histseg >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if dpkg-query -W -f='${Status}' histseg 2>/dev/null | grep -q "install ok installed"; then
  echo "package: a histseg package is installed already; remove it first" >&2
  exit 1
fi
rm -f "$build"/histseg_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
debs=("$build"/histseg_*_*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || { echo "package: no single .deb made" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Depends

# What the package must hold.
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents.txt"
for path in ./usr/bin/histseg ./usr/bin/histseg-report ./usr/bin/histseg-batch \
            ./usr/lib/libhistseg.a ./usr/include/histseg/histseg.hpp \
            ./usr/lib/cmake/histseg/histsegConfig.cmake ./usr/share/man/man1/histseg.1 \
            ./usr/share/histseg/blood_cells.txt; do
  grep -qx "$path" "$work/contents.txt" || { echo "package: $path is missing" >&2; exit 1; }
done

installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt.log" \
  || { cat "$work/apt.log"; exit 1; }
for program in histseg histseg-report histseg-batch; do
  "/usr/bin/$program" --version
  if strings "/usr/bin/$program" | grep -qF -e "$build" -e "$source"; then
    echo "package: /usr/bin/$program names $build or $source" >&2
    exit 1
  fi
done

# The installed histseg on a scratch copy of the sample, from another working
# directory, against the build tree's run (whose data directory holds the sample).
cmp "$source/data/blood_cells.txt" "$build/data/blood_cells.txt" \
  || { echo "package: $build/data/blood_cells.txt is not the sample" >&2; exit 1; }
mkdir -p "$work/data" "$work/elsewhere"
cp "$source/data/blood_cells.txt" "$work/data/"
(cd "$work/elsewhere" && HISTSEG_DATA_DIR="$work/data" /usr/bin/histseg </dev/null \
  >"$work/installed-trace.txt" 2>"$work/installed-errors.txt")
(cd "$build" && ./histseg </dev/null >"$work/tree-trace.txt" 2>"$work/tree-errors.txt")
cmp "$work/installed-trace.txt" "$work/tree-trace.txt"
cmp "$work/installed-errors.txt" "$work/tree-errors.txt"
for file in out.csv out1.csv out2.csv blood_cells1.txt; do
  cmp "$work/data/$file" "$build/data/$file"
done
# The library from the package, found by a project of its own with no prefix given.
cmake -S "$source/tests/consumer" -B "$work/consumer" >"$work/consumer.log" \
  && cmake --build "$work/consumer" >>"$work/consumer.log" || { cat "$work/consumer.log"; exit 1; }
"$work/consumer/histseg_consumer" "$work/data/blood_cells.txt" >/dev/null 2>"$work/levelled.txt"
cmp "$work/levelled.txt" "$build/data/blood_cells1.txt"
[ -z "$(ls -A "$work/elsewhere")" ] || { echo "package: histseg wrote into its working directory" >&2; exit 1; }
echo "package: installed; each program runs, histseg's run equals the build tree's, the"
echo "package: library builds a consumer project; removing it"
