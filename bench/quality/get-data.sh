#!/usr/bin/env bash
# Installs, with apt only, the recordings the quality bench builds its programmes from and the
# tools it measures with. Does nothing when everything is present.
#   speech:  fillets-ng-data-cs (Czech voice acting: the dialogues and two-microphone pairs),
#            asterisk core sounds (16 kHz G.722 voices: the show, the hot master, the field
#            recording, the low-rate MP3), asterisk-prompt-it-menardi-wav, the spoken messages
#            of warzone2100-data
#   music:   drascula-music, wesnoth-1.16-music, warzone2100-music, fretsonfire-songs-sectoid
#   effects: the non-voice sounds of hedgewars-data and warzone2100-data
#   tools:   ffmpeg (decoder, encoder and the independent meter; LAME and G.722 for the content
#            model's training chains), Debian's Python modules (numpy, scipy and soundfile are
#            all tools/train-content/train.py needs besides vantorell-cli)
set -euo pipefail

packages=(
    fillets-ng-data-cs
    asterisk-core-sounds-en-g722 asterisk-core-sounds-es-g722 asterisk-core-sounds-fr-g722
    asterisk-core-sounds-it-g722 asterisk-core-sounds-ru-g722 asterisk-prompt-it-menardi-wav
    warzone2100-data hedgewars-data
    drascula-music wesnoth-1.16-music warzone2100-music fretsonfire-songs-sectoid
    ffmpeg python3 python3-numpy python3-scipy python3-soundfile python3-matplotlib
)

"$(dirname "$0")/../../scripts/apt-install-missing.sh" "${packages[@]}"
echo "Quality bench data: all ${#packages[@]} packages present."
