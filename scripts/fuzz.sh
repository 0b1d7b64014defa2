#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz (ASan + UBSan) and runs
# each for a bounded time, starting from freshly generated seeds, the corpus
# grown by earlier runs (build-fuzz/corpus/<target>) and the kept regression
# inputs (fuzz/regress/<target>).
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 20 s, all)
#   LUMORA_FUZZ_JOBS=n   n workers per target (default 1)
#
# Targets: ini keys filer dialog table. A crash or a broken invariant stops
# the run with the input saved as build-fuzz/artifacts/<target>-crash-*;
# once the fault is fixed, copy that file into fuzz/regress/<target>/ so
# test_robust replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then targets=(ini keys filer dialog table); fi
jobs=${LUMORA_FUZZ_JOBS:-1}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_FUZZ=ON >/dev/null
cmake --build build-fuzz

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
rm -rf build-fuzz/seeds
build-fuzz/bin/lumora-fuzz-corpus build-fuzz/seeds
mkdir -p build-fuzz/artifacts

for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  dirs=("$corpus" "build-fuzz/seeds/$t")
  if [ -d "fuzz/regress/$t" ]; then dirs+=("fuzz/regress/$t"); fi
  echo "== fuzz_$t for ${secs}s"
  args=(-max_total_time="$secs" -timeout=30 -rss_limit_mb=3072 -print_final_stats=1
        -artifact_prefix="build-fuzz/artifacts/$t-")
  if ((jobs > 1)); then args+=(-jobs="$jobs" -workers="$jobs"); fi
  if ! build-fuzz/bin/fuzz_"$t" "${args[@]}" "${dirs[@]}" >"build-fuzz/fuzz_$t.log" 2>&1; then
    tail -n 60 "build-fuzz/fuzz_$t.log"
    echo "fuzz_$t found a fault; the input is in build-fuzz/artifacts/" >&2
    # A short random run may hit a new fault at any time; with
    # LUMORA_FUZZ_SOFT=1 (./test.sh) the finding is reported and kept, and
    # the deterministic tests decide the run.
    if [ "${LUMORA_FUZZ_SOFT:-0}" = 1 ]; then found=1; continue; fi
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^Done" "build-fuzz/fuzz_$t.log" | tail -n 2
done
if [ "${found:-0}" = 1 ]; then
  echo "FUZZ FINDINGS in build-fuzz/artifacts/ (reported, not failing this run)" >&2
fi
