#!/bin/bash
# Runs docs/batch/vantorell-array.sbatch as a 4-shard array over a 12-file list on a Slurm
# cluster (a single-node one from Debian's slurm-wlm will do) and checks that every output was
# written once and that the results file has one "done" line per input.
#
#   bench/slurm-array.sh build/cli/vantorell-cli SHARED_FOLDER
set -euo pipefail
cli=$(realpath "${1:?usage: $0 VANTORELL-CLI SHARED_FOLDER}")
work=$(realpath "${2:?usage: $0 VANTORELL-CLI SHARED_FOLDER}")
here=$(dirname "$(realpath "$0")")
mkdir -p "$work/in" "$work/bin"
ln -sf "$cli" "$work/bin/vantorell-cli"

espeak-ng -w "$work/seed.wav" "Episode of the back catalogue, mastered by a shard of an array job."
: >"$work/list.txt"
for i in $(seq 1 12); do
    sox "$work/seed.wav" -r 48000 "$work/in/ep$i.wav" gain -$((i % 6)) repeat 3
    echo "$work/in/ep$i.wav" >>"$work/list.txt"
done

rm -rf "$work/out" && mkdir "$work/out"
sbatch --wait --array=0-3 --chdir="$work" --export="ALL,PATH=$work/bin:$PATH,LIST=$work/list.txt,OUT=$work/out" \
    "$here/../docs/batch/vantorell-array.sbatch"

written=$(find "$work/out" -name '*_VANTORELL.wav' | wc -l)
done=$(grep -c '"status": *"done"' "$work/out/results.jsonl" || true)
inputs=$(grep -o '"input": *"[^"]*"' "$work/out/results.jsonl" | sort -u | wc -l)
echo "outputs $written of 12, done lines $done, distinct inputs $inputs"
[[ $written == 12 && $done == 12 && $inputs == 12 ]]
