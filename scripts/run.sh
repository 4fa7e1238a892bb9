#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts its window. Without a display (a
# server or CI machine) the window opens in a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target vantorell
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1200x24" build/app/vantorell "$@"
fi
exec build/app/vantorell "$@"
