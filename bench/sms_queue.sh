#!/usr/bin/env bash
# SMS queue: alarms turned into SMS PDUs by the SMS alarm plug-in (libalertdial.so, its
# settings' defaults but for the port and the country code) and written to our fake GSM modem
# (tests/peers/gsm_modem.py on a pseudo-terminal), one administrator always on duty. The
# alarms come from the recording test driver (librtprobe.so over its datagram port): YC k of
# equipment 1 sent above its limit raises "Pk高". First ALARM_SINGLE alarms one at a time,
# each 0 to 5 s after the one before is on the wire (time from the driver's value to the
# modem's "sms" event: both stamped with CLOCK_MONOTONIC), then a burst of SMS_BURST alarms at once: SMS on
# the wire per minute while the queue drains (at most SMS_DRAIN seconds). Raw results:
# BUILD_DIR/bench-sms.txt. Prints "sms: ..." lines, or why it could not run.
#
#   BUILD_DIR     build folder (default: build)
#   ALARM_SINGLE  single alarms (default 3), SMS_BURST alarms of the burst (default 8),
#   SMS_DRAIN     seconds the burst may take (default 60)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/private_hubd.sh"
build=$(cd "${BUILD_DIR:-$here/build}" && pwd)
work=$build/smsbench
raw=$build/bench-sms.txt
single=${ALARM_SINGLE:-3}
burst=${SMS_BURST:-8}
drain=${SMS_DRAIN:-60}
points=$((single + burst))

rm -rf "$work/run" "$work/logs" "$work/out.txt" "$work/modem.jsonl" "$work/modem.in"
mkdir -p "$work/run" "$work/logs"
: >"$raw"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw"
# The fake modem, on a pseudo-terminal; what it reports goes to modem.jsonl.
sms_bench_modem sms || exit 0

values=""
for k in $(seq 1 "$points"); do
  values+="${values:+,}(1, 1, $k, 'P$k', 10, 90, 14, 86, 3600, 3, 15, '低', '高')"
done
sql=$work/bench.sql
{ sms_duty_sql "$comport"; cat <<EOF; } >"$sql"
INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, alarm_scheme) VALUES (1, 1, 'probe', 'librtprobe.so', 15);
INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, restore_acceptable_time,
                 lvl_level, alarm_scheme, outmin_evt, outmax_evt) VALUES $values;
EOF
sms_bench_setup sms "$sql" || exit 0
out=$work/out.txt
if ! start_hubd "$work" "$cfg" "start service finish" RTPROBE_DIR="$work/run"; then
  echo "sms: skipped: hubd did not start with the probe (see $out)"
  exit 0
fi

# The alarms, and what the modem saw of them: one line per alarm
# "<single|burst> <point> <pushed at> <on the wire at or ->".
PYTHONUNBUFFERED=1 python3 - "$(cat "$work/run/librtprobe.so.port")" "$work/modem.jsonl" "$single" "$burst" "$drain" \
  >"$work/sms.txt" 2>>"$raw" <<'EOF'
import json, random, re, socket, sys, time
port, modem_file = int(sys.argv[1]), sys.argv[2]
single, burst, drain = (int(a) for a in sys.argv[3:6])
points = single + burst
values = [50.0] * points
probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
probe.settimeout(5)
def push():
    probe.sendto(("YC 1 " + ",".join("%g" % v for v in values)).encode(), ("127.0.0.1", port))
    probe.recvfrom(4096)
wire = {}  # point -> time of its SMS on the wire
seen = 0
def read_modem():
    global seen
    with open(modem_file) as f:
        lines = f.readlines()
    for line in lines[seen:]:
        try:
            e = json.loads(line)
        except ValueError:
            continue
        if e.get("event") == "sms":
            m = re.search(r"P(\d+)", e.get("text", ""))
            if m and int(m.group(1)) not in wire:
                wire[int(m.group(1))] = e["t"]
    seen = len(lines)
push()
time.sleep(5)  # the plug-in has read its roster and opened the modem
pushed = {}
for k in range(1, single + 1):
    time.sleep(random.uniform(0, 5))  # at any point of the plug-in's modem cycle
    values[k - 1] = 95.0
    pushed[k] = time.monotonic()
    push()
    while k not in wire and time.monotonic() - pushed[k] < 60:
        time.sleep(0.01)
        read_modem()
start = time.monotonic()
for k in range(single + 1, points + 1):
    values[k - 1] = 95.0
    pushed[k] = start
push()
while time.monotonic() - start < drain and not all(k in wire for k in range(single + 1, points + 1)):
    time.sleep(0.05)
    read_modem()
read_modem()
for k in range(1, points + 1):
    print("%s %d %.3f %s" % ("single" if k <= single else "burst", k, pushed[k],
                             "%.3f" % wire[k] if k in wire else "-"))
EOF
{ echo "alarms: kind, point, pushed at, on the wire at (CLOCK_MONOTONIC s):"; cat "$work/sms.txt"; } >>"$raw"
load=$(cut -d' ' -f1 /proc/loadavg)
awk -v n="$single" -v l="$load" '$1 == "single" && $4 != "-" { d[++c] = ($4 - $3) * 1000 } END {
  if (c == 0) { print "sms: no single alarm reached the modem (see the raw results)"; exit }
  asort(d); m = (c % 2) ? d[(c + 1) / 2] : (d[c / 2] + d[c / 2 + 1]) / 2
  printf "sms: alarm to its SMS on the wire, queue empty: median %.0f ms, max %.0f ms (%d of %d alarms)  (load %s)\n", m, d[c], c, n, l }' "$work/sms.txt"
awk -v n="$burst" -v dr="$drain" -v l="$load" '$1 == "burst" { t0 = $3; if ($4 != "-") { c++; if ($4 > last) last = $4; if (first == "" || $4 < first) first = $4 } } END {
  if (c == 0) { printf "sms: none of the %d alarms of the burst reached the modem within %d s\n", n, dr; exit }
  span = last - t0
  printf "sms: burst of %d alarms: %d SMS on the wire in %.1f s = %.1f SMS per minute (first after %.1f s)  (load %s)\n", n, c, span, c * 60 / span, first - t0, l }' "$work/sms.txt"
