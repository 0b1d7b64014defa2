#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
# The code's layout (.clang-format) is kept: unformatted C++ fails the run.
scripts/format-check.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON -DLUMORA_BENCH=ON
cmake --build build-asan
# Each fuzz target for a bounded time (clang build in build-fuzz); first, so
# that ctest's summary closes the run.
LUMORA_FUZZ_SOFT=1 scripts/fuzz.sh "${LUMORA_FUZZ_SECONDS:-20}"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" "$@"
