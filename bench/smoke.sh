#!/usr/bin/env bash
# A quick check that the benchmark scripts can start (ctest bench_scripts_smoke; no figure):
# every script parses, and the station road's flood frames its datagrams as our station peer
# (tests/peers/station_sim.py) reads them. Argument: the folder of the built programs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
for script in "$here"/bench/*.sh "$here/scripts/bench.sh"; do
  bash -n "$script"
done
python3 -B -c 'import ast, sys; ast.parse(open(sys.argv[1]).read())' "$here/bench/web_client.py"
python3 -B "$here/bench/flood_frame_check.py" "$1/station_flood"
echo "bench scripts: ok"
