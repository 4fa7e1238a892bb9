#!/usr/bin/env bash
# The comparison player's tests and all window tests (the main view's jobs, hand-over and shutdown
# among them) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORELL_TSAN=ON -DVANTORELL_BENCH=OFF
cmake --build build-tsan -j"$(nproc)" --target vantorell-tests vantorell-ui-tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    build-tsan/tests/vantorell-tests --gtest_filter='ComparisonPlayer*:SourceReadAhead*'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    build-tsan/tests/ui/vantorell-ui-tests --gtest_filter="${1:-*}"
