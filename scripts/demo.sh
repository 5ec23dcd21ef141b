#!/usr/bin/env bash
# The demo: a gateway with twelve simulated devices, running in the foreground.
#
# Installs the Debian packages that are missing, builds, starts a private MariaDB server in a
# folder of the build tree loaded with sql/schema.sql and the demo station sql/demo.sql, writes
# a configuration for it and runs build/bin/hubd, which prints every event it is handed
# ("[hh:mm:ss] " and the event's text) until Ctrl-C. Then the private server is stopped again.
# It changes no system configuration and uses no system service: the configuration, the
# instance lock, the database files, the logs and the gateway's working files all live in
# build/demo/.
#
#   BUILD_DIR   build folder (default: build)
#   JOBS        parallel build jobs (default: the number of cores)
#   DEMO_ODDS   one simulation step in this many is an alarm tick (default 20; the gateway's
#               own default, for a station that should stay quiet, is 43200)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
odds=${DEMO_ODDS:-20}

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs"
bin=$(cd "$build/bin" && pwd)

demo=$(mkdir -p "$build/demo" && cd "$build/demo" && pwd)
mkdir -p "$demo/run" "$demo/logs"

KEL_TESTDB_EXTRA="$here/sql/demo.sql" ./scripts/testdb.sh start "$demo/db"
stop_db() { "$here/scripts/testdb.sh" stop "$demo/db" || true; }
trap stop_db EXIT

# The private server's connection (written by testdb.sh), logs into the demo folder, and a
# livelier simulation than a real station would want.
cfg=$demo/kel.cfg
{
  awk '/^\[/ { skip = ($0 == "[LOG]") } !skip' "$demo/db/kel.cfg"
  cat <<CFG
[LOG]
DIR=$demo/logs
CONSOLE=0

[MOCKFEED]
YC_ALARM_ODDS=$odds
YX_TOGGLE_ODDS=$((odds * 3 / 2))
CFG
} >"$cfg"

echo
echo "demo: hubd with twelve simulated devices; events follow. Ctrl-C stops it."
echo "demo: database: scripts/testdb.sh sql $demo/db   logs: $demo/logs"
echo

# Ctrl-C reaches hubd, which stops cleanly; the script itself only waits for it.
trap : INT
cd "$demo/run"
status=0
KEL_CFG="$cfg" KEL_HUBD_LOCK="$demo/kelrunning" "$bin/hubd" || status=$?
trap - INT
exit "$status"
