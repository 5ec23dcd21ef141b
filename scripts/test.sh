#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#   BUILD_DIR   build folder (default: build)
#   JOBS        parallel build and test jobs (default: the number of cores)
#   TARGETS     build only these targets (space-separated; default: everything), for a run
#               limited with -R to the tests they make
#   CMAKE_ARGS  further arguments of the configure step (CI gives -DKEL_WERROR=ON: warnings
#               are errors)
#   extra arguments go to ctest (for example -R event)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

step() { echo; echo "== $* ($(date +%H:%M:%S))"; }

step "checking the Debian packages"
./scripts/install-deps.sh
step "configuring $build"
cmake -S . -B "$build" -G Ninja ${CMAKE_ARGS:-} >/dev/null
step "building with $jobs jobs (a first build takes several minutes; [done/total] counts the steps)"
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" ${TARGETS:+--target $TARGETS}
step "testing (tests that use the database run one after another)"
cd "$build"
ctest --output-on-failure --timeout 900 -j "$jobs" "$@"
