#!/bin/bash
# Queues the analysis of a folder of images as a Slurm job array of SHARDS tasks,
# then the merge of their summaries once every task has ended.
#
#   examples/slurm/submit.sh /shared/scans /shared/results 16
set -euo pipefail
if [ "$#" -ne 3 ]; then
  echo "usage: $0 INPUT OUTPUT SHARDS" >&2
  exit 2
fi
INPUT="$1" OUTPUT="$2" SHARDS="$3"
TOOL="${HISTSEG_BATCH:-histseg-batch}"
here="$(cd "$(dirname "$0")" && pwd)"
array=$(sbatch --parsable --array="1-$SHARDS" \
  --export="ALL,INPUT=$INPUT,OUTPUT=$OUTPUT,SHARDS=$SHARDS,HISTSEG_BATCH=$TOOL" \
  "$here/histseg-array.sbatch")
# afterany: a merge also after failed tasks, which then refuses with the missing shard.
sbatch --parsable --dependency="afterany:${array%%;*}" --job-name=histseg-merge \
  --wrap "$(printf '%q merge -o %q %q' "$TOOL" "$OUTPUT" "$OUTPUT")"
