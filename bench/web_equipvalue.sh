#!/usr/bin/env bash
# Web API: requests per second of POST "/equipvalue" for 10 equipment of 32 YC each, against
# nginx serving the very same JSON bytes as a static file, with the same wrk settings in the
# same run. Goal: the web plug-in answers at least half as many requests per second as nginx.
# Both servers run as many workers as the machine has hardware threads (the web plug-in's
# threads, nginx's worker processes), and the two are measured in alternating rounds so that a
# change of the machine's load during the run falls on both.
#
# A private MariaDB in BUILD_DIR/webbench/db holds the 10 equipment (on the simulation driver,
# so the values are live) and an administrator; hubd runs from a private copy of the
# deliverables with its own configuration, lock and logs under BUILD_DIR/webbench; nginx runs
# with its own configuration, port, pid file and logs there too (never as the machine's
# service). Both ports are free ones found at run time. Prints one "web: ..." line.
# Expects a build (scripts/bench.sh builds first).
#
#   BUILD_DIR       build folder (default: build)
#   WEB_BENCH_TIME    seconds of each wrk run (default 5)
#   WEB_BENCH_ROUNDS  rounds of one run against each server (default 3)
#   WEB_BENCH_CONN    wrk connections (default 32), WEB_BENCH_THREADS wrk threads (default 2)
#   WEB_BENCH_CPUS    when set (a taskset list such as 0-3), both servers are pinned to these
#                     cores; wrk is not
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/private_hubd.sh"
build=$(cd "${BUILD_DIR:-$here/build}" && pwd)
work=$build/webbench
seconds=${WEB_BENCH_TIME:-5}
rounds=${WEB_BENCH_ROUNDS:-3}
conns=${WEB_BENCH_CONN:-32}
threads=${WEB_BENCH_THREADS:-2}
cpus=${WEB_BENCH_CPUS:-}
workers=$(getconf _NPROCESSORS_ONLN)  # what the web plug-in's HTTP kit starts (one per hardware thread)
pin=()
[ -z "$cpus" ] || pin=(taskset -c "$cpus")

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

rm -rf "$work/run" "$work/logs" "$work/nginx" "$work/out.txt"
mkdir -p "$work/run" "$work/logs" "$work/nginx/html" "$work/nginx/logs"
cp "$build/bin/hubd" "$build/bin/"*.so "$work/run/"
web_port=$(free_port)
nginx_port=$(free_port)

# 10 equipment of 32 YC on the simulation driver, the web plug-in's row and an administrator
# whose password is "pw" (its stored form under the account cipher's default key).
sql=$work/bench.sql
{
  echo "DELETE FROM equip; DELETE FROM ycp; DELETE FROM yxp; DELETE FROM exproc;"
  echo "DELETE FROM administrator; DELETE FROM admin_auth_group;"
  echo "INSERT INTO admin_auth_group VALUES (1, 'super', 3);"
  echo "INSERT INTO administrator (admin_id, administrator, pwd, auth_group_id, valid_bgn, valid_end) VALUES"
  echo "  ('1', 'admin', 'yxCGtwbPEq2aQvymG6G9YsRp5Py9x+1A', 1, '2000-01-01 00:00:00', '2099-12-31 00:00:00');"
  echo "INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES"
  echo "  (3, 'web', 'libwebface.so', '{\"serviceport\":$web_port,\"cyc\":2000}');"
  for e in $(seq 1 10); do
    echo "INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, alarm_scheme)"
    echo "  VALUES (1, $e, 'equipment $e', 'libmockfeed.so', 'COM1', 7);"
    values=""
    for y in $(seq 1 32); do
      values+="${values:+,}(1, $e, $y, 'point $y', 0, 100, 10, 90)"
    done
    echo "INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max) VALUES $values;"
  done
} >"$sql"
KEL_TESTDB_EXTRA="$sql" "$here/scripts/testdb.sh" start "$work/db" >/dev/null

pid=""
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  stop_private "$pid" "$work/db"
}
trap cleanup EXIT

cfg=$work/kel.cfg
private_cfg "$work/db" "$work/logs" "$cfg"
out=$work/out.txt
(cd "$work/run" && exec env KEL_CFG="$cfg" KEL_HUBD_LOCK="$work/lock" "${pin[@]}" ./hubd >"$out" 2>&1) &
pid=$!
for _ in $(seq 1 600); do
  grep -q "启动WEB服务($web_port)" "$out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { echo "web: hubd ended before serving" >&2; cat "$out" >&2; exit 1; }
  sleep 0.1
done
url=http://127.0.0.1:$web_port

token=$(curl -sS -X POST --data-binary '{"usr":"admin","pwd":"pw"}' "$url/login" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["rtusercontext"]["token"])')
body=$(python3 -c 'import json; print(json.dumps({"equips": [{"equip": {"no": e, "yc": list(range(1, 33))}} for e in range(1, 11)]}, separators=(",", ":")))')
sleep 3  # the values of the simulation driver have arrived and the refresh has run
curl -sS -X POST -H "usr: admin" -H "token: $token" --data-binary "$body" "$url/equipvalue" \
  >"$work/nginx/html/equipvalue"
answer_bytes=$(wc -c <"$work/nginx/html/equipvalue")
[ "$answer_bytes" -gt 1000 ] || { echo "web: unexpected answer: $(cat "$work/nginx/html/equipvalue")" >&2; exit 1; }

# nginx: the same bytes as a static file, POST answered like GET.
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
    location = /equipvalue { default_type application/json; error_page 405 =200 \$uri; }
  }
}
EOF
"${pin[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>>"$work/nginx/logs/error.log" &
nginx_pid=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$nginx_port/equipvalue" && break
  sleep 0.05
done
cmp -s <(curl -sS -X POST --data-binary "$body" "http://127.0.0.1:$nginx_port/equipvalue") "$work/nginx/html/equipvalue" ||
  { echo "web: nginx does not serve the same bytes" >&2; exit 1; }

lua=$work/post.lua
cat >"$lua" <<EOF
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["usr"] = "admin"
wrk.headers["token"] = "$token"
EOF
# Requests per second of one wrk run; every answer must have been a success.
rps() {
  local result
  result=$(wrk -t"$threads" -c"$conns" -d"${seconds}s" -s "$lua" "$1")
  if grep -q "Non-2xx\|Socket errors" <<<"$result"; then
    echo "web: failed answers from $1:" >&2
    echo "$result" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ { print $2 }' <<<"$result"
}
load=$(cut -d' ' -f1 /proc/loadavg)
webs=()
statics=()
for _ in $(seq 1 "$rounds"); do
  webs+=("$(rps "$url/equipvalue")")
  statics+=("$(rps "http://127.0.0.1:$nginx_port/equipvalue")")
done
awk -v w="${webs[*]}" -v s="${statics[*]}" -v b="$answer_bytes" -v c="$conns" -v t="$threads" -v d="$seconds" \
    -v r="$rounds" -v n="$workers" -v cpus="${cpus:-all}" -v sysload="$load" 'BEGIN {
  split(w, wv, " "); split(s, sv, " ")
  lo = 1e9; hi = 0
  for (i = 1; i <= r; i++) {
    ws += wv[i]; ss += sv[i]; q = wv[i] / sv[i]
    if (q < lo) lo = q
    if (q > hi) hi = q
  }
  printf "web: POST /equipvalue, 10 equipment x 32 YC (%d-byte answer), %d workers each, cores %s, load %s, wrk %d threads %d connections, %d rounds of %d s: %.0f req/s; nginx static same bytes: %.0f req/s; ratio %.2f (rounds %.2f to %.2f)  (goal >= 0.50)\n",
    b, n, cpus, sysload, t, c, r, d, ws / r, ss / r, ws / ss, lo, hi }'
