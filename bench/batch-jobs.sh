#!/bin/bash
# Throughput of vantorell-cli master --jobs 1 against --jobs 2 over the same inputs, and the CPU
# use of a single job (/usr/bin/time -v), so that the gain can be judged against an idle core.
#
#   bench/batch-jobs.sh build/cli/vantorell-cli FILE...
set -euo pipefail
cli=${1:?usage: $0 VANTORELL-CLI FILE...}
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "$@" >"$work/list.txt"

/usr/bin/time -v "$cli" master -q "$1" -o "$work/single.wav" 2>"$work/single.time"
echo "one input alone: $(grep -E 'Percent of CPU|Elapsed|Maximum resident' "$work/single.time" | sed 's/^\s*//' | paste -sd ';')"

for jobs in 1 2; do
    start=$(date +%s.%N)
    /usr/bin/time -v "$cli" master -q --from-list "$work/list.txt" --out-dir "$work/jobs$jobs" --jobs "$jobs" \
        2>"$work/jobs$jobs.time"
    end=$(date +%s.%N)
    seconds=$(echo "$end - $start" | bc)
    echo "--jobs $jobs: $# files in $seconds s, $(grep -E 'Percent of CPU|Maximum resident' "$work/jobs$jobs.time" | sed 's/^\s*//' | paste -sd ';')"
done
cmp <(cd "$work/jobs1" && sha256sum *) <(cd "$work/jobs2" && sha256sum *) && echo "outputs of --jobs 1 and 2 identical"
