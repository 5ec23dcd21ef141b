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

# start_modem WORK RAW: our fake GSM modem (tests/peers/gsm_modem.py) on a pseudo-terminal, what
# it reports in WORK/modem.jsonl, its errors added to RAW; its input is the fifo WORK/modem.in,
# held open on descriptor 6 so that it runs until stop_modem. Sets modem_pid and comport (the
# terminal's path); returns 1, with the modem ended, when it did not say its port within 10 s.
start_modem() {
  mkfifo "$1/modem.in"
  python3 -u "$here/tests/peers/gsm_modem.py" serve --pty <"$1/modem.in" >"$1/modem.jsonl" 2>>"$2" &
  modem_pid=$!
  exec 6>"$1/modem.in"
  comport=""
  for _ in $(seq 1 100); do
    comport=$(head -1 "$1/modem.jsonl" | python3 -c 'import json, sys; print(json.load(sys.stdin)["comport"])' 2>/dev/null)
    [ -n "$comport" ] && return 0
    sleep 0.1
  done
  stop_modem
  return 1
}

stop_modem() {
  exec 6>&-
  kill "$modem_pid" 2>/dev/null
  wait "$modem_pid" 2>/dev/null
}

# sms_duty_sql COMPORT: SQL that empties the configuration tables the SMS benchmarks fill and
# adds one SMS instance (proc_code 1, "sms", country code 86) on the modem at COMPORT and one
# administrator on duty round the clock for system events ("duty", 13800000002).
sms_duty_sql() {
  cat <<EOF
DELETE FROM equip; DELETE FROM ycp; DELETE FROM yxp; DELETE FROM exproc; DELETE FROM alarmproc; DELETE FROM alarmrec;
DELETE FROM administrator; DELETE FROM admin_auth_group; DELETE FROM admin_timeg; DELETE FROM admin_weekg;
INSERT INTO admin_timeg (tg_id, tg_name, tg_bgn, tg_end) VALUES (200, 'all day', '2000-01-01 00:00:00', '2000-01-01 23:59:00');
INSERT INTO admin_weekg (wg_id, wg_name, mon, tue, wed, thu, fri, sat, sun) VALUES (1, 'every day', 200, 200, 200, 200, 200, 200, 200);
INSERT INTO admin_auth_group (auth_group_id, auth_group_nm, admin_role) VALUES (2, 'duty', 2);
INSERT INTO administrator (admin_id, administrator, mobile, auth_group_id, duty_id, acklevel, valid_bgn, valid_end)
  VALUES ('2', 'duty', '13800000002', 2, 1, 0, '2000-01-01 00:00:00', '2099-12-31 00:00:00');
INSERT INTO alarmproc (proc_code, proc_name, proc_module, proc_parm)
  VALUES (1, 'sms', 'libalertdial.so', '{"country":{"code":"86"},"comport":"$1"}');
EOF
}

# sms_bench_setup NAME SQL: what the SMS benchmarks do before hubd starts, with their globals
# work, raw and build: at the script's exit hubd ($pid), the database and the modem end; the
# private database starts with the extra SQL file; hubd, the modules and the recording driver
# are copied into $work/run; the configuration is written to $cfg. Returns 1, having printed
# "NAME: skipped: ...", when the database did not start.
sms_bench_setup() {
  pid=""
  trap 'stop_private "$pid" "$work/db"; stop_modem' EXIT
  if ! KEL_TESTDB_EXTRA="$2" "$here/scripts/testdb.sh" start "$work/db" >>"$raw" 2>&1; then
    echo "$1: skipped: the private database did not start (see $raw)"
    return 1
  fi
  cp "$build/bin/hubd" "$build/bin/"*.so* "$build/bin/testplugins/librtprobe.so" "$work/run/"
  cfg=$work/kel.cfg
  private_cfg "$work/db" "$work/logs" "$cfg"
}

# sms_bench_modem NAME: the first step of the SMS benchmarks, with their globals work, raw and
# build: the recording driver must be built, and the fake modem starts (start_modem). Returns
# 1, having printed "NAME: skipped: ...", when either fails.
sms_bench_modem() {
  if [ ! -f "$build/bin/testplugins/librtprobe.so" ]; then
    echo "$1: skipped: $build/bin/testplugins/librtprobe.so is not built (a build with tests)"
    return 1
  fi
  if ! start_modem "$work" "$raw"; then
    echo "$1: skipped: the fake modem did not start (see $raw)"
    return 1
  fi
}
