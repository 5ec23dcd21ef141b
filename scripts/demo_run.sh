#!/usr/bin/env bash
# Runs the demo from an existing build (scripts/demo.sh builds first): a private MariaDB server
# loaded with sql/schema.sql and the demo station sql/demo.sql, a configuration for it, and
# hubd with the simulation driver, the remote-station driver (fed by tests/peers/station_sim.py
# playing a remote station) and the web API plug-in, until Ctrl-C.
#
# The web API answers on http://127.0.0.1:10080 (or, when that port is taken, on a free one);
# the default account "op" logs in with a password made for each run. The script prints the
# address, the password and one command that logs in and reads live values.
#
# The console shows what the gateway stored: every alarm, restore and system event, read back
# from the database as it is stored (time, level, equipment, point, text). hubd's own output
# (every event it is handed and the core's trace lines) goes to logs/hubd.out; each module
# writes its log to logs/<module>.log.
#
# Everything lives in the demo folder (build/demo by default): the database (db/, a fresh
# database at every start, so each demo start begins with an empty event history and without
# saved values), the configuration (kel.cfg), the logs (logs/), a copy of the deliverables
# (bin/: the core's folder, so the value snapshot memmap.bin lands there), the rows kept at a
# stop while the database was away (kept/) and hubd's working folder (run/). It changes no
# system configuration and uses no system service.
#
#   BUILD_DIR     build folder (default: build)
#   DEMO_DIR      demo folder (default: BUILD_DIR/demo)
#   DEMO_ODDS     one simulation step in this many is an alarm tick (default 20; the gateway's
#                 own default, for a station that should stay quiet, is 43200)
#   DEMO_SECONDS  stop by itself after this many seconds, as Ctrl-C would (default: never)
#   DEMO_WEB_PORT the web API's port (default 10080; 0 or a taken port: a free one)
#   DEMO_STATION_PORT the remote station's UDP port (default 16660; 0 or a taken port: a free one)
#   DEMO_RELAY_PORT the remote-station driver's command relay, a TCP port (default 6660, the
#                 driver's own; 0 or a taken port: a free one)
#
# A Ctrl-C (or SIGTERM, SIGHUP) stops hubd, and the script waits until hubd has ended, however
# many signals come meanwhile: hubd stores its exit event before it ends, and only then does
# the script stop the database (which runs in a session of its own, out of reach of a signal to
# the demo's process group). It ends with hubd's exit status.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=$(cd "${BUILD_DIR:-build}" && pwd)
demo=${DEMO_DIR:-$build/demo}
odds=${DEMO_ODDS:-20}
seconds=${DEMO_SECONDS:-}
web_port=${DEMO_WEB_PORT:-10080}
station_port=${DEMO_STATION_PORT:-16660}
relay_port=${DEMO_RELAY_PORT:-6660}

mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
mkdir -p "$demo/run" "$demo/logs" "$demo/bin"

# The deliverables, copied: the core keeps its snapshot in its own folder, and the demo's must
# not land in the build's (where the next demo, with a fresh database, would restore it).
# Without saved values the fresh database never receives a restore whose alarm it lacks; nor,
# without the rows kept at the last demo's stop, rows of the last demo's database.
cp -f "$build/bin/hubd" "$build"/bin/lib*.so* "$demo/bin/"
rm -rf "$demo/bin/memmap.bin" "$demo/kept"

echo "demo: starting a private database server in $demo/db"
# The server in a session of its own: a signal to the demo's process group (timeout's SIGTERM,
# say) must not stop it under hubd, which stores its exit event there when it stops.
KEL_TESTDB_EXTRA="$here/sql/demo.sql $here/sql/demo_console.sql" setsid -w ./scripts/testdb.sh start "$demo/db" >/dev/null
station_pid=""
stop_all() {
  if [ -n "$station_pid" ]; then kill "$station_pid" 2>/dev/null || true; fi
  "$here/scripts/testdb.sh" stop "$demo/db" || true
}
trap stop_all EXIT

# The ports, each the wanted one when it is free: the web API's, the remote station's UDP port
# and the remote-station driver's command relay (which tells the station its port).
# A port counts as taken when something holds it on any address, as the gateway binds them; a
# TCP port whose last connections still linger (the last run's) counts as free, as it is to the
# gateway's listeners, which reuse such an address.
free_port() {  # free_port tcp|udp WANTED: WANTED when it can be bound, else one the system picks
  python3 - "$1" "$2" <<'PY'
import socket, sys
kind = socket.SOCK_STREAM if sys.argv[1] == "tcp" else socket.SOCK_DGRAM
for port in (int(sys.argv[2]), 0):
    s = socket.socket(socket.AF_INET, kind)
    if kind == socket.SOCK_STREAM:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("", port))
    except OSError:
        continue
    print(s.getsockname()[1])
    break
PY
}
web_port=$(free_port tcp "$web_port")
station_port=$(free_port udp "$station_port")
relay_port=$(free_port tcp "$relay_port")
"$here/scripts/testdb.sh" sql "$demo/db" >/dev/null <<SQL
UPDATE exproc SET proc_parm = '{"serviceport":$web_port}' WHERE proc_module = 'libwebface.so';
UPDATE equip SET local_addr = '$station_port' WHERE communication_drv = 'libfarstation.so';
SQL
# The default account's password, made for this run.
password=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')

# The private server's connection (written by testdb.sh), logs and kept rows into the demo
# folder, and a livelier simulation than a real station would want.
cfg=$demo/kel.cfg
{
  awk '/^\[/ { skip = ($0 == "[LOG]" || $0 == "[ACCOUNT]" || $0 == "[PATH]") } !skip' "$demo/db/kel.cfg"
  cat <<CFG
[LOG]
DIR=$demo/logs
CONSOLE=0

[PATH]
KEEP=$demo/kept

[ACCOUNT]
DEFAULT_PASSWORD=$password

[MOCKFEED]
YC_ALARM_ODDS=$odds
YX_TOGGLE_ODDS=$((odds * 3 / 2))
CFG
} >"$cfg"

# The rows stored since the last call, in the order of their times (the gateway's own events
# first within a second), one line each:
# "hh:mm:ss  level N  equipment / point  text" ("(system)" for the gateway's own events).
last_point=0
last_system=0
# Read through a file, not a command substitution: bash can fail to parse one that a trapped
# Ctrl-C interrupts, and end the script with hubd still running.
print_new_rows() {
  "$here/scripts/testdb.sh" sql "$demo/db" >"$demo/rows.txt" 2>/dev/null <<SQL || true
SELECT 'P', e.demo_seq, DATE_FORMAT(e.\`time\`, '%H:%i:%s'), e.lvl_level, IFNULL(q.equip_nm, e.equip_no),
       CASE e.ycyx_type WHEN 'C' THEN IFNULL(c.yc_nm, e.ycyx_no) WHEN 'X' THEN IFNULL(x.yx_nm, e.ycyx_no) ELSE '-' END,
       REPLACE(e.\`event\`, '\n', ' ')
  FROM ycyxevt e
  LEFT JOIN equip q ON q.sta_n = e.sta_n AND q.equip_no = e.equip_no
  LEFT JOIN ycp c ON c.sta_n = e.sta_n AND c.equip_no = e.equip_no AND c.yc_no = e.ycyx_no
  LEFT JOIN yxp x ON x.sta_n = e.sta_n AND x.equip_no = e.equip_no AND x.yx_no = e.ycyx_no
 WHERE e.demo_seq > $last_point
UNION ALL
SELECT 'S', demo_seq, DATE_FORMAT(\`time\`, '%H:%i:%s'), lvl_level, '(system)', '-', REPLACE(\`event\`, '\n', ' ')
  FROM sysevt WHERE demo_seq > $last_system
ORDER BY 3, 1 DESC, 2;
SQL
  while IFS=$'\t' read -r table seq time level equip point text; do
    [[ "$seq" =~ ^[0-9]+$ ]] || continue  # the client's header line
    if [ "$table" = P ]; then
      [ "$seq" -gt "$last_point" ] && last_point=$seq
      printf '%s  level %s  %s / %s  %s\n' "$time" "$level" "$equip" "$point" "$text"
    else
      [ "$seq" -gt "$last_system" ] && last_system=$seq
      printf '%s  level %s  %s  %s\n' "$time" "$level" "$equip" "$text"
    fi
  done <"$demo/rows.txt"
}

# hubd takes its stop signals once its start is through (before, they end it at once): Ctrl-C
# and DEMO_SECONDS reach it through this script, which waits for that moment.
catches_sigint() {
  local mask
  mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (( 0x$mask & 2 ))
}

# The remote station, played by the station peer (scripts/demo_station.sh).
. "$here/scripts/demo_station.sh"
station_log=$demo/logs/station_sim.out

web=http://127.0.0.1:$web_port
echo "demo: hubd with twelve simulated devices and a remote station (equipment 13, over UDP port $station_port;"
echo "demo: the driver's command relay on TCP port $relay_port); the events it stores follow. Ctrl-C stops it."
echo "demo: hubd's own output: $demo/logs/hubd.out   module logs: $demo/logs/"
echo "demo: event texts are in Chinese, the station's language"
echo "demo: SQL prompt on its database: scripts/testdb.sh sql $demo/db"
echo

# The first stop signal ends the loop below and is answered with one line, as is the stop
# after DEMO_SECONDS. A signal may run the trap again inside the trap: the count is taken and
# raised in one command.
stopping=0
stops=0
begin_stop() {
  local first=$((stops++ == 0))
  stopping=1
  if [ "$first" -eq 1 ]; then echo "demo: stopping hubd (it stores its exit event, then ends)"; fi
}
trap begin_stop INT TERM HUP
cd "$demo/run"
# A session of its own: a Ctrl-C at the terminal reaches this script, not hubd directly. The
# modules beside hubd come first on the library path: a sanitizer build's loader does not
# search hubd's own folder, and would take the build folder's core (and put the snapshot there).
LD_LIBRARY_PATH="$demo/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" KEL_CFG="$cfg" KEL_HUBD_LOCK="$demo/kelrunning" \
  KEL_RELAY_PORT="$relay_port" setsid "$demo/bin/hubd" >"$demo/logs/hubd.out" 2>&1 &
hubd=$!
coproc STATION { exec python3 "$here/tests/peers/station_sim.py" serve --sta 2 2>"$demo/logs/station_sim.err"; }
station_pid=${STATION_PID:-}
station_in=""
# A peer that ended at once leaves no pipes: the demo goes on without its station.
if [ -n "${STATION[1]:-}" ]; then exec {station_in}>&"${STATION[1]}" {station_out}<&"${STATION[0]}"; fi
started=$SECONDS
next_report=$SECONDS
web_shown=0
while [ $stopping -eq 0 ] && kill -0 "$hubd" 2>/dev/null; do
  print_new_rows
  if [ $SECONDS -ge $next_report ]; then
    station_report
    next_report=$((SECONDS + 5))
  fi
  if [ $web_shown -eq 0 ] && curl -sf -o /dev/null "$web/version"; then
    web_shown=1
    echo "demo: the web API answers on $web: user op, password $password"
    echo "demo: log in and read live values (docs/web-api.md says more):"
    echo "  KEL_WEB=$web KEL_PASSWORD=$password $here/docs/web-quickstart.sh"
  fi
  if [ -n "$seconds" ] && [ $((SECONDS - started)) -ge "$seconds" ]; then begin_stop; break; fi
  sleep 1 & wait $! || true
done
# The stop. From here on the stop signals are ignored (a trapped one would end a wait for hubd
# at once), so the script waits for hubd to store its exit event and end, and only then stops
# the database. timeout, for one, passes its signal on: the script gets it twice at once.
trap '' INT TERM HUP
if kill -0 "$hubd" 2>/dev/null; then
  for _ in $(seq 1 600); do catches_sigint "$hubd" && break; sleep 0.1; done
  kill -INT "$hubd" 2>/dev/null || true
fi
# A signal trapped above, just before the trap went, can still end the next wait at once with
# its own status, even when hubd was already reaped: the first wait may end so, the second
# gives hubd's status (bash keeps a reaped child's status for every later wait).
wait "$hubd" || true
status=0
wait "$hubd" || status=$?
print_new_rows  # what the stop stored (the exit event)
echo
echo "demo: hubd ended with status $status; its output: $demo/logs/hubd.out"
exit "$status"
