#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vantorell needs.
# Idempotent: when everything is present it does nothing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git
    juce-modules-source
    libebur128-dev libmp3lame-dev librubberband-dev libfftw3-dev libsoxr-dev libtag1-dev
    # Reading FLAC, Ogg Vorbis and Opus (and writing FLAC); reading M4A/AAC.
    libsndfile1-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
    libgtest-dev libgmock-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libgl-dev
    xvfb fonts-dejavu-core libpng-dev libjpeg-dev zlib1g-dev xauth
    espeak-ng lame ffmpeg sox rubberband-cli file
    # The install-tree and Debian package tests: the entry validator, the manual page formatter and
    # dpkg-shlibdeps, which CPack runs for the package's dependencies.
    desktop-file-utils groff-base dpkg-dev
    # The quality tests (tests/quality): Debian's Python modules and the two data packages their
    # clips are cut from. bench/quality/get-data.sh installs the bench's full material.
    python3-numpy python3-scipy python3-soundfile python3-matplotlib
    fillets-ng-data-cs drascula-music
)

exec "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
