#!/bin/bash
# The workflow examples on a small folder: the Snakefile run locally, and the Slurm
# scripts under a stand-in sbatch that runs the tasks one after another. Each must
# leave a summary byte for byte that of one unsharded run. Exit 77 (skipped) without
# snakemake.
#   workflows_check.sh HISTSEG_BATCH SOURCE_DIR SAMPLE WORK_DIR
set -euo pipefail
batch="$1" source_dir="$2" sample="$3" work="$4"
rm -rf "$work"
mkdir -p "$work/images/sub" "$work/bin"
cd "$work"

# Eight inputs: copies of the sample, a small gray PGM and a damaged file, so that
# the summaries hold an error row too.
for name in a b c d e; do cp "$sample" "images/$name.txt"; done
head -c 60000 "$sample" > images/f.txt
{ printf 'P5\n16 12\n255\n'; head -c 192 /dev/urandom; } > images/g.pgm
printf 'P5\n16 12\n255\nshort' > images/h.pgm

status=0
"$batch" -q -o reference images 2>reference.log || status=$?
[ "$status" -le 1 ] || { echo "the reference run failed ($status)"; exit 1; }

same_as_reference() {
  for f in summary.csv summary.jsonl; do
    if ! cmp "reference/$f" "$1/$f"; then
      echo "$1/$f differs from one unsharded run's"
      exit 1
    fi
  done
}

if command -v snakemake >/dev/null; then
  snakemake -q -s "$source_dir/examples/snakemake/Snakefile" --cores 3 -d "$work" \
    --config input=images output=snake shards=3 tool="$batch" >snakemake.log 2>&1 \
    || { cat snakemake.log; exit 1; }
  same_as_reference snake
  [ -s snake/index.html ] || { echo "the Snakefile wrote no gallery"; exit 1; }
  echo "snakemake: 3 shards merged into the summary of one run, and its gallery"
else
  echo "snakemake not installed: the Snakefile is not checked"
  skipped=1
fi

# A stand-in for sbatch: array tasks run in turn with Slurm's variables, --wrap
# commands by the shell, each "job" printing an id as --parsable does.
cat > bin/sbatch <<'FAKE'
#!/bin/bash
set -euo pipefail
array="" wrap="" script="" exports=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --array=*) array="${1#--array=}" ;;
    --export=*) IFS=, read -ra parts <<<"${1#--export=}"
                for p in "${parts[@]}"; do [ "$p" = ALL ] || exports+=("$p"); done ;;
    --wrap) wrap="$2"; shift ;;
    --*) ;;
    *) script="$1" ;;
  esac
  shift
done
if [ -n "$wrap" ]; then
  bash -c "$wrap" >&2
  echo 1002
  exit 0
fi
first="${array%-*}" last="${array#*-}"
for ((k = first; k <= last; k++)); do
  env "${exports[@]}" SLURM_ARRAY_TASK_ID="$k" SLURM_ARRAY_TASK_MIN="$first" \
    SLURM_CPUS_PER_TASK=2 bash "$script" >&2
done
echo 1001
FAKE
chmod +x bin/sbatch
PATH="$work/bin:$PATH" HISTSEG_BATCH="$batch" \
  bash "$source_dir/examples/slurm/submit.sh" images slurm 4 >slurm.log 2>&1 \
  || { cat slurm.log; exit 1; }
same_as_reference slurm
echo "slurm: 4 array tasks merged into the summary of one run"
[ -z "${skipped:-}" ] || exit 77
