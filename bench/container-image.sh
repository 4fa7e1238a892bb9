#!/bin/bash
# Builds the container image without a registry (docs/batch/build-image-without-registry.sh) from
# a .deb, masters a file mounted into it, runs two shards of a list in two containers, and checks
# the masters against the same command run outside the image (byte for byte).
#
#   sudo bench/container-image.sh build/vantorell_VERSION_ARCH.deb build/cli/vantorell-cli WORK
#
# PODMAN_RUN_FLAGS adds options to every `podman run` (a sandboxed host may need
# "--runtime runc --ulimit nofile=1024:1024 --ulimit nproc=1024:1024"); SKIP_IMAGE_BUILD=1 reuses
# localhost/vantorell:latest.
set -euo pipefail
deb=$(realpath "${1:?usage: $0 DEB VANTORELL-CLI WORK}")
cli=$(realpath "${2:?usage: $0 DEB VANTORELL-CLI WORK}")
work=$(realpath -m "${3:?usage: $0 DEB VANTORELL-CLI WORK}")
here=$(dirname "$(realpath "$0")")
image=localhost/vantorell:latest
read -r -a flags <<<"${PODMAN_RUN_FLAGS:-}"
podman=(podman)
[[ " ${PODMAN_RUN_FLAGS:-} " == *" --runtime runc "* ]] && podman+=(--cgroup-manager=cgroupfs)

if [[ ${SKIP_IMAGE_BUILD:-0} != 1 ]]; then
    start=$SECONDS
    "$here/../docs/batch/build-image-without-registry.sh" "$deb" "$image"
    echo "image built in $((SECONDS - start)) s"
fi
podman image inspect --format '{{.Size}}' "$image" | awk '{printf "image size %.0f MB\n", $1 / 1e6}'

rm -rf "$work" && mkdir -p "$work/in" "$work/host" "$work/box"
espeak-ng -w "$work/seed.wav" "An episode of the back catalogue, mastered inside the container image."
for i in 1 2 3 4; do
    sox "$work/seed.wav" -r 48000 "$work/in/ep$i.wav" gain -$((i * 2)) repeat 2
    echo "in/ep$i.wav" >>"$work/list.txt"
done

run() { "${podman[@]}" run --rm "${flags[@]}" -v "$work:/data" "$image" "$@"; }
run --version
run master in/ep1.wav -o box/ep1-master.wav
for k in 0 1; do run master --from-list list.txt --shard "$k/2" --out-dir box --results box/results.jsonl; done

(cd "$work" && "$cli" master in/ep1.wav -o host/ep1-master.wav >/dev/null &&
    "$cli" master --from-list list.txt --out-dir host >/dev/null)
cmp "$work/box/ep1-master.wav" "$work/host/ep1-master.wav"
for f in "$work"/host/*_VANTORELL.wav; do cmp "$f" "$work/box/$(basename "$f")"; done
echo "masters from the image: $(find "$work/box" -name '*.wav' | wc -l), identical to the host's;" \
    "result lines done: $(grep -c '"status": *"done"' "$work/box/results.jsonl")"
