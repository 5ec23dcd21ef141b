# The demo's remote station (equipment 13), played by our station peer (tests/peers/station_sim.py
# serve, on a coprocess): sourced by scripts/demo_run.sh and bench/soak.sh. The caller sets
# station_in and station_out (the peer's input and output; station_in empty without a peer),
# station_port (the gateway's UDP port of the station) and station_log (the peer's replies), and
# calls station_report every 5 s: the station reports its sizes, the identity of its one
# equipment (no configuration keys, as the station compares none), that equipment as
# communicating, two values (twice, as a station does) and its door; for 20 s of every two
# minutes its room runs too warm.
station_round=8

# One command to the station, then its reply (the peer takes one at a time). The writing and
# reading run in a subshell, so that a station gone away cannot end the caller.
station_say() {
  [ -n "$station_in" ] || return 0
  (
    printf '%s\n' "$1" >&"$station_in"
    while read -r -t 5 line <&"$station_out"; do
      echo "$line"
      [[ $line == *'"ok"'* ]] && break
    done >>"$station_log"
  ) 2>/dev/null || true
}

station_report() {
  local to="\"to\":$station_port" temp hum
  if [ $((station_round % 24)) -ge 20 ]; then temp=34.5; else temp=$((23 + RANDOM % 3)).$((RANDOM % 10)); fi
  hum=$((45 + RANDOM % 10)).$((RANDOM % 10))
  station_say "{\"cmd\":\"send\",\"kind\":\"sizes\",$to,\"equip_count\":1,\"yc_total\":2,\"yx_total\":1,\"counts\":[[2,1]]}"
  station_say "{\"cmd\":\"send\",\"kind\":\"identity\",$to,\"equip_count\":1,\"records\":[{\"equip_no\":13,\"yc_count\":2,\"yx_count\":1}]}"
  station_say "{\"cmd\":\"send\",\"kind\":\"status\",$to,\"first_slot\":0,\"states\":[0]}"
  station_say "{\"cmd\":\"send\",\"kind\":\"yc\",$to,\"first_index\":0,\"values\":[$temp,$hum]}"
  station_say "{\"cmd\":\"send\",\"kind\":\"yc\",$to,\"first_index\":0,\"values\":[$temp,$hum]}"
  station_say "{\"cmd\":\"send\",\"kind\":\"yx\",$to,\"first_index\":0,\"states\":[0]}"
  station_round=$((station_round + 1))
}
