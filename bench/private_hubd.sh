# Shell helpers of the benchmarks that run hubd privately (sourced by hubd_scale.sh and
# web_equipvalue.sh): the configuration pointing at a private database with logs of its own,
# and the end of the daemon and of that database.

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
