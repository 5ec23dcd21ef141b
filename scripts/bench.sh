#!/usr/bin/env bash
# Builds and runs every benchmark and prints one summary line per figure (the README's
# "Performance" section lists them with their goals). Takes about ten minutes after the
# build; the event road runs one full minute, the pair's failover one more and its replication
# lag and loss some three more. Nothing here is a
# test: the figures depend on the machine and on what else runs on it, so the value road is
# repeated and its spread shown, and the second half's lines end with the load average.
# A benchmark whose peer cannot start, or that lacks a privilege (network namespaces for the
# pair), prints why and the others go on.
#
#   BUILD_DIR   build folder (default: build)
#   JOBS        parallel build jobs (default: the number of cores)
#   REPEAT      repetitions of the value road (default 5)
#
# The private MariaDB servers live in BUILD_DIR/benchdb (event road), BUILD_DIR/scale/db
# (scale) and BUILD_DIR/webbench/db (web API, with its private nginx); all are stopped again
# at the end; so are those of the second half's scripts (BUILD_DIR/stationroad, websessions,
# smsbench, and the pair's two in temporary folders). Raw results and logs:
# BUILD_DIR/bench-*.json, bench-*.log, bench-*.txt (the pair's value changes and what the
# standby saw of them in bench-pair-replication.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
repeat=${REPEAT:-5}

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs"
build=$(cd "$build" && pwd)
bin=$build/bin

# Google Benchmark's JSON has one key per line: "name" starts a run, the keys after it are its
# fields and counters. Prints "<run name> <key> <value>" for every numeric field.
fields() {
  awk -F'"' '
    /"name":/ { name = $4 }
    /^ *"[a-z_A-Z]+": -?[0-9]/ { key = $2; value = $3; gsub(/[:, ]/, "", value); print name, key, value }
  ' "$1"
}
# Median, minimum and maximum of the values on standard input, in the given printf format.
spread() {
  sort -g | awk -v fmt="$1" '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf fmt " (" fmt " to " fmt ")", m, v[1], v[NR] }'
}

echo "bench: machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), $(uname -r); load average $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- value road ---------------------------------------------------------------------------
road=$build/bench-value-road.json
"$bin/equip_update_bench" --benchmark_repetitions="$repeat" --benchmark_min_time=1 \
  --benchmark_out="$road" --benchmark_out_format=json >"$build/bench-value-road.log" 2>&1
for case in 0 1; do
  run="BM_ValueRoad/crossing:$case/manual_time"
  label=$([ "$case" = 0 ] && echo "no alarms" || echo "1% of points crossing a limit each round")
  mps=$(fields "$road" | awk -v r="$run" '$1 == r && $2 == "road_Mps" { print $3 }' | spread "%.0f")
  bare=$(fields "$road" | awk -v r="$run" '$1 == r && $2 == "bare_Mps" { print $3 }' | spread "%.0f")
  ratio=$(fields "$road" | awk -v r="$run" '$1 == r && $2 == "ratio" { print $3 }' | spread "%.2f")
  echo "value road, $label: $mps M YC updates/s; bare loop $bare M/s; road/bare time $ratio  (goal >= 10 M/s, <= 3)"
done

# ---- event road ---------------------------------------------------------------------------
db=$build/benchdb
./scripts/testdb.sh start "$db" >/dev/null
trap './scripts/testdb.sh stop "$db" >/dev/null 2>&1 || true' EXIT
events=$build/bench-event-road.json
KEL_CFG=$db/kel.cfg KEL_TEST_DIR=$db "$bin/event_dump_bench" \
  --benchmark_out="$events" --benchmark_out_format=json >"$build/bench-event-road.log" 2>&1
get() { fields "$events" | awk -v r="$1" -v k="$2" '$1 == r && $2 == k { print $3; exit }'; }
batch="BM_WriterBatchVsPlainInsert/iterations:20/manual_time"
printf 'event road: writer batch of 1024 point events %.1f ms, plain multi-row INSERT %.1f ms, ratio %.2f  (goal <= 2)\n' \
  "$(get "$batch" writer_ms)" "$(get "$batch" plain_ms)" "$(get "$batch" ratio)"
routed="BM_RoutedAtDesignRate/60/iterations:1"
printf 'event road: routed from CEventProc::ProcEvent at %.0f/s (design %.0f/s) for 60 s: %.0f offered, %.0f written, %.0f dropped  (goal 0 dropped)\n' \
  "$(get "$routed" rate)" "$(get "$routed" design_rate)" "$(get "$routed" offered)" "$(get "$routed" written)" \
  "$(get "$routed" dropped)"
for rate in 1700 2500 3000 6000; do
  run="BM_PacedOffer/$rate/iterations:1"
  printf 'event road: paced offer %.0f/s for 3 s: %.0f offered, %.0f dropped\n' "$rate" "$(get "$run" offered)" \
    "$(get "$run" dropped)"
done
storm="BM_RoutedAfterStorm/iterations:1"
printf 'event road: storm 6000/s for 2 s (%.0f dropped), then 3000/s: %.0f dropped in the first second, %.0f of %.0f in the next 20 s  (goal 0)\n' \
  "$(get "$storm" storm_dropped)" "$(get "$storm" settle_dropped)" "$(get "$storm" after_dropped)" \
  "$(get "$storm" after_offered)"
./scripts/testdb.sh stop "$db" >/dev/null 2>&1 || true
trap - EXIT

# The scripts below go on when one before them failed: a failure is printed, the others run.
run() { "$@" || echo "bench: '$*' ended with status $?"; }

# ---- scale --------------------------------------------------------------------------------
run env BUILD_DIR="$build" ./bench/hubd_scale.sh

# ---- web API ------------------------------------------------------------------------------
run env BUILD_DIR="$build" ./bench/web_equipvalue.sh

# ---- second half: station road, web API under sessions and alarm latency, SMS queue, pair
# failover, memory with every plug-in -------------------------------------------------------
# The checksum every station datagram is checked with, alone, then the station road.
crc=$build/bench-crc16.json
if run "$bin/crc16_bench" --benchmark_out="$crc" --benchmark_out_format=json >"$build/bench-crc16.log" 2>&1; then
  fields "$crc" | awk '$1 == "BM_CheckCRC/274" && $2 == "cpu_time" { t = $3 } $1 == "BM_CheckCRC/274" && $2 == "bytes_per_second" { b = $3 }
    END { printf "checksum: CheckCRC of a 274-byte station datagram %.0f ns, %.2f GB/s  (load %s)\n", t, b / 1e9, l }' l="$(cut -d' ' -f1 /proc/loadavg)"
fi
run env BUILD_DIR="$build" ./bench/station_road.sh
run env BUILD_DIR="$build" ./bench/web_sessions.sh
run env BUILD_DIR="$build" ./bench/sms_queue.sh
run "$bin/pair_failover_bench"
# the same once the survivor is past its first 120 s (the smaller retry limit)
run env PAIR_FAILOVER_KILL_AFTER=140 "$bin/pair_failover_bench"
rm -f "$build/bench-pair-replication.txt"
run env PAIR_REPL_RAW="$build/bench-pair-replication.txt" "$bin/pair_replication_bench"
run env BUILD_DIR="$build" SCALE_PLUGINS=all ./bench/hubd_scale.sh
