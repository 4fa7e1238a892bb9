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
submit() {
    sbatch --wait --array="$1" --chdir="$work" \
        --export="ALL,PATH=$work/bin:$PATH,LIST=$work/list.txt,OUT=$work/out,SHARDS=4" \
        "$here/../docs/batch/vantorell-array.sbatch"
}
submit 0-3
written=$(find "$work/out" -name '*_VANTORELL.wav' | wc -l)
done=$(grep -c '"status": *"done"' "$work/out/results.jsonl" || true)
inputs=$(grep -o '"input": *"[^"]*"' "$work/out/results.jsonl" | sort -u | wc -l)
echo "outputs $written of 12, done lines $done, distinct inputs $inputs"
[[ $written == 12 && $done == 12 && $inputs == 12 ]]

# Shard 1 (ep2, ep6, ep10) lost two outputs: submitting its index again writes just those.
sha256sum "$work"/out/*.wav >"$work/sums"
rm "$work/out/ep2_VANTORELL.wav" "$work/out/ep6_VANTORELL.wav" "$work/out/results.jsonl"
submit 1
echo "re-run of shard 1: $(grep -o '[a-z0-9]*\.wav", "output[^}]*"status": *"[a-z]*"' "$work/out/results.jsonl" |
    sed 's/\.wav".*"status": *"/ /; s/"$//' | paste -sd ',')"
sha256sum -c --quiet "$work/sums" && echo "all 12 outputs as the first run wrote them"
