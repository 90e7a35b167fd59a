#!/usr/bin/env bash
# How long the gallery of a large batch takes to open in headless Chromium, and to
# write.
#
#   bench/batch/gallery_open.sh BUILD_DIR [IMAGES] [ROUNDS]
#
# IMAGES (default 1000) plain PGM images, 1 in 50 of them a file that is no image
# (so the page has failed rows); image i is 200 x 150 pixels of a gradient with
# offset i mod 97, every 7th one 40 x 40 (flagged "resampled"), every 11th one of a
# single gray (flagged "dominant_class"). One histseg-batch run writes the folders,
# then "histseg-batch gallery" writes the page twice (the thumbnails made, then found
# up to date). The page is then opened ROUNDS times (default 5) in a frame of a
# harness page, which reads the frame's own clock at its load event after forcing a
# layout (the time from the navigation to a page parsed, styled, laid out and
# scripted, with the thumbnails in view loaded), the first contentful paint, and
# the time of one sort by a column and one filter, each with its layout. Side by side
# in each round: the wall time of the Chromium process dumping the page, and dumping
# an empty page (the browser's own start and stop). Set TMPDIR to choose the disk.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 3 ]]; then
  echo "usage: $0 BUILD_DIR [IMAGES] [ROUNDS]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
images=${2:-1000}
rounds=${3:-5}
chromium=${HISTSEG_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[[ -n "$chromium" ]] || { echo "needs chromium (apt-get install chromium)" >&2; exit 1; }
cmake --build "$build" --target histseg-batch >/dev/null
batch="$build/histseg-batch"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in" "$scratch/profile"
awk -v n="$images" -v dir="$scratch/in" 'BEGIN {
  for (i = 0; i < n; ++i) {
    file = sprintf("%s/img%04d.pgm", dir, i)
    if (i % 50 == 49) { print "not an image" > file; close(file); continue }
    w = (i % 7 == 6) ? 40 : 200; h = (i % 7 == 6) ? 40 : 150
    printf "P2\n%d %d\n255\n", w, h > file
    for (y = 0; y < h; ++y) {
      line = ""
      for (x = 0; x < w; ++x) {
        v = (i % 11 == 10) ? 128 : int((x * 255 / w + y * 64 / h + i % 97) % 256)
        line = line v " "
      }
      print line > file
    }
    close(file)
  }
}'

now_us() {
  local t=$EPOCHREALTIME
  echo $((10#${t//[!0-9]/}))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
browse() {  # MODE URL: the browser headless on URL, standard output kept
  local sandbox=()
  [[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)
  timeout 120 "$chromium" --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --hide-scrollbars --allow-file-access-from-files "${sandbox[@]}" \
    --user-data-dir="$scratch/profile" --window-size=1400,1000 "$1" "$2" 2>/dev/null
}

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "browser: $("$chromium" --version 2>/dev/null | head -n 1)"

out="$scratch/out"
t0=$(now_us)
"$batch" -q -o "$out" "$scratch/in" 2>/dev/null || true  # the broken files fail the run
t1=$(now_us)
"$batch" gallery -q "$out"
t2=$(now_us)
"$batch" gallery -q "$out"
t3=$(now_us)
rows=$(grep -c ' data-order="' "$out/index.html" || true)
echo "batch:   $images inputs analysed in $(((t1 - t0) / 1000)) ms"
echo "gallery: $rows rows, index.html $(du -k "$out/index.html" | cut -f1) KB," \
  "$(find "$out/.gallery" -name '*.png' | wc -l) thumbnails ($(du -sk "$out/.gallery" | cut -f1) KB)"
echo "         written in $(((t2 - t1) / 1000)) ms with the thumbnails made," \
  "$(((t3 - t2) / 1000)) ms with them up to date"

cat >"$out/bench.html" <<'EOF'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
function measure(frame) {
  var w = frame.contentWindow, d = frame.contentDocument, p = w.performance;
  d.body.getBoundingClientRect();
  var open = p.now();
  var nav = p.getEntriesByType('navigation')[0];
  var paint = p.getEntriesByType('paint').filter(function (e) {
    return e.name === 'first-contentful-paint';
  });
  var t0 = p.now();
  d.querySelector('#gallery .head button[data-key="classes"]').click();
  d.body.getBoundingClientRect();
  var t1 = p.now();
  var flag = d.getElementById('flag-filter');
  flag.value = 'any';
  flag.dispatchEvent(new Event('change'));
  d.body.getBoundingClientRect();
  var t2 = p.now();
  document.getElementById('result').textContent = [
    'open ' + open.toFixed(1), 'dcl ' + nav.domContentLoadedEventEnd.toFixed(1),
    'fcp ' + (paint.length ? paint[0].startTime.toFixed(1) : 'none'),
    'sort ' + (t1 - t0).toFixed(1), 'filter ' + (t2 - t1).toFixed(1),
    'rows ' + d.querySelectorAll('#rows > [data-order]').length].join('\n');
}
</script></head><body>
<iframe src="index.html" width="1380" height="980" onload="measure(this)"></iframe>
<pre id="result">not measured</pre>
</body></html>
EOF
echo "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>" >"$out/empty.html"

opens=() dcls=() fcps=() sorts=() filters=() pages=() blanks=()
for ((r = 1; r <= rounds; ++r)); do
  result=$(browse --dump-dom "file://$out/bench.html" | sed -n '/<pre id="result">/,/<\/pre>/p')
  value() { sed -n "s/.*\\b$1 \\([0-9.a-z]*\\).*/\\1/p" <<<"$result" | head -n 1; }
  [[ $(value rows) == "$rows" ]] || { echo "round $r: the page did not load: $result" >&2; exit 1; }
  t0=$(now_us)
  browse --dump-dom "file://$out/index.html" >/dev/null
  t1=$(now_us)
  browse --dump-dom "file://$out/empty.html" >/dev/null
  t2=$(now_us)
  opens+=("$(value open)") dcls+=("$(value dcl)") fcps+=("$(value fcp)")
  sorts+=("$(value sort)") filters+=("$(value filter)")
  pages+=($(((t1 - t0) / 1000))) blanks+=($(((t2 - t1) / 1000)))
  echo "round $r: opened in $(value open) ms (DOMContentLoaded $(value dcl) ms, first paint" \
    "$(value fcp) ms); sort $(value sort) ms, filter $(value filter) ms;" \
    "browser process $((${pages[-1]})) ms, on an empty page $((${blanks[-1]})) ms"
done
m() { printf '%s\n' "$@" | median; }
echo "median of $rounds rounds: opened in $(m "${opens[@]}") ms (DOMContentLoaded $(m "${dcls[@]}") ms," \
  "first paint $(m "${fcps[@]}") ms); sort $(m "${sorts[@]}") ms, filter $(m "${filters[@]}") ms;" \
  "browser process $(m "${pages[@]}") ms against $(m "${blanks[@]}") ms on an empty page"
