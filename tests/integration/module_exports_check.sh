#!/usr/bin/env bash
# Every module in the output folder exports exactly its boundary and nothing else.
# Usage: module_exports_check.sh BIN_DIR
set -euo pipefail
bin=$1
declare -A allowed=(
  [libcorehub.so]="Dispatch"
  [libmockfeed.so]="Dispatch"
  [libfarstation.so]="Dispatch"
  [libwebface.so]="Dispatch ProcEvent"
  [libtwinsync.so]="Dispatch ProcEvent"
  [libreportvault.so]="Dispatch ProcEvent"
  [libtaskclock.so]="Dispatch ProcEvent"
  [libbriefcast.so]="Dispatch ProcEvent"
  [libalertdial.so]="Dispatch Initialize Start Stop ProcEvent SetParm Release"
  [liblog.so]="doLog initLogger releaseLogger"
  [libhwquery.so]="probe"
  [libdbhold.so]="_Z7decryptB5cxx11PKc _Z7encryptB5cxx11PKc getConnection pGlbDbHold releaseConnection"
  [libtaos.so]="taos_affected_rows taos_cleanup taos_close taos_connect taos_errno taos_errstr taos_fetch_fields taos_fetch_row taos_fetch_rows_a taos_field_count taos_free_result taos_init taos_is_null taos_num_fields taos_query taos_query_a taos_result_precision taos_select_db taos_stop_query"
)
status=0
checked=0
for f in "$bin"/lib*.so "$bin"/lib*.so.*; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  case "$name" in libwirelink.so*) continue;; esac  # a C++ class library: checked by its own test
  if [ -z "${allowed[$name]+x}" ]; then
    echo "unexpected module in $bin: $name (add it to this list with its exports)"; status=1; continue
  fi
  got=$(nm -D --defined-only "$f" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
  # Optional exports (ProcEvent of processors) may be absent; nothing else may be present.
  for sym in $got; do
    if [[ " ${allowed[$name]} " != *" $sym "* ]]; then
      echo "$name exports $sym, which is not part of its boundary"; status=1
    fi
  done
  checked=$((checked + 1))
done
[ $checked -gt 0 ] || { echo "no module found in $bin"; exit 1; }
exit $status
