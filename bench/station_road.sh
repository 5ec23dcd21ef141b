#!/usr/bin/env bash
# Station road: remote stations flooding one hubd with the remote-station driver with YC and
# YX datagrams, against a bare recvmmsg loop receiving the same datagrams (nothing parsed) in
# the same run. 8 stations (101-108) of 8 equipment with 32 YC and 32 YX each, all on one
# local port (one channel); a round of a station is 4 YC datagrams of 64 values and one YX
# datagram of 256 states. tests/peers/station_sim.py announces the stations (sizes, status)
# and checks the flood's framing; bench/station_flood.cpp sends the flood (python cannot).
#
# Runs: the bare loop flat out; hubd flat out (datagrams taken = sent - the kernel's drop
# count of the driver's socket, /proc/net/udp); hubd at half the bare loop's rate (drops);
# then, when perf works, a profile of hubd flat out. CPU from /proc/<pid>/stat and per thread
# from /proc/<pid>/task. Raw results: BUILD_DIR/bench-station-road.txt (figures, threads,
# profile). Prints "station road: ..." lines, or why it could not run.
#
#   BUILD_DIR            build folder (default: build)
#   STATION_ROAD_TIME    seconds of each flood (default 5)
#   STATION_ROAD_PERF    0 to skip the profile
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/private_hubd.sh"
build=$(cd "${BUILD_DIR:-$here/build}" && pwd)
work=$build/stationroad
raw=$build/bench-station-road.txt
seconds=${STATION_ROAD_TIME:-5}
flood=$build/bin/station_flood
stations=8
equip=8
say() { echo "station road: $*"; }

rm -rf "$work/run" "$work/logs" "$work/out.txt"
mkdir -p "$work/run" "$work/logs"
: >"$raw"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw"

# The flood's datagrams as the station peer reads them.
if ! python3 -B "$here/bench/flood_frame_check.py" "$flood" >>"$raw" 2>&1; then
  say "skipped: the flood's datagrams do not read right with tests/peers/station_sim.py (see $raw)"
  exit 0
fi

port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0", 0)); print(s.getsockname()[1])')
port_hex=$(printf '%04X' "$port")

# ---- bare loop ----
read -r _ bare_sent _ bare_received _ <<<"$("$flood" bare "$seconds")"
bare_rate=$(awk -v n="$bare_received" -v s="$seconds" 'BEGIN { printf "%.0f", n / s }')
echo "bare: sent $bare_sent received $bare_received in $seconds s: $bare_rate datagrams/s" >>"$raw"

# ---- hubd ----
sql=$work/stations.sql
{
  echo "DELETE FROM equip; DELETE FROM ycp; DELETE FROM yxp; DELETE FROM exproc; DELETE FROM subsidiary;"
  for s in $(seq 0 $((stations - 1))); do
    sta=$((101 + s))
    echo "INSERT INTO subsidiary (subsidiaryno, subsidiarynm) VALUES ($sta, 'station $sta');"
    for e in $(seq 0 $((equip - 1))); do
      no=$((s * equip + e + 1))
      echo "INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, remote_addr, equip_addr, communication_time_param, alarm_scheme)"
      echo "  VALUES (1, $no, 'equipment $no', 'libfarstation.so', '$port', '$sta', '$e', '100/4', 0);"
      yc="" yx=""
      for y in $(seq 1 32); do
        yc+="${yc:+,}(1, $no, $y, 'yc $y', 0, 100, 0, 100, '$sta', '$((e * 32 + y - 1))')"
        yx+="${yx:+,}(1, $no, $y, 'yx $y', '$sta', '$((e * 32 + y - 1))')"
      done
      echo "INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, main_instruction, minor_instruction) VALUES $yc;"
      echo "INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, main_instruction, minor_instruction) VALUES $yx;"
    done
  done
} >"$sql"
if ! KEL_TESTDB_EXTRA="$sql" "$here/scripts/testdb.sh" start "$work/db" >>"$raw" 2>&1; then
  say "skipped: the private database did not start (see $raw); bare loop $bare_rate datagrams/s"
  exit 0
fi
pid=""
trap 'stop_private "$pid" "$work/db"' EXIT
cp "$build/bin/hubd" "$build/bin/"*.so "$work/run/"
cfg=$work/kel.cfg
private_cfg "$work/db" "$work/logs" "$cfg"
out=$work/out.txt
if ! start_hubd "$work" "$cfg" "start service finish" KEL_RELAY_PORT=0; then
  say "skipped: hubd did not start (see $out); bare loop $bare_rate datagrams/s"
  exit 0
fi

# The stations announce their equipment and report them communicating, then send values
# slowly until every equipment is live.
PYTHONPATH="$here/tests/peers" python3 -B - "$port" "$stations" "$equip" <<'EOF'
import socket, sys, station_sim as ss
port, stations, equip = (int(a) for a in sys.argv[1:])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for sta in range(101, 101 + stations):
    s.sendto(ss.frame(sta, ss.TYPE_SIZES, ss.sizes_payload(equip, equip * 32, equip * 32, counts=[(32, 32)] * equip)), ("127.0.0.1", port))
    s.sendto(ss.frame(sta, ss.TYPE_STATUS, ss.status_payload(0, [0] * equip)), ("127.0.0.1", port))
EOF
live=0
for _ in $(seq 1 15); do
  "$flood" send "$port" 1 2000 >/dev/null
  live=$(grep -c "通讯状态改变" "$out")
  [ "$live" -ge $((stations * equip)) ] && break
done
echo "equipment live before the floods: $live of $((stations * equip))" >>"$raw"
if [ "$live" -lt $((stations * equip)) ]; then
  say "skipped: only $live of $((stations * equip)) equipment took the stations' values (see $out)"
  exit 0
fi

drops() { awk -v p=":$port_hex" '$2 ~ p"$" { d += $NF } END { print d + 0 }' /proc/net/udp; }
ticks() { sed 's/^.*) //' "$1" | awk '{ print $12 + $13 }'; }
threads() { for t in /proc/"$pid"/task/*; do echo "$(basename "$t") $(cat "$t/comm") $(ticks "$t/stat")"; done; }
hz=$(getconf CLK_TCK)

# One flood of hubd: "taken_per_s dropped sent cores busiest_thread_share".
run_flood() {
  local rate=$1 d0 d1 c0 c1 sent t0 t1
  d0=$(drops); c0=$(ticks "/proc/$pid/stat"); t0=$(threads)
  read -r _ sent _ <<<"$("$flood" send "$port" "$seconds" "$rate")"
  sleep 0.5
  d1=$(drops); c1=$(ticks "/proc/$pid/stat"); t1=$(threads)
  {
    echo "flood at ${rate:-0}/s: sent $sent, dropped $((d1 - d0)), hubd CPU $(((c1 - c0))) ticks"
    join <(sort <<<"$t0") <(sort <<<"$t1") | awk -v hz="$hz" -v s="$seconds" '{ printf "  thread %s %s: %.0f%% of a core\n", $1, $2, ($5 - $3) * 100 / hz / s }' |
      sort -t: -k2 -g -r | head -8
  } >>"$raw"
  local busiest
  busiest=$(join <(sort <<<"$t0") <(sort <<<"$t1") | awk -v hz="$hz" -v s="$seconds" '{ v = ($5 - $3) / hz / s; if (v > m) { m = v; n = $2 } } END { printf "%s %.2f", n, m }')
  awk -v sent="$sent" -v d=$((d1 - d0)) -v c=$((c1 - c0)) -v hz="$hz" -v s="$seconds" -v b="$busiest" \
    'BEGIN { printf "%.0f %d %d %.2f %s\n", (sent - d) / s, d, sent, c / hz / s, b }'
}

read -r full_rate full_dropped full_sent full_cores full_thread full_share <<<"$(run_flood 0)"
half=$(awk -v b="$bare_rate" 'BEGIN { printf "%.0f", b / 2 }')
read -r half_rate half_dropped half_sent half_cores _ <<<"$(run_flood "$half")"
if [ "${STATION_ROAD_PERF:-1}" != 0 ] && perf record -q -o "$work/perf.data" -F 499 -g -p "$pid" -- sleep 0.1 >/dev/null 2>&1; then
  (perf record -q -o "$work/perf.data" -F 499 -g -p "$pid" -- sleep "$seconds" >/dev/null 2>&1 &
   "$flood" send "$port" "$seconds" 0 >/dev/null; wait)
  {
    echo "profile of hubd flat out (perf, self time):"
    perf report -i "$work/perf.data" --no-children --sort dso,symbol --stdio 2>/dev/null | grep -v '^#' | grep '%' | head -25
  } >>"$raw"
fi
live=$(grep -c "通讯状态改变" "$out")
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw"
load=$(cut -d' ' -f1 /proc/loadavg)

values() { awk -v r="$1" 'BEGIN { printf "%.0f", r * (4 * 64 + 256) / 5 }'; }  # values a datagram, on average
awk -v f="$full_rate" -v b="$bare_rate" -v c="$full_cores" -v v="$(values "$full_rate")" -v d="$full_dropped" -v s="$full_sent" \
    -v t="$full_thread" -v sh="$full_share" -v l="$load" 'BEGIN {
  printf "station road: hubd took %.0f datagrams/s (%.0f point values/s into the driver) flat out, %d of %d dropped at the socket; %.2f cores of hubd, busiest thread %s at %.0f%% of a core; bare recvmmsg loop %.0f datagrams/s; ratio %.2f  (goal >= 0.50; load %s)\n",
    f, v, d, s, c, t, sh * 100, b, f / b, l }'
awk -v h="$half" -v d="$half_dropped" -v s="$half_sent" -v c="$half_cores" -v l="$load" 'BEGIN {
  printf "station road: at half the bare rate (%d datagrams/s asked): %d of %d dropped, %.2f cores of hubd  (goal 0 dropped; load %s)\n", h, d, s, c, l }'
