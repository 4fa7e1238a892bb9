#!/bin/bash
# Builds the image of the Dockerfile beside this script without a container registry: a minimal
# Debian 12 root made by debootstrap (from a Debian mirror, DEBIAN_MIRROR), the project's .deb
# installed into it with apt, and the tree imported with podman.
#
#   sudo docs/batch/build-image-without-registry.sh build/vantorell_VERSION_ARCH.deb [IMAGE]
#   podman run --rm -v "$PWD:/data" localhost/vantorell master episode.wav -o episode-master.wav
set -euo pipefail

deb=${1:?usage: $0 vantorell_VERSION_ARCH.deb [IMAGE]}
image=${2:-localhost/vantorell:latest}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

root=$(mktemp -d)
trap 'rm -rf --one-file-system "$root"' EXIT

debootstrap --variant=minbase bookworm "$root" "$mirror"
cp "$deb" "$root/tmp/vantorell.deb"
chroot "$root" sh -c 'apt-get update &&
    apt-get install -y --no-install-recommends /tmp/vantorell.deb &&
    apt-get clean && rm -rf /var/lib/apt/lists/* /tmp/vantorell.deb'
tar -C "$root" --numeric-owner -c . |
    podman import --change 'WORKDIR /data' --change 'ENTRYPOINT ["vantorell-cli"]' - "$image"
echo "Imported $image"
