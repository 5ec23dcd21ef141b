#!/usr/bin/env python3
"""Checks that bench/station_flood frames its datagrams as our station peer reads them:
its first YC datagram, read by tests/peers/station_sim.py (checksum, station, type, layout).
Argument: the station_flood program. Exit status 0 when they agree."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers"))
import station_sim  # noqa: E402

frame = bytes.fromhex(subprocess.run([sys.argv[1], "frame"], check=True, capture_output=True, text=True).stdout.strip())
sta, ptype, payload = station_sim.unframe(frame)
assert (sta, ptype) == (101, station_sim.TYPE_YC), (sta, ptype)
offset, count = struct.unpack_from("<II", payload)
assert (offset, count, len(payload)) == (0, 256, 264), (offset, count, len(payload))
