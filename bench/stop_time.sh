#!/usr/bin/env bash
# Stop times: how long hubd takes from SIGTERM to its end, with the SMS alarm plug-in
# (libalertdial.so, its settings' defaults but for the port) on our fake GSM modem
# (tests/peers/gsm_modem.py on a pseudo-terminal), one administrator always on duty, and the
# recording test driver (librtprobe.so) whose two analog points raise the alarms: "P1高" goes
# out by SMS and is stored (alarm scheme 15), "P2高" is only stored (scheme 2). Five cases,
# each STOP_ROUNDS times, hubd started afresh for each (no saved values, no kept rows):
#   idle         the database up, nothing going on
#   sms          the database up, SIGTERM as the modem receives the "AT+CMGS" of an alarm's SMS
#   away         the database server stopped 1 s before, nothing waiting but the exit event
#   away-events  the database stopped, then "P2高" raised 1 s before the SIGTERM: it waits
#   away-sms     the database stopped, then "P1高" raised; SIGTERM at its "AT+CMGS"
# Prints "stop: ..." lines, or why it could not run; raw results in BUILD_DIR/bench-stop.txt.
#
#   BUILD_DIR    build folder (default: build)
#   STOP_ROUNDS  rounds of each case (default 3)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/private_hubd.sh"
build=$(cd "${BUILD_DIR:-$here/build}" && pwd)
work=$build/stopbench
raw=$build/bench-stop.txt
rounds=${STOP_ROUNDS:-3}

rm -rf "$work/run" "$work/logs" "$work/kept" "$work/out.txt" "$work/modem.jsonl" "$work/modem.in"
mkdir -p "$work/run" "$work/logs" "$work/kept"
: >"$raw"
# The fake modem, on a pseudo-terminal; what it reports goes to modem.jsonl.
sms_bench_modem stop || exit 0

sql=$work/bench.sql
{ sms_duty_sql "$comport"; cat <<EOF; } >"$sql"
INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, alarm_scheme) VALUES (1, 1, 'probe', 'librtprobe.so', 15);
INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, restore_acceptable_time,
                 lvl_level, alarm_scheme, outmin_evt, outmax_evt) VALUES
  (1, 1, 1, 'P1', 10, 90, 14, 86, 3600, 3, 15, '低', '高'),
  (1, 1, 2, 'P2', 10, 90, 14, 86, 3600, 3, 2, '低', '高');
EOF
sms_bench_setup stop "$sql" || exit 0
printf '[PATH]\nKEEP=%s\n' "$work/kept" >>"$cfg"
out=$work/out.txt

# push V1 V2: the probe's two values (above 90 raises the point's alarm).
push() {
  python3 - "$(cat "$work/run/librtprobe.so.port")" "$1,$2" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
s.sendto(("YC 1 " + sys.argv[2]).encode(), ("127.0.0.1", int(sys.argv[1])))
s.recvfrom(4096)
EOF
}
# await_cmgs: returns once the modem has received an "AT+CMGS" after the lines counted in
# mark (0), or after 30 s (1).
await_cmgs() {
  for _ in $(seq 1 3000); do
    tail -n +"$((mark + 1))" "$work/modem.jsonl" | grep -q '"line": "AT+CMGS' && return 0
    sleep 0.01
  done
  return 1
}

# One round of a case: hubd started, the case's steps, SIGTERM, the seconds to its end into
# the raw results ("<case> <seconds> <n> rows kept"), the database running again.
round() {
  local case=$1
  rm -f "$work/run/memmap.bin" "$work/kept/"*
  if ! start_hubd "$work" "$cfg" "start service finish" RTPROBE_DIR="$work/run"; then
    echo "$case: hubd did not start (see $out)" >>"$raw"
    return 1
  fi
  push 50 50
  sleep 5  # the plug-in has read its roster and opened the modem
  mark=$(wc -l <"$work/modem.jsonl")
  case $case in
    sms) push 95 50; await_cmgs ;;
    away) "$here/scripts/testdb.sh" stop "$work/db" >>"$raw" 2>&1; sleep 1 ;;
    away-events) "$here/scripts/testdb.sh" stop "$work/db" >>"$raw" 2>&1; push 50 95; sleep 1 ;;
    away-sms) "$here/scripts/testdb.sh" stop "$work/db" >>"$raw" 2>&1; mark=$(wc -l <"$work/modem.jsonl"); push 95 50; await_cmgs ;;
  esac
  local t0 t1
  t0=$(date +%s.%N)
  kill -TERM "$pid"
  wait "$pid"
  t1=$(date +%s.%N)
  pid=""
  # The rows the event store could not store before the stop (the exit event among them).
  local left
  left=$(grep -ao 'CEventDump: [0-9]* event rows could not be written' "$work/logs/libcorehub.so.log" 2>/dev/null |
    tail -1 | grep -o '[0-9]*')
  rm -f "$work/logs/libcorehub.so.log"
  echo "$case $(echo "$t1 - $t0" | bc) ${left:-0} rows kept" >>"$raw"
  case $case in away*) "$here/scripts/testdb.sh" resume "$work/db" >>"$raw" 2>&1 ;; esac
}

for _ in $(seq 1 "$rounds"); do
  for case in idle sms away away-events away-sms; do
    round "$case"
  done
done
load=$(cut -d' ' -f1 /proc/loadavg)
for case in idle sms away away-events away-sms; do
  awk -v c="$case" -v l="$load" '$1 == c && NF == 5 { v[++n] = $2 } END {
    if (n == 0) { printf "stop: %s: no round measured (see the raw results)\n", c; exit }
    asort(v); list = ""
    for (i = 1; i <= n; i++) list = list (i > 1 ? ", " : "") sprintf("%.2f", v[i])
    printf "stop: %s: %.2f to %.2f s (%s)  (load %s)\n", c, v[1], v[n], list, l }' "$raw"
done
