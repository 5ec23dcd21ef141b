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
$SUDO apt-get update -qq
# The MariaDB package would start the system service; the tests never use it, so keep it from starting.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
