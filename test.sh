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
# The Windows build (MinGW-w64, build-win32/) and its tests under Wine.
scripts/win32-test.sh
# The mixed-station tests put the Windows build's station (under Wine) beside
# the Linux build. One Wine server with its services started away from
# ctest's output pipes (ctest would wait for them), ended with the run.
export LUMORA_WIN32_STATION="$PWD/build-win32/bin/test_platform.exe" WINEPREFIX="$PWD/build-win32/wineprefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
/usr/lib/wine/wineserver -p || true  # (one may run already)
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 || true
# The storage layer's multi-user tests once more, the other stations being
# the Windows build's station program under Wine: Linux and Windows stations
# on one table.
LUMORA_WIN32_BIN_DIR="$PWD/build-win32/bin" build-asan/bin/test_storage --gtest_brief=1 \
  --gtest_filter='MultiUser.*:ManyKeys.*:Journal.*'
# And the table tests with the Windows build's test_tables.exe as the other
# station.
LUMORA_WIN32_BIN_DIR="$PWD/build-win32/bin" build-asan/bin/test_tables --gtest_brief=1
# And the registration tests with Windows stations.
LUMORA_WIN32_BIN_DIR="$PWD/build-win32/bin" build-asan/bin/test_netacc --gtest_brief=1
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" "$@"
