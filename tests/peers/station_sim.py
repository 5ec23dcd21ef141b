#!/usr/bin/env python3
"""A remote station, simulated, for the tests of the gateway's station link.

It speaks the station datagram over UDP from its own reading of the wire format and shares
no code with the gateway: the envelope (u32 station number, u32 type, payload, CRC-16/MODBUS
low byte first), the payloads a station sends (sizes, equipment statuses, YC and YX segments,
acknowledgements, service words, identity records, urgent changes) and the set-parameter
datagram (type 4) the gateway sends back, which it parses and, when asked, acknowledges.

It also computes, on its own, the six configuration keys a station puts in its identity
records (equipment_keys), from the equipment's rows as the database holds them.

Use as a module (the builders and parsers below), or as a program:
  station_sim.py --selftest            checks its own framing, checksums and layouts
  station_sim.py serve --sta N         a station driven by JSON lines on standard input

The serve protocol: one JSON object per line in each direction. The first line out is
{"event": "ready", "ports": [p]}. A command {"id": .., "cmd": .., ...} gets exactly one reply
{"id": .., "ok": true, ...} or {"id": .., "ok": false, "error": ..}. Datagrams the station
receives are reported as they come: {"event": "setparm", ...} for a good type 4 (with its
items), {"event": "bad", ...} for anything else. Commands:
  open                        another socket; reply {"socket": i, "port": p}
  send  kind=.. to=port       build and send one datagram (see build_payload for the kinds);
        [socket=i] [sta=n] [type=t] [bad_crc] [pad=n] [cut=n] [total=n]
  burst to=port sockets=k count=n [type=t]
                              n datagrams from k fresh sockets in turn, each carrying
                              (socket index, sequence); reply {"ports": [...], "sent": n}
  autoack on=bool             acknowledge every good type-4 datagram at once (type 5 back to
                              its sender from the socket that got it)
  relay on=bool [answers={command: text}]
                              follow every "ServiceRequest" item received: its minor names the
                              identify, the method and the gateway's HTTP port, its value the
                              command ({"CmdBody":{"Command":..}}). GET fetches /download with
                              the headers identify and filter and reports
                              {"event": "fetched", "identify", "command", "status", "body"};
                              POST posts answers[command] to /upload with the header identify
                              and reports {"event": "posted", "identify", "command", "status"}
  keys  equip={..} ycs=[..] yxs=[..] [prefix=..] [mode=n]
                              the configuration keys of one equipment from its equip, ycp and
                              yxp rows (column name -> value, texts or numbers); reply
                              {"name_key", "attr_key", "yc_key", "yc_detail_key", "yx_key",
                              "yx_detail_key"} (all 0xFFFF when mode, the station's
                              synchronisation mode, is 0)
  quit
Python standard library only.
"""

import argparse
import json
import os
import re
import select
import socket
import struct
import sys
import time
import urllib.error
import urllib.request

# ---------------------------------------------------------------- checksum and envelope --

TYPE_SIZES, TYPE_STATUS, TYPE_YC, TYPE_YX = 0, 1, 2, 3
TYPE_SETPARM, TYPE_ACK, TYPE_SERVICE, TYPE_IDENTITY = 4, 5, 6, 7
TYPE_EVENTS, TYPE_URGENT = 8, 9

HEADER = 8       # station number and type
OVERHEAD = 10    # header and checksum
MIN_LENGTH = 17  # the gateway handles nothing shorter


class FrameError(ValueError):
    """A datagram that is not a well-formed station datagram."""


def crc16_modbus(data, crc=0xFFFF):
    """CRC-16/MODBUS, bit by bit: reflected polynomial 0xA001, no final XOR."""
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(sta, ptype, payload, bad_crc=False):
    """The datagram: header, payload, checksum (low byte first)."""
    body = struct.pack("<II", sta, ptype) + bytes(payload)
    crc = crc16_modbus(body)
    if bad_crc:
        crc ^= 0xFFFF
    return body + struct.pack("<H", crc)


def unframe(data):
    """(sta, type, payload) of a datagram; FrameError when it is short or its CRC is wrong."""
    if len(data) < OVERHEAD:
        raise FrameError("datagram of %d bytes" % len(data))
    (crc,) = struct.unpack_from("<H", data, len(data) - 2)
    if crc != crc16_modbus(data[:-2]):
        raise FrameError("checksum mismatch")
    sta, ptype = struct.unpack_from("<II", data, 0)
    return sta, ptype, bytes(data[HEADER:-2])


def words(*values):
    return struct.pack("<%dI" % len(values), *values)


# ------------------------------------------------------------------- station payloads --
# A `count`, `length` or `word_count` argument overrides the number the payload announces,
# so that a test can make a payload lie about itself.

def sizes_payload(equip_count, yc_total, yx_total, first_slot=0, counts=(), slice_len=None,
                  offset=None):
    """Type 0: totals, then a slice of per-slot {YC count, YX count} from first_slot on."""
    entries = b"".join(words(yc, yx) for yc, yx in counts)
    offset = first_slot * 8 if offset is None else offset
    slice_len = len(entries) if slice_len is None else slice_len
    return words(equip_count, yc_total, yx_total, offset, slice_len) + entries


def status_payload(first_slot, states, count=None):
    """Type 1: status bytes of consecutive equipment slots."""
    states = bytes(states)
    return words(first_slot, len(states) if count is None else count) + states


def yc_payload(first_index, values=(), count=None, byte_offset=None):
    """Type 2: float32 values of consecutive YC indices (a byte offset and a byte count)."""
    data = struct.pack("<%df" % len(values), *values)
    byte_offset = first_index * 4 if byte_offset is None else byte_offset
    return words(byte_offset, len(data) if count is None else count) + data


def yx_payload(first_index, states, count=None):
    """Type 3: state bytes of consecutive YX indices."""
    states = bytes(states)
    return words(first_index, len(states) if count is None else count) + states


def ack_payload(serials, count=None):
    """Type 5: the serial numbers of set-parameter items the station took."""
    return words(len(serials) if count is None else count, *serials)


def service_payload(values, count=None):
    """Type 6: service words."""
    return words(len(values) if count is None else count, *values)


def identity_record(equip_no, name_key=0, attr_key=0, yc_count=0, yx_count=0, yc_key=0,
                    yc_detail_key=0, yx_key=0, yx_detail_key=0):
    """One 24-byte identity record."""
    return struct.pack("<iHHiiHHHH", equip_no, name_key, attr_key, yc_count, yx_count, yc_key,
                       yc_detail_key, yx_key, yx_detail_key)


def identity_payload(cfg_time, equip_count, first_slot, records, length=None):
    """Type 7: configuration time, equipment count, first slot, then identity records."""
    data = b"".join(records)
    return words(cfg_time, equip_count, first_slot, len(data) if length is None else length) + data


def urgent_words(slot, status=0, yc=(), yx=(), no_queue=False):
    """The words of one urgent record: slot, control word, YC items, YX items."""
    control = (status & 0xFF) << 24 | (len(yx) & 0xFF) << 8 | (len(yc) & 0xFF)
    if no_queue:
        control |= 0x800000
    out = words(slot, control)
    for index, value in yc:
        out += struct.pack("<If", index, value)
    for index, state in yx:
        out += words((index & 0x7FFFFFFF) | (0x80000000 if state else 0))
    return out


def urgent_payload(records, word_count=None):
    """Type 9: a word count, then urgent records (dicts of urgent_words' arguments)."""
    data = b"".join(urgent_words(**record) for record in records)
    return words(len(data) // 4 if word_count is None else word_count) + data


def event_record(level=0, scheme=0, flag=0, confirm=0, event_time="", handling_time="",
                 text="", lengths=None):
    """One type-8 record: four words (level, alarm scheme, flag word, confirmation marker),
    then the event time, the handling time and the event text, each a length word and its
    UTF-8 bytes. lengths, when given, are the three length words sent instead."""
    texts = [t.encode("utf-8") for t in (event_time, handling_time, text)]
    sizes = lengths if lengths is not None else [len(t) for t in texts]
    return words(level, scheme, flag, confirm) + b"".join(
        words(n) + t for n, t in zip(sizes, texts))


def events_payload(records, count=None):
    """Type 8: a record count, then the records (dicts of event_record's arguments)."""
    data = b"".join(event_record(**r) for r in records)
    return words(len(records) if count is None else count) + data


def build_payload(kind, args):
    """The payload and type of a serve command: kind sizes, status, yc, yx, ack, service,
    identity, urgent, events (arguments as the builders above take them, identity records as dicts of
    identity_record's), or raw with "hex"."""
    if kind == "sizes":
        return TYPE_SIZES, sizes_payload(args["equip_count"], args["yc_total"], args["yx_total"],
                                         args.get("first_slot", 0),
                                         [tuple(c) for c in args.get("counts", [])],
                                         args.get("slice_len"), args.get("offset"))
    if kind == "status":
        return TYPE_STATUS, status_payload(args["first_slot"], args["states"], args.get("count"))
    if kind == "yc":
        return TYPE_YC, yc_payload(args.get("first_index", 0), args.get("values", []),
                                   args.get("count"), args.get("byte_offset"))
    if kind == "yx":
        return TYPE_YX, yx_payload(args["first_index"], args["states"], args.get("count"))
    if kind == "ack":
        return TYPE_ACK, ack_payload(args["serials"], args.get("count"))
    if kind == "service":
        return TYPE_SERVICE, service_payload(args["values"], args.get("count"))
    if kind == "identity":
        records = [identity_record(**r) for r in args.get("records", [])]
        return TYPE_IDENTITY, identity_payload(args.get("cfg_time", 0), args["equip_count"],
                                               args.get("first_slot", 0), records,
                                               args.get("length"))
    if kind == "urgent":
        return TYPE_URGENT, urgent_payload(args["records"], args.get("word_count"))
    if kind == "events":
        return TYPE_EVENTS, events_payload(args["records"], args.get("count"))
    if kind == "raw":
        return args["type"], bytes.fromhex(args.get("hex", ""))
    raise ValueError("unknown kind %r" % kind)


def shape(payload, pad=0, cut=0, total=None):
    """The payload grown by pad zero bytes, shortened by cut, or fitted so that the whole
    datagram has `total` bytes."""
    payload = payload + bytes(pad)
    if cut:
        payload = payload[:-cut]
    if total is not None:
        want = total - OVERHEAD
        payload = payload[:want] if len(payload) >= want else payload + bytes(want - len(payload))
    return payload


# ---------------------------------------------------------- set-parameter datagrams --

def parse_set_parm(payload):
    """The items of a type-4 payload: u32 count (1 to 16), then per item u32 serial, u32
    equipment, and three texts (u32 length + bytes). FrameError when it does not add up."""
    if len(payload) < 4:
        raise FrameError("no item count")
    (count,) = struct.unpack_from("<I", payload, 0)
    if not 1 <= count <= 16:
        raise FrameError("item count %d" % count)
    items, at = [], 4
    for _ in range(count):
        if at + 8 > len(payload):
            raise FrameError("item header past the end")
        serial, equip = struct.unpack_from("<II", payload, at)
        at += 8
        texts = []
        for _ in range(3):
            if at + 4 > len(payload):
                raise FrameError("text length past the end")
            (length,) = struct.unpack_from("<I", payload, at)
            at += 4
            if at + length > len(payload):
                raise FrameError("text past the end")
            texts.append(payload[at:at + length])
            at += length
        items.append({"serial": serial, "equip": equip, "main": texts[0], "minor": texts[1],
                      "value": texts[2]})
    if at != len(payload):
        raise FrameError("%d bytes after the items" % (len(payload) - at))
    return items


def item_json(item):
    out = {"serial": item["serial"], "equip": item["equip"]}
    for name in ("main", "minor", "value"):
        out[name] = item[name].decode("utf-8", "replace")
        out[name + "_len"] = len(item[name])
    return out


# ---------------------------------------------------------------------- command relay --
# A "ServiceRequest" item announces a command waiting in the gateway's relay: the minor is
# {"identify": n, "method": "GET"|"POST", "port": p}, the value the command itself. The
# station fetches (GET /download, headers identify and filter) or answers (POST /upload,
# header identify) over HTTP on that port.

def service_request(item):
    """(identify, method, port, command name) of a ServiceRequest item, or None."""
    if item["main"] != b"ServiceRequest":
        return None
    where = json.loads(item["minor"].decode("utf-8"))
    try:
        command = json.loads(item["value"].decode("utf-8"))["CmdBody"]["Command"]
    except (ValueError, KeyError, TypeError):
        command = ""
    return int(where["identify"]), where["method"], int(where["port"]), command


def relay_request(host, identify, method, port, body=None):
    """The urllib request of one relay exchange."""
    if method == "GET":
        req = urllib.request.Request("http://%s:%d/download" % (host, port), method="GET")
        req.add_header("filter", "1")
    else:
        req = urllib.request.Request("http://%s:%d/upload" % (host, port), method="POST",
                                     data=(body or "").encode("utf-8"))
    req.add_header("identify", str(identify))
    return req


def relay_exchange(host, identify, method, port, body=None):
    """(status, answer text) of one relay exchange."""
    try:
        # No proxy from the environment: the gateway is reached directly.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(relay_request(host, identify, method, port, body), timeout=30) as res:
            return res.status, res.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        return error.code, ""


# ---------------------------------------------------------------- configuration keys --
# Each key is a CRC-16/MODBUS continued field by field from 0xFFFF. A 32-bit number goes in
# as 4 bytes little-endian, a byte as itself, a text as its UTF-8 bytes, a float as the
# "%.2f" text of its single-precision value, a time as its local "%Y/%m/%d %H:%M:%S" text,
# and only when its text reads as "Y-M-D h:m:s" (as C's sscanf "%d-%d-%d %d:%d:%d" would,
# within 1970-2100, 1-12, 1-31, 0-23, 0-59, 0-59; a day past the month's end rolls over).
# Names lose the station's variable prefix first.

KEY_START = 0xFFFF
_C_TIME = re.compile(r"\s*([+-]?\d+)-\s*([+-]?\d+)-\s*([+-]?\d+)\s*([+-]?\d+):\s*([+-]?\d+)"
                     r":\s*([+-]?\d+)")


def wipe_prefix(name, prefix):
    """The name without a non-empty prefix it begins with."""
    if prefix and name.startswith(prefix):
        return name[len(prefix):]
    return name


def as_int(value):
    """A column value (text or number) as an integer; a text that is no number is 0."""
    if isinstance(value, (int, float)):
        return int(value)
    match = re.match(r"\s*([+-]?\d+)", value or "")
    return int(match.group(1)) if match else 0


def as_float32(value):
    """A column value as the single-precision number it narrows to."""
    return struct.unpack("<f", struct.pack("<f", float(value or 0)))[0]


def time_text(text):
    """The local "%Y/%m/%d %H:%M:%S" text of a "Y-M-D h:m:s" text, or None."""
    match = _C_TIME.match(text or "")
    if not match:
        return None
    y, mo, d, h, mi, sec = (int(g) for g in match.groups())
    if not (1970 <= y <= 2100 and 1 <= mo <= 12 and 1 <= d <= 31 and 0 <= h <= 23
            and 0 <= mi <= 59 and 0 <= sec <= 59):
        return None
    stamp = time.mktime((y, mo, d, h, mi, sec, 0, 0, -1))
    return time.strftime("%Y/%m/%d %H:%M:%S", time.localtime(stamp))


def crc_text(crc, text):
    return crc16_modbus((text or "").encode("utf-8"), crc)


def crc_u32(crc, value):
    return crc16_modbus(struct.pack("<I", as_int(value) & 0xFFFFFFFF), crc)


def crc_u8(crc, value):
    return crc16_modbus(bytes([as_int(value) & 0xFF]), crc)


def crc_float(crc, value):
    return crc_text(crc, "%.2f" % as_float32(value))


def crc_time(crc, text):
    when = time_text(text)
    return crc if when is None else crc_text(crc, when)


def equipment_keys(equip, ycs=(), yxs=(), prefix="", mode=1):
    """The six keys of one equipment from its equip row and its ycp and yxp rows (each in
    point-number order): name, attribute, YC, YC detail, YX, YX detail. A station whose
    synchronisation mode is 0 leaves them all at 0xFFFF."""
    keys = dict.fromkeys(("name_key", "attr_key", "yc_key", "yc_detail_key", "yx_key",
                          "yx_detail_key"), KEY_START)
    if not mode:
        return keys
    keys["name_key"] = crc_text(KEY_START, wipe_prefix(equip.get("equip_nm", ""), prefix))
    crc = crc_u32(KEY_START, equip.get("val_trait", 0))
    crc = crc_text(crc, equip.get("out_of_contact", ""))
    crc = crc_text(crc, equip.get("contacted", ""))
    for column in ("attrib", "alarm_scheme", "equiptype_id", "equipsubtype_id"):
        crc = crc_u32(crc, equip.get(column, 0))
    keys["attr_key"] = crc
    yc, detail = KEY_START, KEY_START
    for row in ycs:
        yc = crc_u32(yc, row.get("yc_no", 0))
        yc = crc_text(yc, wipe_prefix(row.get("yc_nm", ""), prefix))
        yc = crc_text(yc, row.get("outmax_evt", ""))
        yc = crc_text(yc, row.get("outmin_evt", ""))
        for column in ("val_max", "val_min", "restore_max", "restore_min"):
            detail = crc_float(detail, row.get(column, 0))
        for column in ("alarm_acceptable_time", "restore_acceptable_time", "alarm_repeat_time",
                       "alarm_scheme"):
            detail = crc_u32(detail, row.get(column, 0))
        detail = crc_u32(detail, 1 if as_int(row.get("curve_rcd", 0)) else 0)
        detail = crc_u8(detail, row.get("lvl_level", 0))
        detail = crc_text(detail, row.get("proc_advice", ""))
        detail = crc_u32(detail, row.get("val_trait", 0))
        detail = crc_time(detail, row.get("safe_bgn", ""))
        detail = crc_time(detail, row.get("safe_end", ""))
        detail = crc_u32(detail, row.get("set_no", 0))
    keys["yc_key"], keys["yc_detail_key"] = yc, detail
    yx, detail = KEY_START, KEY_START
    for row in yxs:
        yx = crc_u32(yx, row.get("yx_no", 0))
        yx = crc_text(yx, wipe_prefix(row.get("yx_nm", ""), prefix))
        yx = crc_text(yx, row.get("evt_01", ""))
        yx = crc_text(yx, row.get("evt_10", ""))
        detail = crc_u8(detail, row.get("level_r", 0))
        detail = crc_u8(detail, row.get("level_d", 0))
        for column in ("alarm_acceptable_time", "restore_acceptable_time", "alarm_repeat_time",
                       "alarm_scheme"):
            detail = crc_u32(detail, row.get(column, 0))
        detail = crc_text(detail, row.get("proc_advice_r", ""))
        detail = crc_text(detail, row.get("proc_advice_d", ""))
        detail = crc_u32(detail, row.get("val_trait", 0))
        detail = crc_time(detail, row.get("safe_bgn", ""))
        detail = crc_time(detail, row.get("safe_end", ""))
        detail = crc_u32(detail, row.get("set_no_r", 0))
        detail = crc_u32(detail, row.get("set_no_d", 0))
    keys["yx_key"], keys["yx_detail_key"] = yx, detail
    return keys


# ------------------------------------------------------------------------ the station --

class Station:
    """One simulated station: its number, its UDP sockets on one host, and what it received."""

    def __init__(self, sta, host="127.0.0.1"):
        self.sta = sta
        self.host = host
        self.sockets = []
        self.autoack = False
        self.relay = False
        self.answers = {}
        self.open_socket()

    def open_socket(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((self.host, 0))
        self.sockets.append(s)
        return len(self.sockets) - 1, s.getsockname()[1]

    def ports(self):
        return [s.getsockname()[1] for s in self.sockets]

    def send(self, to_port, ptype, payload, socket_index=0, sta=None, bad_crc=False):
        data = frame(self.sta if sta is None else sta, ptype, payload, bad_crc)
        self.sockets[socket_index].sendto(data, (self.host, to_port))
        return len(data)

    def receive(self, index):
        """Reads one datagram from socket index; the report line, and acks it when asked."""
        s = self.sockets[index]
        data, peer = s.recvfrom(65536)
        report = {"socket": index, "local_port": s.getsockname()[1], "peer_port": peer[1],
                  "length": len(data)}
        try:
            sta, ptype, payload = unframe(data)
            if ptype != TYPE_SETPARM:
                raise FrameError("type %d" % ptype)
            items = parse_set_parm(payload)
        except FrameError as error:
            report.update(event="bad", reason=str(error))
            return report
        report.update(event="setparm", sta=sta, count=len(items),
                      items=[item_json(i) for i in items])
        if self.autoack:
            s.sendto(frame(self.sta, TYPE_ACK, ack_payload([i["serial"] for i in items])), peer)
        report["relay"] = self.follow_relay(items) if self.relay else []
        return report

    def follow_relay(self, items):
        """Fetches or answers every ServiceRequest among the items; one report each."""
        reports = []
        for item in items:
            request = service_request(item)
            if request is None:
                continue
            identify, method, port, command = request
            if method == "GET":
                status, body = relay_exchange(self.host, identify, method, port)
                reports.append({"event": "fetched", "identify": identify, "command": command,
                                "status": status, "body": body})
            else:
                status, _ = relay_exchange(self.host, identify, method, port,
                                           self.answers.get(command, ""))
                reports.append({"event": "posted", "identify": identify, "command": command,
                                "status": status})
        return reports


def serve(sta, host):
    station = Station(sta, host)
    out = sys.stdout

    def emit(obj):
        out.write(json.dumps(obj) + "\n")
        out.flush()

    def run(cmd):
        name = cmd.get("cmd")
        if name == "open":
            index, port = station.open_socket()
            return {"socket": index, "port": port}
        if name == "send":
            ptype, payload = build_payload(cmd["kind"], cmd)
            ptype = cmd.get("type", ptype)
            payload = shape(payload, cmd.get("pad", 0), cmd.get("cut", 0), cmd.get("total"))
            length = station.send(cmd["to"], ptype, payload, cmd.get("socket", 0),
                                  cmd.get("sta"), cmd.get("bad_crc", False))
            return {"length": length}
        if name == "burst":
            first = len(station.sockets)
            for _ in range(cmd["sockets"]):
                station.open_socket()
            indices = list(range(first, len(station.sockets)))
            for seq in range(cmd["count"]):
                index = indices[seq % len(indices)]
                station.send(cmd["to"], cmd.get("type", 42), words(index, seq, 0), index)
            return {"ports": [station.ports()[i] for i in indices], "sent": cmd["count"]}
        if name == "autoack":
            station.autoack = bool(cmd.get("on", True))
            return {}
        if name == "relay":
            station.relay = bool(cmd.get("on", True))
            station.answers = dict(cmd.get("answers", {}))
            return {}
        if name == "keys":
            return equipment_keys(cmd["equip"], cmd.get("ycs", []), cmd.get("yxs", []),
                                  cmd.get("prefix", ""), cmd.get("mode", 1))
        raise ValueError("unknown command %r" % name)

    def command(line):
        """Runs one line; False once it was "quit"."""
        if not line.strip():
            return True
        cmd = json.loads(line)
        if cmd.get("cmd") == "quit":
            emit({"id": cmd.get("id"), "ok": True})
            return False
        try:
            reply = run(cmd)
            reply.update(id=cmd.get("id"), ok=True)
        except (KeyError, ValueError, TypeError, OSError, struct.error) as error:
            reply = {"id": cmd.get("id"), "ok": False, "error": repr(error)}
        emit(reply)
        return True

    # Standard input is read as it comes, not through Python's buffered reader: a buffered
    # readline takes every line that has arrived, and select would not wake for the ones it
    # keeps, so a burst of lines would wait for the next write.
    stdin = sys.stdin.fileno()
    pending = b""
    emit({"event": "ready", "ports": station.ports()})
    while True:
        readable, _, _ = select.select([stdin] + station.sockets, [], [])
        for r in readable:
            if r != stdin:
                report = station.receive(station.sockets.index(r))
                relayed = report.pop("relay", [])
                emit(report)
                for line in relayed:
                    emit(line)
                continue
            chunk = os.read(stdin, 65536)
            pending += chunk
            *lines, pending = pending.split(b"\n")
            if not chunk:
                lines.append(pending)  # a last line without its line feed
            for line in lines:
                if not command(line.decode()):
                    return 0
            if not chunk:
                return 0


# ---------------------------------------------------------------------------- selftest --

def selftest():
    checks = []

    def check(name, cond):
        checks.append((name, bool(cond)))

    check("crc check value", crc16_modbus(b"123456789") == 0x4B37)
    # The classic Modbus request "read one holding register of unit 1" ends in 84 0A.
    modbus = bytes.fromhex("010300000001")
    check("crc low byte first", struct.pack("<H", crc16_modbus(modbus)) == bytes.fromhex("840a"))
    check("crc continues", crc16_modbus(b"6789", crc16_modbus(b"12345")) == 0x4B37)

    d = frame(7, TYPE_YX, b"\x01\x02\x03\x04\x05\x06\x07")
    check("frame length", len(d) == 17)
    check("frame header", d[:8] == bytes.fromhex("0700000003000000"))
    check("round trip", unframe(d) == (7, TYPE_YX, b"\x01\x02\x03\x04\x05\x06\x07"))
    for bad, why in ((frame(7, 3, b"x", bad_crc=True), "bad crc"), (d[:-1], "cut"),
                     (d[:9], "short")):
        try:
            unframe(bad)
            check("refuses " + why, False)
        except FrameError:
            check("refuses " + why, True)

    check("yc floats", yc_payload(3, [1.5]) == words(12, 4) + bytes.fromhex("0000c03f"))
    check("yc lying count", yc_payload(0, [1.0], count=8)[4:8] == words(8))
    check("sizes layout", sizes_payload(2, 5, 6, 1, [(3, 4)]) == words(2, 5, 6, 8, 8, 3, 4))
    check("status", status_payload(2, [0x20, 0]) == words(2, 2) + b"\x20\x00")
    rec = identity_record(-1, 1, 2, 3, 4, 5, 6, 7, 8)
    check("identity record size", len(rec) == 24)
    check("identity record fields", rec == bytes.fromhex(
        "ffffffff" "0100" "0200" "03000000" "04000000" "0500" "0600" "0700" "0800"))
    check("identity payload", identity_payload(9, 1, 0, [rec])[:16] == words(9, 1, 0, 24))
    u = urgent_words(4, status=0x20, yc=[(10, 2.0)], yx=[(5, 1)], no_queue=True)
    check("urgent record", u == words(4, 0x20000000 | 0x800000 | 1 << 8 | 1, 10)
          + struct.pack("<f", 2.0) + words(0x80000005))
    check("urgent word count", urgent_payload([{"slot": 1}])[:4] == words(2))
    check("shape total", len(frame(1, 5, shape(ack_payload([1, 2]), total=26))) == 26)
    ev = event_record(9, 1, 0x400, 0, "2024-01-02 03:04:05", "", "门")
    check("event record", ev == words(9, 1, 0x400, 0, 19) + b"2024-01-02 03:04:05" + words(0)
          + words(3) + "门".encode("utf-8"))
    check("event count", events_payload([{}, {}])[:4] == words(2))
    check("event lengths", event_record(lengths=[20, 0, 0])[16:20] == words(20))

    item = words(77, 3, 4) + b"SETC" + words(1) + b"1" + words(0)
    items = parse_set_parm(words(1) + item)
    check("type 4 item", items == [{"serial": 77, "equip": 3, "main": b"SETC", "minor": b"1",
                                     "value": b""}])
    for bad, why in ((words(1) + item[:-2], "item cut"), (words(0), "no items"),
                     (words(1) + item + b"x", "trailing byte"), (words(17), "17 items")):
        try:
            parse_set_parm(bad)
            check("type 4 refuses " + why, False)
        except FrameError:
            check("type 4 refuses " + why, True)

    # Keys: the check value's bytes continue like any text; fields in their encodings.
    check("key of a text", crc_text(KEY_START, "123456789") == 0x4B37)
    check("u32 little-endian", crc_u32(KEY_START, 1) == crc16_modbus(b"\x01\x00\x00\x00"))
    check("negative int as 32 bits", crc_u32(KEY_START, "-1") == crc16_modbus(b"\xff" * 4))
    check("byte keeps the low 8 bits", crc_u8(KEY_START, 300) == crc16_modbus(b"\x2c"))
    # 0.615 is below .615 as a double but above it as a float: the float's text counts.
    check("float rounds as single precision", crc_float(KEY_START, "0.615")
          == crc_text(KEY_START, "0.62"))
    check("prefix wiped", wipe_prefix("S1_Pump", "S1_") == "Pump"
          and wipe_prefix("S1_", "S1_") == "" and wipe_prefix("Pump", "") == "Pump"
          and wipe_prefix("X_Pump", "S1_") == "X_Pump")
    check("time read like sscanf", time_text("2024-5-6 7:08:09 tail") == "2024/05/06 07:08:09")
    check("time rolls over the month", time_text("2023-02-30 00:00:00") == "2023/03/02 00:00:00")
    check("no time from other forms", time_text("") is None and time_text("2024/05/06 07:08:09")
          is None and time_text("2024-05-06") is None and time_text("1969-12-31 00:00:00") is None)
    check("missing time adds nothing", crc_time(0x1234, "x") == 0x1234)
    none = equipment_keys({"equip_nm": "a"}, [{"yc_no": 1}], [], mode=0)
    check("mode 0 keeps every key", set(none.values()) == {KEY_START})
    two = equipment_keys({"equip_nm": "S1_a"}, [{"yc_no": 1}], [{"yx_no": 2}], prefix="S1_")
    check("names without prefix", two["name_key"] == crc_text(KEY_START, "a"))
    check("point keys move", two["yc_key"] != KEY_START and two["yx_detail_key"] != KEY_START)

    announce = {"serial": 1, "equip": 0, "main": b"ServiceRequest",
                "minor": b'{"identify":42,"method":"POST","port":6660}',
                "value": b'{"CmdBody":{"Command":"GetAllEquipCfg"}}'}
    check("service request", service_request(announce) == (42, "POST", 6660, "GetAllEquipCfg"))
    check("other items are no service request",
          service_request(dict(announce, main=b"SETC")) is None)
    get = relay_request("127.0.0.1", 42, "GET", 6660)
    check("download request", get.full_url == "http://127.0.0.1:6660/download"
          and get.get_method() == "GET" and get.get_header("Identify") == "42"
          and get.get_header("Filter") == "1")
    post = relay_request("127.0.0.1", 42, "POST", 6661, "{}")
    check("upload request", post.full_url == "http://127.0.0.1:6661/upload"
          and post.get_method() == "POST" and post.data == b"{}"
          and post.get_header("Identify") == "42")

    failed = [name for name, ok in checks if not ok]
    for name in failed:
        print("FAILED:", name)
    print("station_sim selftest: %d checks, %d failed" % (len(checks), len(failed)))
    return 1 if failed else 0


def main(argv=None):
    parser = argparse.ArgumentParser(description="Simulated remote station.")
    parser.add_argument("--selftest", action="store_true", help="check framing and layouts")
    sub = parser.add_subparsers(dest="command")
    srv = sub.add_parser("serve", help="a station driven by JSON lines on standard input")
    srv.add_argument("--sta", type=int, required=True, help="the station's number")
    srv.add_argument("--host", default="127.0.0.1", help="address of its sockets and peers")
    args = parser.parse_args(argv)
    if args.selftest:
        return selftest()
    if args.command == "serve":
        return serve(args.sta, args.host)
    parser.print_help()
    return 2


if __name__ == "__main__":
    sys.exit(main())
