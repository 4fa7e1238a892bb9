#!/usr/bin/env bash
# Renders the dialogs, the track panel and the window in the light and the dark theme to PNG
# files: scripts/snapshots.sh [OUTPUT_DIRECTORY [NAME_FILTER]] (default build/snapshots).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target vantorell-snapshots
exec build/tests/ui/vantorell-snapshots "${1:-build/snapshots}" "${2:-}"
