#!/usr/bin/env bash
# Scale: how long hubd takes to come up with 10,000 equipment of 32 YC and 32 YX loaded from
# MariaDB with the simulation driver, and how much memory it holds.
#
# A private server in BUILD_DIR/scale/db is filled with bench/scale_station.sql; hubd runs from
# a private copy of the deliverables (so that the core's value snapshot is its own and none is
# read at start), with its configuration, lock and logs under BUILD_DIR/scale. Measured from
# the launch of hubd:
#   ready  the core printed "start service finish": every equipment is loaded from the
#          database into the core, the driver is initialised and started;
#   live   every equipment has delivered its first values through the driver (its
#          communication state left "initial", announced by the state change event that
#          hubd prints: one "...通讯状态改变" line per equipment).
# VmRSS and VmHWM come from /proc/<pid>/status at each of the two moments. Prints one
# "scale: ..." line per figure. Expects a build (scripts/bench.sh builds first).
#
#   BUILD_DIR   build folder (default: build)
#   SCALE_LIVE_TIMEOUT  seconds to wait for every equipment to be live (default 120)
#   SCALE_WRAP  a command put before hubd, such as a profiler ("perf record -g -o FILE")
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/private_hubd.sh"
build=$(cd "${BUILD_DIR:-$here/build}" && pwd)
work=$build/scale
equip=10000
points=$((equip * 64))
live_timeout=${SCALE_LIVE_TIMEOUT:-120}

rm -rf "$work/run" "$work/logs" "$work/out.txt"
mkdir -p "$work/run" "$work/logs"
cp "$build/bin/hubd" "$build/bin/"*.so "$work/run/"

KEL_TESTDB_EXTRA="$here/bench/scale_station.sql" "$here/scripts/testdb.sh" start "$work/db" >/dev/null
pid=""
trap 'stop_private "$pid" "$work/db"' EXIT

cfg=$work/kel.cfg
private_cfg "$work/db" "$work/logs" "$cfg"

now() { date +%s.%N; }
status_kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
per_point() { awk -v k="$1" -v n="$points" 'BEGIN { printf "%.0f", k * 1024 / n }'; }

out=$work/out.txt
start=$(now)
(cd "$work/run" && exec env KEL_CFG="$cfg" KEL_HUBD_LOCK="$work/lock" ${SCALE_WRAP:-} ./hubd >"$out" 2>&1) &
pid=$!

until grep -q "start service finish" "$out" 2>/dev/null; do
  kill -0 "$pid" 2>/dev/null || { echo "scale: hubd ended before it was ready" >&2; cat "$out" >&2; exit 1; }
  sleep 0.02
done
ready=$(now)
rss_ready=$(status_kib VmRSS)
hwm_ready=$(status_kib VmHWM)

live=""
deadline=$(awk -v s="$(now)" -v t="$live_timeout" 'BEGIN { printf "%.3f", s + t }')
while :; do
  count=$(grep -c "通讯状态改变" "$out" || true)
  if [ "$count" -ge "$equip" ]; then live=$(now); break; fi
  if awk -v n="$(now)" -v d="$deadline" 'BEGIN { exit !(n > d) }'; then break; fi
  sleep 0.05
done
rss_live=$(status_kib VmRSS)
hwm_live=$(status_kib VmHWM)

echo "scale: ready (core loaded $equip equipment x 64 points, driver started): $(seconds "$start" "$ready") s  (goal <= 5 s)"
if [ -n "$live" ]; then
  echo "scale: live (every equipment delivered values through the driver): $(seconds "$start" "$live") s"
else
  echo "scale: live: only $count of $equip equipment within ${live_timeout} s"
fi
echo "scale: memory at ready: VmRSS $(mib "$rss_ready") MiB, VmHWM $(mib "$hwm_ready") MiB = $(per_point "$hwm_ready") bytes per point  (goal < 1024)"
echo "scale: memory when live: VmRSS $(mib "$rss_live") MiB, VmHWM $(mib "$hwm_live") MiB = $(per_point "$hwm_live") bytes per point  (goal < 1024)"
