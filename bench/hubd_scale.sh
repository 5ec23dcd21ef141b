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
#   SCALE_PLUGINS=all  every plug-in loaded besides: the web API (on a free port), the status
#               report, report snapshot, scheduler and hot-standby pair processors, the SMS
#               alarm plug-in (its modem port names no device) and one equipment more on the
#               remote-station driver (on a free UDP port). The pair plug-in's addresses are
#               none of this machine's, so it stops after reading them: it binds no address
#               and starts no guard daemon. The lines then say "all plug-ins".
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
cp "$build/bin/hubd" "$build/bin/"*.so* "$work/run/"

extra=$here/bench/scale_station.sql
label=""
if [ "${SCALE_PLUGINS:-}" = all ]; then
  label=", all plug-ins"
  free_tcp=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  free_udp=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0", 0)); print(s.getsockname()[1])')
  extra=$work/scale_plugins.sql
  {
    cat "$here/bench/scale_station.sql"
    cat <<EOF
DELETE FROM exproc; DELETE FROM alarmproc;
INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES
  (3, 'web', 'libwebface.so', '{"serviceport":$free_tcp,"cyc":2000}'),
  (11, 'scheduler', 'libtaskclock.so', '{"user":"duty"}'),
  (12, 'snapshot', 'libreportvault.so', '{}'),
  (13, 'report', 'libbriefcast.so', '{"title":"scale"}'),
  (31, 'pair', 'libtwinsync.so', '{"ippair":[{"ip":"10.88.0.1"},{"ip":"10.88.0.2"}],"svrip":{"ip":"","mask":"255.255.255.0"}}');
INSERT INTO alarmproc (proc_code, proc_name, proc_module, proc_parm) VALUES
  (1, 'sms', 'libalertdial.so', '{"comport":"$work/no-modem"}');
INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, remote_addr, equip_addr, communication_time_param, alarm_scheme)
  VALUES (1, 10001, 'remote', 'libfarstation.so', '$free_udp', '7', '0', '100/4', 7);
INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, main_instruction, minor_instruction)
  VALUES (1, 10001, 1, 'remote yc', 0, 100, 10, 90, '7', '0');
EOF
  } >"$extra"
fi
KEL_TESTDB_EXTRA="$extra" "$here/scripts/testdb.sh" start "$work/db" >/dev/null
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
(cd "$work/run" && exec env KEL_CFG="$cfg" KEL_HUBD_LOCK="$work/lock" KEL_RELAY_PORT=0 ${SCALE_WRAP:-} ./hubd >"$out" 2>&1) &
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

echo "scale$label: ready (core loaded $equip equipment x 64 points, driver started): $(seconds "$start" "$ready") s  (goal <= 5 s)"
if [ -n "$live" ]; then
  echo "scale$label: live (every equipment delivered values through the driver): $(seconds "$start" "$live") s"
else
  echo "scale$label: live: only $count of $equip equipment within ${live_timeout} s"
fi
echo "scale$label: memory at ready: VmRSS $(mib "$rss_ready") MiB, VmHWM $(mib "$hwm_ready") MiB = $(per_point "$hwm_ready") bytes per point  (goal < 1024)"
echo "scale$label: memory when live: VmRSS $(mib "$rss_live") MiB, VmHWM $(mib "$hwm_live") MiB = $(per_point "$hwm_live") bytes per point  (goal < 1024)"
