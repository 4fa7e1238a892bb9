#!/bin/bash
# A Slurm array job that masters a list of episodes: each task of the array takes one shard of the
# list. Submit with as many tasks as shards, numbered from 0:
#
#   sbatch --array=0-3 --export=ALL,LIST=episodes.txt,OUT=masters,SHARDS=4 vantorell-array.sbatch
#
# Outputs that exist are skipped, so a task that failed (exit code 1) or was cancelled (130/143)
# is retried by submitting its index again with the same SHARDS (sbatch --array=2 ...,SHARDS=4);
# exit code 2 means the command line or the list is wrong, and a retry cannot help.
#SBATCH --job-name=vantorell
#SBATCH --cpus-per-task=2
#SBATCH --mem-per-cpu=1G
#SBATCH --output=vantorell-%A_%a.log
set -euo pipefail

list=${LIST:?set LIST to the list of inputs}
out=${OUT:?set OUT to the output folder}
# Without SHARDS, the array is taken to be all of 0..N-1; a resubmitted part of it must say N.
shards=${SHARDS:-$((SLURM_ARRAY_TASK_MAX + 1))}
exec vantorell-cli master -q --from-list "$list" --out-dir "$out" \
    --shard "$SLURM_ARRAY_TASK_ID/$shards" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --results "$out/results.jsonl"
