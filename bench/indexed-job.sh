#!/bin/bash
# Runs the Kubernetes Indexed Job of docs/batch/vantorell-indexed-job.yaml without a cluster: the
# manifest is read (completions, parallelism, image, command, args, the volume's mount path) and each
# index is run as its pod would be, in a podman container of the same image with JOB_COMPLETION_INDEX
# set, at most `parallelism` at once, over a 12-episode list on a shared folder. Checks that every
# output is written exactly once and equals a single unsharded run in the same image, that the
# result lines count every input, and that an index run again after two masters are lost writes
# exactly those two.
#
#   bench/indexed-job.sh WORK
#
# Needs the image (bench/container-image.sh builds it) and python3-yaml. PODMAN_RUN_FLAGS as there.
set -euo pipefail
work=$(realpath -m "${1:?usage: $0 WORK}")
here=$(dirname "$(realpath "$0")")
manifest="$here/../docs/batch/vantorell-indexed-job.yaml"
read -r -a flags <<<"${PODMAN_RUN_FLAGS:-}"
podman=(podman)
[[ " ${PODMAN_RUN_FLAGS:-} " == *" --runtime runc "* ]] && podman+=(--cgroup-manager=cgroupfs)

# completions, parallelism, image, mount path, the command (it replaces the image's entry point, as
# in Kubernetes) as a JSON list, then the args, one a line.
mapfile -t job < <(python3 - "$manifest" <<'PY'
import sys, yaml
spec = yaml.safe_load(open(sys.argv[1]))["spec"]
assert spec["completionMode"] == "Indexed"
pod = spec["template"]["spec"]
c = pod["containers"][0]
print(spec["completions"]); print(spec["parallelism"]); print(c["image"])
print(c["volumeMounts"][0]["mountPath"])
import json; print(json.dumps(c["command"]))
for word in c["args"]:
    print(word)
PY
)
completions=${job[0]} parallelism=${job[1]} image=${job[2]} mount=${job[3]}
entrypoint=${job[4]}
args=("${job[@]:5}")
echo "manifest: $completions indexes, $parallelism at once, image $image, volume at $mount"

rm -rf "$work" && mkdir -p "$work/in" "$work/masters"
espeak-ng -w "$work/seed.wav" "One episode of the back catalogue, mastered by one index of the job."
for i in $(seq 1 12); do
    sox "$work/seed.wav" -r 48000 "$work/in/ep$i.wav" gain -$((i % 7 + 1)) repeat $((i % 3 + 1))
    echo "$mount/in/ep$i.wav" >>"$work/episodes.txt"
done

pod() { "${podman[@]}" run --rm "${flags[@]}" -e JOB_COMPLETION_INDEX="$1" -v "$work:$mount" --entrypoint "$entrypoint" "$image" "${args[@]}"; }
start=$SECONDS
for k in $(seq 0 $((completions - 1))); do
    pod "$k" &
    while (($(jobs -rp | wc -l) >= parallelism)); do wait -n; done
done
wait
echo "$completions indexes in $((SECONDS - start)) s"

"${podman[@]}" run --rm "${flags[@]}" -v "$work:$mount" "$image" master -q --from-list "$mount/episodes.txt" --out-dir "$mount/single"
written=$(find "$work/masters" -name '*_VANTORELL.wav' | wc -l)
for f in "$work"/single/*_VANTORELL.wav; do cmp "$f" "$work/masters/$(basename "$f")"; done
done_lines=$(grep -c '"status": *"done"' "$work/masters/results.jsonl")
inputs=$(grep -o '"input": *"[^"]*"' "$work/masters/results.jsonl" | sort -u | wc -l)
echo "outputs $written of 12, identical to one unsharded run; done lines $done_lines, distinct inputs $inputs"
[[ $written == 12 && $done_lines == 12 && $inputs == 12 ]]

# A retried index skips what is there and writes what is missing.
rm "$work/masters/ep1_VANTORELL.wav" "$work/masters/ep5_VANTORELL.wav"
pod 0
cmp "$work/single/ep1_VANTORELL.wav" "$work/masters/ep1_VANTORELL.wav"
cmp "$work/single/ep5_VANTORELL.wav" "$work/masters/ep5_VANTORELL.wav"
echo "retry of index 0: $(grep -c '"status": *"done"' "$work/masters/results.jsonl") done lines in all," \
    "$(grep -c '"status": *"skipped"' "$work/masters/results.jsonl") skipped"
