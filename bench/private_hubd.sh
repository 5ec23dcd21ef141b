# Shell helpers of the benchmarks that run hubd privately (sourced by the scripts of bench/):
# the configuration pointing at a private database with logs of its own, the start of the
# daemon, and the end of the daemon and of that database.

# private_cfg DB_DIR LOG_DIR CFG: the private database's kel.cfg, its [LOG] section replaced
# by one writing to LOG_DIR without a console, into CFG.
private_cfg() {
  {
    awk '/^\[/ { skip = ($0 == "[LOG]") } !skip' "$1/kel.cfg"
    printf '[LOG]\nDIR=%s\nCONSOLE=0\n' "$2"
  } >"$3"
}

# stop_private PID DB_DIR: ends hubd (SIGTERM, waited for) when PID is set and alive, then
# stops the private database.
stop_private() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
  "$here/scripts/testdb.sh" stop "$2" >/dev/null 2>&1 || true
}

# start_hubd WORK CFG TEXT [NAME=VALUE...]: hubd from WORK/run with configuration CFG, its lock
# WORK/lock and its output in WORK/out.txt, the environment items given added; sets pid.
# Returns 0 once the output holds TEXT (and, with RTPROBE_DIR among the items, the probe's
# port file is written), 1 when hubd ended first or 60 s passed.
start_hubd() {
  local work=$1 cfg=$2 text=$3 probe=""
  shift 3
  for item in "$@"; do
    case $item in RTPROBE_DIR=*) probe=${item#RTPROBE_DIR=}/librtprobe.so.port;; esac
  done
  (cd "$work/run" && exec env KEL_CFG="$cfg" KEL_HUBD_LOCK="$work/lock" "$@" ./hubd >"$work/out.txt" 2>&1) &
  pid=$!
  for _ in $(seq 1 600); do
    if grep -qF "$text" "$work/out.txt" 2>/dev/null && { [ -z "$probe" ] || [ -s "$probe" ]; }; then
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
