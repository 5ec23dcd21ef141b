#!/usr/bin/env bash
# Builds the fuzz targets with clang-14, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of its own (build-fuzz), then runs each target
# for SECONDS (default 60), JOBS of them at a time (default 3), and prints one line per target:
# executions, coverage (libFuzzer's covered edges) and crashes (including time-outs and
# memory blow-ups). Fails when any target crashed; the input that did it is kept in
# BUILD_DIR/fuzz/NAME/ and its log beside it.
#   scripts/fuzz.sh [SECONDS] [NAME ...]     NAME: only these targets
# Each target starts from its seed corpus in the source tree (the CORPUS of its
# kel_fuzz_target line) and grows a working corpus in BUILD_DIR/fuzz/NAME/corpus, which later
# runs resume from. An input that crashed belongs, once mended, in the seed corpus as crash-*:
# the ordinary build's corpus replay tests run it from then on.
# BUILD_TYPE (default RelWithDebInfo) is the build's CMake build type; Debug builds in about two
# thirds of the time, unoptimised (fewer inputs a second): .ci/run checks with it that the
# targets build and run. CMAKE_ARGS adds arguments to the configure step (.ci/run gives
# -DKEL_WERROR=ON: warnings are errors).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:-60}
[ $# -gt 0 ] && shift
only=("$@")
build=${BUILD_DIR:-build-fuzz}
jobs=${JOBS:-3}

./scripts/install-deps.sh fuzz
# The build type is always given, so a folder last built by another kind of run follows this one.
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DKEL_FUZZ=ON -DKEL_BENCH=OFF ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs" --target kel_fuzz
build=$(cd "$build" && pwd)

# Loggers and clients opened by bare name are found through the library path (the sanitizer's
# dlopen wrapper hides RUNPATH $ORIGIN).
export LD_LIBRARY_PATH="$build/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# Logs of the modules under test, and rows they keep at a stop, go to the build folder, not to
# the machine's folders.
mkdir -p "$build/fuzz/logs"
printf '[LOG]\nDIR=%s\nCONSOLE=0\n\n[PATH]\nKEEP=%s\n' "$build/fuzz/logs" "$build/fuzz/kept" > "$build/fuzz/kel.cfg"
export KEL_CFG="$build/fuzz/kel.cfg"
export ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_one() {
  local name=$1 seeds=$2 work=$build/fuzz/$1
  mkdir -p "$work/corpus"
  rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work/log"
  # -timeout: an input that takes 10 s counts as a hang; -rss_limit_mb / -malloc_limit_mb: an
  # allocation without a bound counts as a crash.
  (cd "$work" && "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$work/" corpus "$seeds" >log 2>&1) || true
}

summary() {
  local name=$1 work=$build/fuzz/$1
  local execs cov crashes
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
  crashes=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if [ -z "$execs" ] && [ "$crashes" -eq 0 ]; then
    crashes=1  # ended without its statistics: a fault of the fuzzer program itself
  fi
  printf '%-16s executions %10s  coverage %6s  crashes %s\n' "$name" "${execs:-?}" "${cov:-?}" "$crashes"
  [ "$crashes" -eq 0 ]
}

mapfile -t targets < "$build/fuzz-targets.txt"
selected=()
for line in "${targets[@]}"; do
  name=${line%% *}
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then
    continue
  fi
  selected+=("$line")
done

running=0
for line in "${selected[@]}"; do
  run_one "${line%% *}" "${line#* }" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
for line in "${selected[@]}"; do
  summary "${line%% *}" || status=1
done
[ "$status" -eq 0 ] || echo "fuzz.sh: a target crashed; its input and log are in $build/fuzz/NAME/" >&2
exit "$status"
