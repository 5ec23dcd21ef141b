#!/usr/bin/env bash
# Runs the whole suite under sanitizers, in a build folder of its own:
#   scripts/sanitize.sh address   AddressSanitizer with UndefinedBehaviorSanitizer (build-asan)
#   scripts/sanitize.sh thread    ThreadSanitizer (build-tsan)
# Everything else is scripts/test.sh: BUILD_DIR, JOBS, TARGETS and CMAKE_ARGS work as there, and the
# arguments after the kind go to ctest (for example -R event). The run is clean when every
# test passes and no process wrote a report; reports land in BUILD_DIR/sanitizer-reports/
# (one file per process that had one, also from children whose end no test looks at) and are
# printed at the end. What is suppressed, and why, is in scripts/sanitize-tsan.supp.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

kind=${1:-}
case "$kind" in
  address) folder=build-asan ;;
  thread) folder=build-tsan ;;
  *)
    echo "usage: scripts/sanitize.sh address|thread [ctest arguments]" >&2
    exit 2
    ;;
esac
shift

export BUILD_DIR=${BUILD_DIR:-$folder}
# Benchmarks are not tests and would only lengthen the build.
export CMAKE_ARGS="${CMAKE_ARGS:-} -DKEL_SANITIZE=$kind -DKEL_BENCH=OFF"
mkdir -p "$BUILD_DIR"
build=$(cd "$BUILD_DIR" && pwd)
reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"  # one test runs hubd as nobody

# The sanitizers wrap dlopen, so the system loader takes the wrapper for the caller and never
# searches the caller's RUNPATH $ORIGIN: modules opened by bare name are found only through
# the library path. The tests that start hubd from a folder of its own with a clean
# environment point it at that folder instead (tests/support: sanitizerEnvironment), and
# hand these options on.
export LD_LIBRARY_PATH="$build/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# intercept_tls_get_addr=0: GCC 12's LeakSanitizer crashes in its __tls_get_addr wrapper on a
# thread_local of a library loaded with dlopen.
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:intercept_tls_get_addr=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="log_path=$reports/tsan:suppressions=$here/scripts/sanitize-tsan.supp:second_deadlock_stack=1"

status=0
"$here/scripts/test.sh" "$@" || status=$?

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  for f in "${found[@]}"; do
    echo "==== $f"
    cat "$f"
  done
  echo "sanitize.sh: ${#found[@]} process(es) wrote a sanitizer report (above)" >&2
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
