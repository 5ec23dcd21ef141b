#!/usr/bin/env bash
# A private MariaDB server for the tests and the demo: its own data folder, socket and port
# on 127.0.0.1 under a folder of the build tree; never the machine's system service.
#
#   scripts/testdb.sh start  [DIR]   start (creating DIR on first use), load sql/schema.sql
#                                    into a fresh database, write DIR/kel.cfg and DIR/env; the
#                                    rows kept for the old database (DIR/kept) go with it
#   scripts/testdb.sh stop   [DIR]   stop the server (the data folder stays)
#   scripts/testdb.sh resume [DIR]   start a stopped server again on its port, data unchanged
#   scripts/testdb.sh sql    [DIR]   run the mariadb client on the test database (stdin)
#
# DIR defaults to build/testdb. Extra SQL files to load after the schema may be named in
# KEL_TESTDB_EXTRA (space-separated). The database user and password are written into
# kel.cfg enciphered with the pool library's default settings cipher.
set -euo pipefail

cmd=${1:-start}
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-$here/build/testdb}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
data=$dir/data
sock=$dir/mysqld.sock
pidf=$dir/mysqld.pid
log=$dir/mysqld.log
# The server's own temporary folder: servers made side by side never meet in /tmp.
tmp=$dir/tmp
portf=$dir/port
dbname=${KEL_TESTDB_NAME:-tivra}
dbuser=kel_test
dbpass=kel_test_pw
# The pool library's default settings cipher (its CIPHER_KEY and CIPHER_IV settings).
cipher_key='KelGatewayDbholdSettingsKey2026!'
cipher_iv='KelDbholdIV-2026'

tohex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }
encipher() { printf '%s' "$1" | openssl enc -aes-256-cbc -K "$(tohex "$cipher_key")" -iv "$(tohex "$cipher_iv")" -base64 -A; }

bindir=""
for d in /usr/sbin /usr/bin /usr/local/bin; do
  [ -x "$d/mariadbd" ] && bindir=$d && break
done
mariadbd=${bindir:-/usr/sbin}/mariadbd
[ -x "$mariadbd" ] || mariadbd=$(command -v mariadbd || command -v mysqld)
userarg=()
[ "$(id -u)" -eq 0 ] && userarg=(--user=root)

client() { mariadb --protocol=socket --socket="$sock" -uroot "$@"; }

alive() { mysqladmin --socket="$sock" -uroot --connect-timeout=2 ping >/dev/null 2>&1; }

free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 20000))
    if ! (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then echo "$p"; return 0; fi
  done
  return 1
}

launch() {
  local port=$1
  mkdir -p "$tmp"
  "$mariadbd" --no-defaults "${userarg[@]}" --datadir="$data" --tmpdir="$tmp" --socket="$sock" --port="$port" \
    --bind-address=127.0.0.1 --pid-file="$pidf" --log-error="$log" --skip-name-resolve \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=32M --innodb-flush-log-at-trx-commit=2 \
    --max-connections=300 --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --log-bin-trust-function-creators=1 >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    alive && return 0
    kill -0 $! 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# True when process $1 is a server of this data folder. A pid file left by a server that
# died (or by an earlier boot) may name a process that is now something else entirely.
ours() {
  [ -n "$1" ] && tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | grep -qxF -- "--datadir=$data"
}

stop_server() {
  if [ -f "$pidf" ]; then
    local pid; pid=$(cat "$pidf" 2>/dev/null || true)
    mysqladmin --socket="$sock" -uroot shutdown >/dev/null 2>&1 || true
    for _ in $(seq 1 200); do
      ours "$pid" || break
      sleep 0.1
    done
    if ours "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
    rm -f "$pidf"
  fi
}

case "$cmd" in
  start)
    stop_server
    if [ ! -d "$data/mysql" ]; then
      rm -rf "$data"; mkdir -p "$data"
      mkdir -p "$tmp"
      mariadb-install-db --no-defaults "${userarg[@]}" --datadir="$data" --tmpdir="$tmp" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1
    fi
    started=0
    for _ in 1 2 3 4 5; do
      port=$(free_port)
      if launch "$port"; then started=1; break; fi
      stop_server
    done
    if [ $started -ne 1 ]; then echo "testdb: the server did not start; see $log" >&2; exit 1; fi
    echo "$port" >"$portf"
    client <<SQL
DROP DATABASE IF EXISTS \`$dbname\`;
CREATE DATABASE \`$dbname\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER IF NOT EXISTS '$dbuser'@'127.0.0.1' IDENTIFIED BY '$dbpass';
CREATE USER IF NOT EXISTS '$dbuser'@'localhost' IDENTIFIED BY '$dbpass';
GRANT ALL PRIVILEGES ON *.* TO '$dbuser'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$dbuser'@'localhost' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
    if [ -f "$here/sql/schema.sql" ]; then client "$dbname" <"$here/sql/schema.sql"; fi
    rm -rf "$dir/kept"
    for f in ${KEL_TESTDB_EXTRA:-}; do client "$dbname" <"$f"; done
    cat >"$dir/kel.cfg" <<CFG
[PARAMETER]
CONFIGDB=TESTDB

[TESTDB]
HOST=127.0.0.1
PORT=$port
USER=$(encipher "$dbuser")
PASSWORD=$(encipher "$dbpass")
DATABASE=$dbname

[LOG]
DIR=$dir/logs
CONSOLE=0

[PATH]
KEEP=$dir/kept
CFG
    cat >"$dir/env" <<ENV
TESTDB_DIR=$dir
TESTDB_SOCKET=$sock
TESTDB_PORT=$port
TESTDB_NAME=$dbname
TESTDB_USER=$dbuser
TESTDB_PASSWORD=$dbpass
ENV
    echo "testdb: up on 127.0.0.1:$port, database $dbname ($dir)"
    ;;
  resume)
    port=$(cat "$portf")
    launch "$port" || { echo "testdb: resume failed; see $log" >&2; exit 1; }
    ;;
  stop)
    stop_server
    ;;
  sql)
    client "$dbname"
    ;;
  *)
    echo "usage: $0 start|stop|resume|sql [DIR]" >&2; exit 2;;
esac
