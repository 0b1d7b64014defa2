#!/usr/bin/env bash
# Cross-builds the Qt-free part for 64-bit Windows with MinGW-w64 (the
# libraries, lumora-tool and the Windows-ready test programs) in build-win32/
# and runs those tests under Wine, each in its own process, no display
# needed. The Wine prefix lives inside the build folder. Extra arguments go to
# ctest (e.g. -R Locks).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${LUMORA_WIN32_BUILD:-build-win32}
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all
# No Mono or Gecko installer when the prefix is made: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DLUMORA_GUI=OFF -DLUMORA_BENCH=OFF "${launcher[@]}"
cmake --build "$build" ${LUMORA_WIN32_JOBS:+-j "$LUMORA_WIN32_JOBS"}
# One Wine server for the whole run, and Wine's own services (started with the
# first program) started now with their output away from ctest's pipes:
# ctest would wait for them to close the output of the first test.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wine_server=$(dirname "$wine")/wineserver
[ -x "$wine_server" ] || wine_server=$(command -v wineserver)
"$wine_server" -p || true  # (one may run already)
trap '"$wine_server" -k 2>/dev/null || true' EXIT
"$wine" wineboot </dev/null >/dev/null 2>&1 || true
# Storage and table tests that read a table's files (std::ifstream) while the engine
# holds them open exclusively: Windows lets no other open in, so they read
# nothing; Linux knows no share modes outside our own protocol. Left out here.
peeks='FilerBlock\.(RecordsKeysAndPagesAfterAFewInserts|FreeChainReusesLastDeletedFirst|FlushWritesBackAndClearsTheDirtyFlag)'
peeks+='|FilerCache\.PagesOfTwoFileblocksStayApart|ConformanceFile\.PutRecordRefusesNumbersBelowOne'
peeks+='|ConformanceTree\..*'
peeks+='|MultiUser\.NetworkUseInSingleUserModeKeepsOneSlot|Files\.MissingFilesAreCreatedFromTheDefinition'
# This one also sets the data file's time then, which needs an open too.
peeks+='|FilerBlock\.ACloseAfterAFlushWritesOnlyWhatChangedSince'
# This one keeps its own std::ifstream of the table open while the engine
# opens the table exclusively: a sharing violation on Windows.
peeks+='|Conformance\.ForeignScrambleKeyIsReadAndWrittenWithTheFilesOwnKey'
# These need a read over another handle's lock refused, which Wine does not
# do (Windows answers 33; test_platform's Locks tests check it under Wine).
peeks+='|Writes\.FailedMoveAfterADeleteIsReportedAsAFailure'
peeks+='|MultiUser\.ARecordLockOfAnotherProgramStillStopsThatRecord'
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E "^($peeks)\$" "$@"
