#!/usr/bin/env bash
# Soak: a gateway at rest, measured. hubd runs for SOAK_SECONDS on a private database loaded with
# the demo's room (sql/demo.sql, sql/demo_console.sql) and rows of its own: the SMS alarm plug-in
# (libalertdial.so) on our fake GSM modem (tests/peers/gsm_modem.py on a pseudo-terminal) with
# one administrator on duty, the scheduler (libtaskclock.so) giving a harmless command every two
# minutes from its week plan (a set point, a snapshot report, the station's state by SMS and a
# full status report, in turn), both report plug-ins (libreportvault.so, libbriefcast.so) and the
# web API (libwebface.so), read every second by an operator's screen that logs in once
# (bench/web_client.py poll). The remote station (equipment 13) is played by
# tests/peers/station_sim.py, reporting every 5 s as the demo's does.
#
# Every minute a sample goes to the raw file: hubd's descriptors, threads, VmRSS and CPU ticks,
# the database's connections of hubd's user and its statement count ("Questions", the sampler's
# own two statements a minute included), the size of hubd's output and of each file of its log
# folder. In the last minute the server's general log is on, for the shapes of the statements.
# At the end it prints the first and last figures, and every line shape (times and numbers
# taken out) that hubd's output or a module log holds more than SOAK_REPEATS times.
#
# Everything lives in BUILD_DIR/soak: db/ (the database), run/ (hubd and the plug-ins, copied:
# the value snapshot lands there), out.txt (hubd's output), logs/ (the module logs), peers/ (what
# the modem, the station and the web client said), samples.txt (the raw samples), general.log
# (the last minute's statements).
#
#   BUILD_DIR     build folder (default: build)
#   SOAK_SECONDS  length of the run from hubd's start (default 1800)
#   SOAK_ODDS     one simulation step in this many is an alarm tick (default 20, as the demo)
#   SOAK_REPEATS  a line shape is listed when it occurs more often than this (default 20)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/private_hubd.sh"
build=$(cd "${BUILD_DIR:-$here/build}" && pwd)
work=$build/soak
seconds=${SOAK_SECONDS:-1800}
odds=${SOAK_ODDS:-20}
repeats=${SOAK_REPEATS:-20}
raw=$work/samples.txt
say() { echo "soak: $*"; }

rm -rf "$work/run" "$work/logs" "$work/peers" "$work/out.txt" "$work/general.log" "$work/statements.txt"
mkdir -p "$work/run" "$work/logs" "$work/peers"
: >"$raw"
cp "$build/bin/hubd" "$build/bin/"*.so* "$work/run/"

free_port() {  # free_port tcp|udp: a port the system picks
  python3 - "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM if sys.argv[1] == "tcp" else socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
PY
}
web_port=$(free_port tcp)
station_port=$(free_port udp)

pid="" web_pid="" station_pid="" modem_pid=""
stop_all() {
  if [ -n "$web_pid" ]; then kill -TERM "$web_pid" 2>/dev/null; wait "$web_pid" 2>/dev/null; web_pid=""; fi
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  pid=""
  "$here/scripts/testdb.sh" stop "$work/db" >/dev/null 2>&1
  if [ -n "$modem_pid" ]; then stop_modem; modem_pid=""; fi
  if [ -n "$station_pid" ]; then kill "$station_pid" 2>/dev/null; wait "$station_pid" 2>/dev/null; station_pid=""; fi
}
trap stop_all EXIT

if ! start_modem "$work/peers" "$raw"; then
  say "skipped: the fake modem did not start (see $raw)"
  exit 0
fi

# The soak's rows. One administrator ("admin", password "pw" in its stored form under the
# built-in key): on duty round the clock for events of level 4 and more, the web client's
# account and the one the timed tasks run as. A template of the snapshot report, and one time
# table of the whole day with a task every two minutes, four commands in turn.
sql=$work/soak.sql
{
  cat <<EOF
SET NAMES utf8mb4;
UPDATE exproc SET proc_parm = '{"serviceport":$web_port}' WHERE proc_module = 'libwebface.so';
UPDATE equip SET local_addr = '$station_port' WHERE communication_drv = 'libfarstation.so';
INSERT INTO admin_timeg (tg_id, tg_name, tg_bgn, tg_end) VALUES (200, '全天', '2000-01-01 00:00:00', '2000-01-01 23:59:00');
INSERT INTO admin_weekg (wg_id, wg_name, mon, tue, wed, thu, fri, sat, sun) VALUES (1, '每天', 200, 200, 200, 200, 200, 200, 200);
INSERT INTO admin_auth_group (auth_group_id, auth_group_nm, admin_role) VALUES (1, '管理员', 3);
INSERT INTO administrator (admin_id, administrator, pwd, mobile, auth_group_id, duty_id, acklevel, valid_bgn, valid_end)
  VALUES ('1', 'admin', 'yxCGtwbPEq2aQvymG6G9YsRp5Py9x+1A', '13800000002', 1, 1, 4, '2000-01-01 00:00:00', '2099-12-31 00:00:00');
INSERT INTO alarmproc (proc_code, proc_name, proc_module, proc_parm)
  VALUES (1, '短信报警', 'libalertdial.so', '{"country":{"code":"86"},"comport":"$comport"}');
INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm, required) VALUES
  (11, '定时任务', 'libtaskclock.so', '{"user":"admin"}', 0),
  (12, '报表快照', 'libreportvault.so', '{}', 0),
  (13, '状态报告', 'libbriefcast.so', '{"title":"演示站"}', 0);
INSERT INTO setparm (sta_n, equip_no, set_no, set_nm, set_type, main_instruction, minor_instruction, record, action, value, reactive_time)
  VALUES (1, 5, 9, '定时设温', 'C', 'SETYC', '4', 1, '', '', 8);
INSERT INTO rpt_snapshot_templ (templ_id, templ_name, \`template\`) VALUES (1, '机房快照', '[
  [{"cell":"A1","text":"市电"}, {"cell":"B1","content":{"equip":{"equip_no":1}}}, {"cell":"C1","decimal":1,"content":{"yc":{"equip_no":1,"yc_no":1}}}],
  [{"cell":"A2","text":"空调"}, {"cell":"B2","decimal":1,"content":{"yc":{"equip_no":5,"yc_no":1}}}, {"cell":"C2","content":{"yx":{"equip_no":5,"yx_no":1}}}],
  [{"cell":"A3","text":"二号站"}, {"cell":"B3","decimal":1,"content":{"yc":{"equip_no":13,"yc_no":1}}}, {"cell":"C3","content":{"yx":{"equip_no":13,"yx_no":1}}}]
]');
INSERT INTO proctimetlist (tableid, tablename) VALUES (1, '每两分钟');
INSERT INTO procweektable (id, mon, tues, wed, thurs, fri, sat, sun) VALUES (1, 1, 1, 1, 1, 1, 1, 1);
INSERT INTO exproccmd (proc_code, cmd_nm, main_instruction, minor_instruction, \`value\`) VALUES
  (12, '机房快照', 'SNAPSHOT', '{"templ_id":1,"watchman":"admin"}', ''),
  (13, '站况短信', 'SMS(1)', 'SHORT', ''),
  (13, '设备报告', 'PRINT(2)', '', '');
EOF
  tasks=("0, '定时设温', '24'" "1, '机房快照', ''" "1, '站况短信', ''" "1, '设备报告', ''")
  rows=""
  for m in $(seq 0 2 1438); do
    rows+="${rows:+,}(1, '$(printf '%02d:%02d:00' $((m / 60)) $((m % 60)))', '0:1:0', ${tasks[$((m / 2 % 4))]})"
  done
  echo "INSERT INTO proctimetable (tableid, \`time\`, timedur, settp, task, \`value\`) VALUES $rows;"
} >"$sql"
if ! KEL_TESTDB_EXTRA="$here/sql/demo.sql $here/sql/demo_console.sql $sql" "$here/scripts/testdb.sh" start "$work/db" >>"$raw" 2>&1; then
  say "skipped: the private database did not start (see $raw)"
  exit 0
fi
. "$work/db/env"
db() { mariadb --protocol=socket --socket="$TESTDB_SOCKET" -uroot -N -B "$@"; }

cfg=$work/kel.cfg
private_cfg "$work/db" "$work/logs" "$cfg"
printf '\n[MOCKFEED]\nYC_ALARM_ODDS=%s\nYX_TOGGLE_ODDS=%s\n' "$odds" $((odds * 3 / 2)) >>"$cfg"
if ! start_hubd "$work" "$cfg" "start service finish" KEL_RELAY_PORT=0; then
  say "skipped: hubd did not start (see $work/out.txt)"
  exit 0
fi
launched=$(date +%s)

# The remote station, played by the station peer as in the demo (scripts/demo_station.sh).
. "$here/scripts/demo_station.sh"
station_log=$work/peers/station_sim.out
coproc STATION { exec python3 "$here/tests/peers/station_sim.py" serve --sta 2 2>"$work/peers/station_sim.err"; }
station_pid=${STATION_PID:-}
station_in=""
if [ -n "${STATION[1]:-}" ]; then exec {station_in}>&"${STATION[1]}" {station_out}<&"${STATION[0]}"; fi

web=http://127.0.0.1:$web_port
for _ in $(seq 1 100); do curl -sf -o /dev/null "$web/version" && break; sleep 0.1; done
python3 -u "$here/bench/web_client.py" poll "$web" 1 >"$work/peers/web_client.out" 2>"$work/peers/web_client.err" &
web_pid=$!

# One sample: "sample TIME fds threads rss_kib cpu_ticks connections questions", then
# "size TIME FILE BYTES" for hubd's output and each file of the log folder.
sample() {
  local t fds threads rss ticks conns questions f
  t=$(date +%s)
  fds=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
  ticks=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{ print $12 + $13 }')
  read -r conns questions < <(db -e "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '$TESTDB_USER';
    SHOW GLOBAL STATUS LIKE 'Questions';" 2>/dev/null | awk '{ printf "%s ", $NF } END { print "" }')
  echo "sample $t ${fds:-0} ${threads:-0} ${rss:-0} ${ticks:-0} ${conns:-0} ${questions:-0}" >>"$raw"
  echo "size $t hubd.out $(stat -c %s "$work/out.txt")" >>"$raw"
  for f in "$work/logs"/*; do
    [ -f "$f" ] && echo "size $t $(basename "$f") $(stat -c %s "$f")" >>"$raw"
  done
}

stopping=0
trap 'stopping=1' INT TERM HUP
say "hubd up (pid $pid); running ${seconds} s, samples every minute into $raw"
end=$((launched + seconds))
general_at=$((end - 60))
general=0
next_sample=$(date +%s)
next_report=$next_sample
while [ $stopping -eq 0 ] && kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt $end ]; do
  now=$(date +%s)
  if [ "$now" -ge $next_report ]; then station_report; next_report=$((next_report + 5)); fi
  if [ "$now" -ge $next_sample ]; then sample; next_sample=$((next_sample + 60)); fi
  if [ $general -eq 0 ] && [ "$now" -ge $general_at ]; then
    db -e "SET GLOBAL general_log_file = '$work/general.log'; SET GLOBAL general_log = ON;" && general=1
    general_on=$now
  fi
  sleep 1
done
alive=0
kill -0 "$pid" 2>/dev/null && alive=1
[ $alive -eq 1 ] && sample
general_off=$(date +%s)
[ $general -eq 1 ] && db -e "SET GLOBAL general_log = OFF;"
trap - INT TERM HUP

# The stop: the web client first (its summary line), then hubd by SIGINT once it takes it.
kill -TERM "$web_pid" 2>/dev/null; wait "$web_pid" 2>/dev/null; web_pid=""
status=gone
if [ $alive -eq 1 ]; then
  for _ in $(seq 1 600); do
    mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
    [ -n "$mask" ] && (( 0x$mask & 2 )) && break
    sleep 0.1
  done
  stop_begin=$(date +%s.%N)
  kill -INT "$pid"
  wait "$pid"
  status=$?
  stop_took=$(awk -v a="$stop_begin" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
fi
pid=""
stop_all

# ---- the figures ----
hz=$(getconf CLK_TCK)
if [ $alive -eq 0 ]; then
  say "hubd ended by itself after $(($(date +%s) - launched)) s (see $work/out.txt)"
else
  say "hubd stopped by SIGINT in $stop_took s, status $status"
fi
awk -v hz="$hz" '$1 == "sample" { n++; if (n == 1) split($0, f); split($0, l); if ($5 > max) max = $5 } END {
  if (n < 2) { print "soak: fewer than two samples"; exit }
  span = l[2] - f[2]
  printf "soak: %d samples over %.1f min\n", n, span / 60
  printf "soak: descriptors %d -> %d, threads %d -> %d, database connections %d -> %d\n", f[3], l[3], f[4], l[4], f[7], l[7]
  printf "soak: resident memory %.1f -> %.1f MB (highest sample %.1f MB)\n", f[5] / 1024, l[5] / 1024, max / 1024
  printf "soak: hubd %.2f%% of a core between the first and last samples\n", (l[6] - f[6]) / hz / span * 100
  printf "soak: the database answered %.1f statements a second\n", (l[8] - f[8]) / span }' "$raw"

# The output's and each log's growth, extrapolated to a day (a log's rotated files, name.N.log,
# counted with it).
awk '$1 == "size" { name = $3; sub(/\.[0-9]+\.log$/, ".log", name); size[$2, name] += $4; names[name] = 1
                    if (!($2 in seen)) { seen[$2] = 1; times[++n] = $2 } }
  END {
    if (n < 2) exit
    span = times[n] - times[1]
    for (name in names) {
      day = (size[times[n], name] - size[times[1], name]) / span * 86400 / 1e6
      printf "%f\tsoak: %-28s %10d -> %10d bytes, %8.2f MB a day\n", day, name, size[times[1], name], size[times[n], name], day
    }
  }' "$raw" | sort -t$'\t' -k1 -g -r | cut -f2-

# The statements of the general log's minute, by shape (quoted texts and numbers taken out),
# the sampler's own (connections of root) left out.
if [ -s "$work/general.log" ]; then
  # A line: [time] TAB id and command TAB the statement (a line without its time begins with two
  # tabs); a statement's further lines begin otherwise and are left out.
  awk -F'\t' '{ for (k = 1; k <= 3 && $k !~ /^ *[0-9]+ [A-Z]/; k++) {} } k <= 3 && NF > k {
      id = $k; sub(/^ *[0-9]+ /, "", $k); cmd = $k; sub(/^ */, "", id); sub(/ .*/, "", id)
      text = $(k + 1); for (i = k + 2; i <= NF; i++) text = text " " $i
      if (cmd == "Connect" && text ~ /^root@/) ours[id] = 1
      if (cmd == "Quit" && !(id in seen)) ours[id] = 1  # the connection that turned the log on
      seen[id] = 1
      if (id in ours) next
      print "command\t" cmd
      if (cmd != "Query" && cmd != "Execute") next
      gsub(/\047([^\047\\]|\\.)*\047/, "?", text); gsub(/0x[0-9a-fA-F.p+-]+|[0-9]+(\.[0-9]+)?/, "N", text); gsub(/ +/, " ", text)
      print "statement\t" substr(text, 1, 110) }' "$work/general.log" >"$work/statements.txt"
  total=$(grep -c '^statement' "$work/statements.txt")
  span=$((general_off - general_on))
  say "general log, last $span s: $total statements of hubd ($(awk -v t="$total" -v s="$span" 'BEGIN { printf "%.1f", t / s }') a second); its commands: $(grep '^command' "$work/statements.txt" | cut -f2 | sort | uniq -c | sort -k1 -g -r | awk '{ n = $1; sub(/^ *[0-9]+ /, ""); printf "%s%s %d", sep, $0, n; sep = ", " }'); the top shapes:"
  grep '^statement' "$work/statements.txt" | cut -f2- | sort | uniq -c | sort -k1 -g -r | head -6 |
    awk -v t="$total" '{ n = $1; sub(/^ *[0-9]+ /, ""); printf "soak:   %5.1f%%  %s\n", n * 100 / t, $0 }'
fi

# The lines that repeat: hubd's output and every module log, each line's time taken off and its
# numbers made N; shapes held more than SOAK_REPEATS times, with their count and rate an hour.
run_hours=$(awk -v s=$(($(date +%s) - launched)) 'BEGIN { print s / 3600 }')
say "line shapes written more than $repeats times (count, per hour, file, shape):"
for f in "$work/out.txt" "$work/logs"/*; do
  [ -f "$f" ] || continue
  name=$(basename "$f" | sed -E 's/\.[0-9]+\.log$/.log/; s/^out\.txt$/hubd.out/')
  sed -E 's/^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+\] //; s/^\[[0-9:]+\] //; s/[0-9]+/N/g; s/\r$//' "$f" |
    awk -v file="$name" 'length($0) { n[substr($0, 1, 160)]++ } END { for (s in n) printf "%d\t%s\t%s\n", n[s], file, s }'
done | awk -F'\t' '{ c[$2 "\t" $3] += $1 } END { for (k in c) printf "%d\t%s\n", c[k], k }' |
  awk -F'\t' -v min="$repeats" -v h="$run_hours" '$1 > min { printf "soak: %7d %8.0f/h  %-22s %s\n", $1, $1 / h, $2, $3 }' | sort -k2 -g -r
say "web client: $(cat "$work/peers/web_client.out" 2>/dev/null)"
