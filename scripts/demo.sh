#!/usr/bin/env bash
# The demo: a gateway with twelve simulated devices, running in the foreground until Ctrl-C.
#
# Installs the Debian packages that are missing, configures and builds, then runs the demo
# from the build (scripts/demo_run.sh, which says what it prints and where everything lives).
#
#   BUILD_DIR   build folder (default: build)
#   JOBS        parallel build jobs (default: the number of cores)
#   DEMO_ODDS   see scripts/demo_run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

step() { echo "demo: $* ($(date +%H:%M:%S))"; }

step "checking the Debian packages"
./scripts/install-deps.sh
step "configuring $build"
cmake -S . -B "$build" -G Ninja ${CMAKE_ARGS:-} >/dev/null
step "building with $jobs jobs (a first build takes several minutes; [done/total] counts the steps)"
cmake --build "$build" -j "$jobs"
BUILD_DIR=$build exec ./scripts/demo_run.sh
