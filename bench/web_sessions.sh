#!/usr/bin/env bash
# Web API under 1,000 open sessions, and the alarm latency, on one hubd with the web plug-in
# and the recording test driver (build/bin/testplugins/librtprobe.so, pushed over its datagram
# port) against a private MariaDB in BUILD_DIR/websessions/db.
#   alarm latency  equipment 1's YC 1 sent across its limit and back (alarm and restore in
#                  turn) while 1,000 sessions are open: time from the driver's value to the
#                  row in ycyxevt and to the event in a session's "/eventreq" (bench/web_client.py
#                  polls both); median and 99th percentile. The web cycle ("cyc") is 1000 ms.
#   "/eventreq"    wrk, each request with one of the 1,000 sessions at random.
#   login          wrk, each connection logging in and then out again with the token it got
#                  (the session table holds 1,024 at most): the latency figures cover both.
# Raw results: BUILD_DIR/bench-web-sessions.txt (wrk's output, the latencies). Prints
# "web: ..." and "alarm latency: ..." lines, or why it could not run.
#
#   BUILD_DIR            build folder (default: build)
#   WEB_BENCH_TIME       seconds of each wrk run (default 10)
#   WEB_BENCH_CONN       wrk connections (default 32), WEB_BENCH_THREADS wrk threads (default 2)
#   ALARM_CROSSINGS      crossings measured (default 60)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/private_hubd.sh"
build=$(cd "${BUILD_DIR:-$here/build}" && pwd)
work=$build/websessions
raw=$build/bench-web-sessions.txt
seconds=${WEB_BENCH_TIME:-10}
conns=${WEB_BENCH_CONN:-32}
threads=${WEB_BENCH_THREADS:-2}
crossings=${ALARM_CROSSINGS:-60}
sessions=1000
client="python3 $here/bench/web_client.py"

rm -rf "$work/run" "$work/logs" "$work/out.txt"
mkdir -p "$work/run" "$work/logs"
: >"$raw"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw"
if [ ! -f "$build/bin/testplugins/librtprobe.so" ]; then
  echo "web: skipped (sessions and alarm latency): $build/bin/testplugins/librtprobe.so is not built (a build with tests)"
  exit 0
fi
command -v wrk >/dev/null || echo "web: wrk is missing: only the alarm latency runs"

web_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Users u1-u125 hold the 1,000 sessions (8 each, what a user may hold), l1-l64 log in and out
# under wrk; all with the password "pw" (its stored form under the account cipher's default key).
users_sql=$(for n in $(seq 1 125) l $(seq 1 64); do
  case $n in l) prefix=l; continue;; esac
  name=${prefix:-u}$n
  echo "INSERT INTO administrator (admin_id, administrator, pwd, auth_group_id, valid_bgn, valid_end) VALUES ('$name', '$name', 'yxCGtwbPEq2aQvymG6G9YsRp5Py9x+1A', 1, '2000-01-01 00:00:00', '2099-12-31 00:00:00');"
done)
sql=$work/bench.sql
cat >"$sql" <<EOF
DELETE FROM equip; DELETE FROM ycp; DELETE FROM yxp; DELETE FROM exproc; DELETE FROM ycyxevt;
DELETE FROM administrator; DELETE FROM admin_auth_group;
INSERT INTO admin_auth_group VALUES (1, 'super', 3);
INSERT INTO administrator (admin_id, administrator, pwd, auth_group_id, valid_bgn, valid_end) VALUES
  ('1', 'admin', 'yxCGtwbPEq2aQvymG6G9YsRp5Py9x+1A', 1, '2000-01-01 00:00:00', '2099-12-31 00:00:00');
$users_sql
INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES
  (3, 'web', 'libwebface.so', '{"serviceport":$web_port,"cyc":1000}');
INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, alarm_scheme) VALUES (1, 1, 'probe', 'librtprobe.so', 7);
INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, lvl_level, alarm_scheme, outmin_evt, outmax_evt)
  VALUES (1, 1, 1, 'temperature', 10, 90, 14, 86, 3, 7, 'low', 'high');
EOF
if ! KEL_TESTDB_EXTRA="$sql" "$here/scripts/testdb.sh" start "$work/db" >>"$raw" 2>&1; then
  echo "web: skipped (sessions and alarm latency): the private database did not start (see $raw)"
  exit 0
fi
pid=""
trap 'stop_private "$pid" "$work/db"' EXIT
cp "$build/bin/hubd" "$build/bin/"*.so* "$build/bin/testplugins/librtprobe.so" "$work/run/"
cfg=$work/kel.cfg
private_cfg "$work/db" "$work/logs" "$cfg"
out=$work/out.txt
if ! start_hubd "$work" "$cfg" "启动WEB服务($web_port)" RTPROBE_DIR="$work/run"; then
  echo "web: skipped (sessions and alarm latency): hubd did not serve the web API and the probe (see $out)"
  exit 0
fi
url=http://127.0.0.1:$web_port
tokens=$work/tokens.txt
if ! $client sessions "$url" $((sessions / 8)) 8 "$tokens" >>"$raw" 2>&1; then
  echo "web: skipped (sessions and alarm latency): $sessions logins failed (see $raw)"
  exit 0
fi

# ---- alarm latency ----
percentiles() {  # column of the latency file: "median p99 max count"
  awk -v c="$1" '$c != "-" { print $c }' "$work/latency.txt" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "- - - 0"; exit }
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      p = int(NR * 0.99 + 0.999); if (p > NR) p = NR
      printf "%.0f %.0f %.0f %d\n", m, v[p], v[NR], NR }'
}
if $client latency "$url" "$(cat "$work/run/librtprobe.so.port")" "$work/db/mysqld.sock" tivra "$crossings" \
    >"$work/latency.txt" 2>>"$raw"; then
  { echo "alarm latency, ms to ycyxevt and to /eventreq, one line a crossing:"; cat "$work/latency.txt"; } >>"$raw"
  read -r db_med db_p99 db_max db_n <<<"$(percentiles 1)"
  read -r web_med web_p99 web_max web_n <<<"$(percentiles 2)"
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo "alarm latency: driver value across a limit to the row in ycyxevt: median $db_med ms, 99th percentile $db_p99 ms (max $db_max, $db_n of $crossings crossings); to the event in \"/eventreq\": median $web_med ms, 99th $web_p99 ms ($web_n of $crossings), $sessions sessions open  (goal: 99th within one store turn 300 ms + one web cycle 1000 ms; load $load)"
else
  echo "alarm latency: skipped: the client failed (see $raw)"
fi

# ---- wrk under the open sessions ----
command -v wrk >/dev/null || exit 0
lua=$work/eventreq.lua
{
  echo "local tokens = {"
  awk '{ printf "{ \"%s\", \"%s\" },\n", $1, $2 }' "$tokens"
  echo "}"
  cat <<'EOF'
request = function()
  local s = tokens[math.random(#tokens)]
  return wrk.format("GET", "/eventreq", { ["usr"] = s[1], ["token"] = s[2] })
end
EOF
} >"$lua"
cat >"$work/login.lua" <<'EOF'
-- A login of one of the users l1-l64 at random; its token is logged out by the next request
-- of this thread.
local tokens = {}
request = function()
  local s = table.remove(tokens)
  if s then
    return wrk.format("POST", "/logout", { ["usr"] = s[1], ["token"] = s[2] }, "")
  end
  return wrk.format("POST", "/login", { ["Content-Type"] = "application/json" },
                    '{"usr":"l' .. math.random(64) .. '","pwd":"pw"}')
end
response = function(status, headers, body)
  local t = body:match('"token":"([^"]+)"')
  local u = body:match('"usr":"([^"]+)"')
  if t and u then table.insert(tokens, { u, t }) end
end
EOF
# "req/s p99 failed" of one wrk run, its output kept.
bench() {
  local result
  result=$(wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency -s "$1" "$url/$2" 2>&1)
  { echo "wrk $2 with $1:"; echo "$result"; } >>"$raw"
  awk '/^Requests\/sec:/ { r = $2 } $1 == "99%" { p = $2 } /Non-2xx/ { f += $NF } /Socket errors/ { f = "socket errors" }
       END { printf "%s %s %s\n", r, p, f + 0 }' <<<"$result"
}
read -r ev_rps ev_p99 ev_failed <<<"$(bench "$lua" eventreq)"
read -r lg_rps lg_p99 lg_failed <<<"$(bench "$work/login.lua" login)"
load=$(cut -d' ' -f1 /proc/loadavg)
echo "web: GET /eventreq with $sessions sessions open, wrk $threads threads $conns connections $seconds s: $ev_rps req/s, 99th percentile $ev_p99, $ev_failed failed  (load $load)"
echo "web: POST /login then /logout in turn with $sessions sessions open, same wrk: $lg_rps req/s, 99th percentile $lg_p99, $lg_failed failed  (load $load)"
