#!/bin/bash
# One task of a Slurm job array: the task's shard of a folder of images. Submitted by
# submit.sh, which also queues the merge after the last task; by hand:
#
#   sbatch --array=1-16 --export=ALL,INPUT=/shared/scans,OUTPUT=/shared/results,SHARDS=16 \
#       histseg-array.sbatch
#
# The shard index comes from SLURM_ARRAY_TASK_ID minus SLURM_ARRAY_TASK_MIN, so the
# array may be numbered from 0 or from 1. An image that fails is an error row of the
# summary, not a failed task.
#SBATCH --job-name=histseg
#SBATCH --cpus-per-task=4
#SBATCH --mem=2G
set -euo pipefail
: "${INPUT:?set INPUT to the folder of images}"
: "${OUTPUT:?set OUTPUT to the output directory}"
: "${SHARDS:?set SHARDS to the number of array tasks}"
TOOL="${HISTSEG_BATCH:-histseg-batch}"
status=0
"$TOOL" -q -j "${SLURM_CPUS_PER_TASK:-1}" --shard "auto/$SHARDS" -o "$OUTPUT" "$INPUT" || status=$?
# 1: some images failed (their rows say why); anything else is a failed task.
[ "$status" -eq 0 ] || [ "$status" -eq 1 ]
