#!/usr/bin/env bash
# Installs every Debian package the gateway needs to build, run its demo and run its tests;
# with the argument "fuzz" also what the fuzz targets need (scripts/fuzz.sh).
# The one list of dependencies: keep it here. Only what is missing is installed.
set -euo pipefail

PKGS=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  libboost-dev libboost-system-dev libboost-filesystem-dev libboost-date-time-dev libboost-context-dev
  libjsoncpp-dev libmuparser-dev libsimpleini-dev libspdlog-dev libfmt-dev
  libmysqlcppconn-dev libssl-dev libcxx-serial-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev mariadb-server mariadb-client socat curl openssl
  # network namespaces and veth pairs of the pair plug-in's tests; also the "ip" program it runs
  iproute2
  # the pair's bench cuts the talk between the gateways with a firewall rule in one namespace
  nftables
  # the web benchmark: a load generator and a static server to compare with (run privately)
  wrk nginx
  # the peers in tests/peers (standard library only)
  python3
)
# The fuzz targets: clang with its sanitizer runtimes and libFuzzer.
if [ "${1:-}" = fuzz ]; then
  PKGS+=(clang-14 libclang-rt-14-dev libfuzzer-14-dev)
fi

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# The package manager's own output goes to a file; it is shown only when something fails.
log=$(mktemp "${TMPDIR:-/tmp}/kelgate-install-deps.XXXXXX.log")
echo "install-deps: installing ${#missing[@]} missing Debian packages (a few minutes; details in $log):"
echo "  ${missing[*]}"
fail() {
  echo "install-deps: $1 failed; the last lines of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
$SUDO apt-get update -qq >>"$log" 2>&1 || fail "apt-get update"
# The MariaDB package would start the system service; the tests and the demo run a private
# server of their own, so keep it from starting.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1 || fail "apt-get install"
# Installing the server also enables its system service at boot. This script installed it, so
# it leaves the machine as it was: not started, and not started at the next boot either
# ("systemctl enable --now mariadb" turns it on for a site that wants it).
for p in "${missing[@]}"; do
  if [ "$p" = mariadb-server ] && command -v deb-systemd-helper >/dev/null; then
    $SUDO deb-systemd-helper disable mariadb.service >>"$log" 2>&1 || true
  fi
done
echo "install-deps: done"
