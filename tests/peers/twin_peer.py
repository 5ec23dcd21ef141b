#!/usr/bin/env python3
"""The twin gateway of a hot-standby pair, simulated, for the tests of the role talk.

It speaks the 14-byte talk frame over UDP from its own reading of the wire format and shares
no code with the gateway: synchronisation EB 90 EB 90 EB 90, then three little-endian u16
(command word, sequence, health rating), then the CRC-16/MODBUS of the first 12 bytes, low
byte first. The command word: low byte the code (1 state query, 2 Running claim, 3 StandBy
claim), bits 8-9 the sender's role (1 Running, 2 StandBy), bit 14 refused, bit 15 answer.

The replication datagram on the data port (our own reading as well): u32 sender's station,
u32 type, the payload, then the CRC-16/MODBUS of everything before it, low byte first; all
integers 32-bit little-endian. Payloads: types 1-3 an image segment (u32 offset, u32 length L,
L bytes); 4 a list of commands (u32 count, then per command u32 serial, u32 equipment and four
texts, each u32 length then its bytes: user, main, minor, value); 5 an acknowledgement (u32
count, the serials); 8 events (u32 count, then per record
u32 level, scheme, flags, confirm and three texts, each u32 length then its bytes: event time,
confirmation time, event text); 9 urgent data (u32 word count W, then W words of records: u32
equipment position, u32 header = status << 24 | more << 23 | YX entries << 8 | YC entries,
then per YC entry u32 index and the float's bits, per YX entry u32 index | state << 31).

Use as a module (frame, unframe, rt_encode, rt_decode) or as a program:
  twin_peer.py --selftest          checks its own framing and checksums against known frames
  twin_peer.py rt                  line by line: a JSON datagram description (see rt_encode)
                                   is answered with the datagram's hex, a hex datagram with its
                                   fields as JSON (see rt_decode, {"bad": why} when malformed)
  twin_peer.py serve --bind IP --gateway IP --port P [--role 1|2] [--health N]
                                   a twin bound to IP:P that talks with the gateway at IP:P

The serve protocol: JSON lines in both directions. The first line out is {"event": "ready"}.
Every datagram that arrives is reported: {"event": "frame", ...fields...} for a good frame from
the gateway's address and port, {"event": "bad", "hex": .., "why": ..} for anything else. A
request is answered at once, unless muted, with the twin's role and health: a query always;
a Running claim is accepted (a Running twin becomes StandBy first) or refused when refusing;
a StandBy claim likewise (a StandBy twin becomes Running). An accepted answer to the twin's
own claim gives the twin the role it claimed. Commands, one reply each
({"ok": true, ...}):
  {"cmd": "set", "role": r, "health": h, "mute": b, "refuse": b}   any subset of the keys
  {"cmd": "claim", "code": 2|3}     sends a claim with the next sequence; reply {"seq": n}
  {"cmd": "raw", "hex": ".."}       sends the bytes as they stand to the gateway
  {"cmd": "quit"}
Python standard library only.
"""

import argparse
import json
import os
import select
import socket
import struct
import sys

SYNC = bytes([0xEB, 0x90] * 3)
FRAME_SIZE = 14
QUERY, CLAIM_RUNNING, CLAIM_STANDBY = 1, 2, 3
RUNNING, STANDBY = 1, 2
REFUSED, ANSWER = 0x4000, 0x8000


class FrameError(ValueError):
    """Bytes that are not one well-formed talk frame."""


def read_texts(body, at, keys, into):
    """Reads one length-prefixed UTF-8 text per key from body at `at` into `into`; the new offset."""
    for key in keys:
        if at + 4 > len(body):
            raise FrameError("text length past the end")
        (n,) = struct.unpack_from("<I", body, at)
        if at + 4 + n > len(body):
            raise FrameError("text past the end")
        into[key] = body[at + 4:at + 4 + n].decode("utf-8")
        at += 4 + n
    return at


def crc16_modbus(data, crc=0xFFFF):
    """CRC-16/MODBUS, bit by bit: reflected polynomial 0xA001, no final XOR."""
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def word(code, role, answer=False, refused=False):
    return code | (role & 3) << 8 | (REFUSED if refused else 0) | (ANSWER if answer else 0)


def frame(cmd_word, seq, health):
    body = SYNC + struct.pack("<HHH", cmd_word & 0xFFFF, seq & 0xFFFF, health & 0xFFFF)
    return body + struct.pack("<H", crc16_modbus(body))


def unframe(data):
    """A dict of the frame's fields; FrameError for anything but one good 14-byte frame."""
    if len(data) != FRAME_SIZE:
        raise FrameError("%d bytes" % len(data))
    if data[:6] != SYNC:
        raise FrameError("no synchronisation")
    (crc,) = struct.unpack_from("<H", data, 12)
    if crc != crc16_modbus(data[:12]):
        raise FrameError("checksum mismatch")
    w, seq, health = struct.unpack_from("<HHH", data, 6)
    return {"word": w, "code": w & 0xFF, "role": (w >> 8) & 3, "answer": bool(w & ANSWER),
            "refused": bool(w & REFUSED), "seq": seq, "health": health}


RT_TYPES_SEGMENT = (1, 2, 3)
RT_COMMANDS, RT_ACK, RT_EVENTS, RT_URGENT = 4, 5, 8, 9
EVENT_TEXTS = ("time", "ctime", "text")
COMMAND_TEXTS = ("user", "main", "minor", "value")


def text_field(d, key):
    """A text of a dict as bytes: key as UTF-8, or key + "_hex" as raw bytes."""
    if key + "_hex" in d:
        return bytes.fromhex(d[key + "_hex"])
    return d.get(key, "").encode("utf-8")


def rt_encode(d):
    """One replication datagram from a dict: station, type and one of offset + hex (segment),
    commands (list of dicts: serial, equip, user, main, minor, value; "count" overrides the
    count word and "cut" drops that many bytes from the payload's end), serials (acknowledgement), events (list of dicts: level, scheme, flags, confirm, time,
    ctime, text), records (urgent: list of dicts pos, status, more, yc [[index, value]], yx
    [[index, state]]) or payload (hex, as it stands). "badcrc": true spoils the checksum."""
    t = d["type"]
    if "payload" in d:
        body = bytes.fromhex(d["payload"])
    elif t in RT_TYPES_SEGMENT:
        data = bytes.fromhex(d["hex"])
        body = struct.pack("<II", d["offset"], d.get("length", len(data))) + data
    elif t == RT_COMMANDS:
        body = struct.pack("<I", d.get("count", len(d["commands"])))
        for c in d["commands"]:
            body += struct.pack("<II", c.get("serial", 0), c.get("equip", 0))
            for key in COMMAND_TEXTS:
                text = text_field(c, key)
                body += struct.pack("<I", c.get(key + "_len", len(text))) + text
        body = body[:len(body) - d.get("cut", 0)]
    elif t == RT_ACK:
        body = struct.pack("<I", len(d["serials"])) + b"".join(struct.pack("<I", n) for n in d["serials"])
    elif t == RT_EVENTS:
        body = struct.pack("<I", len(d["events"]))
        for e in d["events"]:
            body += struct.pack("<IIII", e.get("level", 0), e.get("scheme", 0), e.get("flags", 0), e.get("confirm", 0))
            for key in EVENT_TEXTS:
                text = e.get(key, "").encode("utf-8")
                body += struct.pack("<I", len(text)) + text
    elif t == RT_URGENT:
        words = b""
        for r in d["records"]:
            yc, yx = r.get("yc", []), r.get("yx", [])
            header = (r.get("status", 0) & 0xFF) << 24 | (1 << 23 if r.get("more") else 0) | len(yx) << 8 | len(yc)
            words += struct.pack("<II", r["pos"], header)
            for index, value in yc:
                words += struct.pack("<If", index, value)
            for index, state in yx:
                words += struct.pack("<I", (index & 0x7FFFFFFF) | (0x80000000 if state else 0))
        body = struct.pack("<I", len(words) // 4) + words
    else:
        raise ValueError("no payload for type %d" % t)
    head = struct.pack("<II", d.get("station", 1), t) + body
    crc = crc16_modbus(head) ^ (1 if d.get("badcrc") else 0)
    return head + struct.pack("<H", crc)


def rt_decode(data):
    """A dict of one replication datagram's fields; FrameError when it is too short or its
    checksum or a length inside it is wrong."""
    if len(data) < 12:
        raise FrameError("%d bytes" % len(data))
    (crc,) = struct.unpack_from("<H", data, len(data) - 2)
    if crc != crc16_modbus(data[:-2]):
        raise FrameError("checksum mismatch")
    station, t = struct.unpack_from("<II", data, 0)
    body = data[8:-2]
    out = {"station": station, "type": t, "size": len(data)}
    if t in RT_TYPES_SEGMENT:
        offset, length = struct.unpack_from("<II", body, 0)
        if length != len(body) - 8:
            raise FrameError("segment length %d in %d bytes" % (length, len(body)))
        out.update(offset=offset, length=length, hex=body[8:].hex())
    elif t == RT_COMMANDS:
        (count,) = struct.unpack_from("<I", body, 0)
        if not 1 <= count <= 16:
            raise FrameError("list of %d commands" % count)
        at, commands = 4, []
        for _ in range(count):
            if at + 8 > len(body):
                raise FrameError("command past the end")
            serial, equip = struct.unpack_from("<II", body, at)
            at += 8
            c = {"serial": serial, "equip": equip}
            at = read_texts(body, at, COMMAND_TEXTS, c)
            commands.append(c)
        if at != len(body):
            raise FrameError("%d bytes after the commands" % (len(body) - at))
        out["commands"] = commands
    elif t == RT_ACK:
        (count,) = struct.unpack_from("<I", body, 0)
        if len(body) != 4 + 4 * count:
            raise FrameError("acknowledgement of %d in %d bytes" % (count, len(body)))
        out["serials"] = list(struct.unpack_from("<%dI" % count, body, 4))
    elif t == RT_EVENTS:
        (count,) = struct.unpack_from("<I", body, 0)
        at, events = 4, []
        for _ in range(count):
            level, scheme, flags, confirm = struct.unpack_from("<IIII", body, at)
            at += 16
            e = {"level": level, "scheme": scheme, "flags": flags, "confirm": confirm}
            at = read_texts(body, at, EVENT_TEXTS, e)
            events.append(e)
        if at != len(body):
            raise FrameError("%d bytes after the events" % (len(body) - at))
        out["events"] = events
    elif t == RT_URGENT:
        (w,) = struct.unpack_from("<I", body, 0)
        if len(body) != 4 + 4 * w:
            raise FrameError("%d words in %d bytes" % (w, len(body)))
        at, records = 4, []
        while at < len(body):
            pos, header = struct.unpack_from("<II", body, at)
            at += 8
            r = {"pos": pos, "status": header >> 24, "more": bool(header >> 23 & 1), "yc": [], "yx": []}
            for _ in range(header & 0xFF):
                r["yc"].append(list(struct.unpack_from("<If", body, at)))
                at += 8
            for _ in range(header >> 8 & 0xFF):
                (v,) = struct.unpack_from("<I", body, at)
                r["yx"].append([v & 0x7FFFFFFF, v >> 31])
                at += 4
            records.append(r)
        if at != len(body):
            raise FrameError("records past the words")
        out["records"] = records
    else:
        out["payload"] = body.hex()
    return out


def rt_selftest():
    # The acknowledgement of serial 0 from station 1.
    ack = rt_encode({"station": 1, "type": RT_ACK, "serials": [0]})
    assert ack.hex() == "01000000050000000100000000000000b2a0", ack.hex()
    assert rt_decode(ack) == {"station": 1, "type": 5, "size": 18, "serials": [0]}
    ack2 = rt_encode({"station": 2, "type": RT_ACK, "serials": [7, 65534]})
    assert ack2[:-2] == bytes.fromhex("02000000" "05000000" "02000000" "07000000" "feff0000"), ack2.hex()
    # A list of one command: serial 3, equipment 12, user "u", main "SETC", minor "1", no value.
    cmd = {"serial": 3, "equip": 12, "user": "u", "main": "SETC", "minor": "1", "value": ""}
    lst = rt_encode({"station": 1, "type": RT_COMMANDS, "commands": [cmd]})
    assert lst[:-2] == bytes.fromhex("01000000" "04000000" "01000000" "03000000" "0c000000" "01000000" "75"
                                     "04000000" "53455443" "01000000" "31" "00000000"), lst.hex()
    assert rt_decode(lst) == {"station": 1, "type": 4, "size": len(lst), "commands": [cmd]}
    seg = rt_encode({"station": 7, "type": 1, "offset": 960, "hex": "0040"})
    assert len(seg) == 18 + 2 and seg[:16] == bytes.fromhex("0700000001000000c003000002000000"), seg.hex()
    assert rt_decode(seg)["hex"] == "0040"
    ev = {"level": 2, "scheme": 1, "flags": 0x400, "confirm": 0, "time": "2026/12/14 01:02:03",
          "ctime": "2026/12/14 01:02:03", "text": "门禁"}
    d = rt_encode({"type": RT_EVENTS, "events": [ev]})
    assert len(d) == 14 + 66 + len("门禁".encode()), len(d)
    assert rt_decode(d)["events"] == [ev]
    rec = {"pos": 3, "status": 0x40, "more": True, "yc": [[5, 1.5]], "yx": [[9, 1], [10, 0]]}
    u = rt_encode({"type": RT_URGENT, "records": [rec]})
    assert u[8:20] == bytes.fromhex("06000000" "03000000" "01028040"), u.hex()
    assert rt_decode(u)["records"] == [rec]
    for bad in (ack[:-1] + bytes([ack[-1] ^ 1]), ack[:11],
                rt_encode({"type": 1, "offset": 0, "hex": "00", "length": 5}),
                rt_encode({"type": RT_ACK, "payload": "0200000000000000"}),
                rt_encode({"type": RT_COMMANDS, "commands": [cmd], "cut": 1}),
                rt_encode({"type": RT_COMMANDS, "commands": [dict(cmd, value_len=5)]}),
                rt_encode({"type": RT_COMMANDS, "commands": [cmd] * 17}),
                rt_encode({"type": RT_COMMANDS, "commands": [], "count": 0})):
        try:
            rt_decode(bad)
        except (FrameError, struct.error):
            continue
        raise AssertionError("accepted %s" % bad.hex())


def selftest():
    checks = [
        # A StandBy gateway's query, sequence 5, health 112.
        (frame(word(QUERY, STANDBY), 5, 112), "eb90eb90eb900102050070 00a57f"),
        # A Running twin's answer to it.
        (frame(word(QUERY, RUNNING, answer=True), 5, 112), "eb90eb90eb900181050070 00e0a1"),
        # A Running claim, sequence 7, refused by a Running twin of health 108.
        (frame(word(CLAIM_RUNNING, RUNNING, answer=True, refused=True), 7, 108), "eb90eb90eb9002c107006c 00e825"),
    ]
    for got, want in checks:
        assert got.hex() == want.replace(" ", ""), (got.hex(), want)
    assert crc16_modbus(b"123456789") == 0x4B37
    f = unframe(bytes.fromhex("eb90eb90eb9002c107006c00e825"))
    assert f == {"word": 0xC102, "code": 2, "role": 1, "answer": True, "refused": True, "seq": 7,
                 "health": 108}, f
    good = frame(word(CLAIM_STANDBY, STANDBY), 65535, 104)
    assert unframe(good)["seq"] == 65535
    for bad in (good[:13], good + b"\0", b"\0" + good[1:], good[:13] + bytes([good[13] ^ 1])):
        try:
            unframe(bad)
        except FrameError:
            continue
        raise AssertionError("accepted %s" % bad.hex())
    rt_selftest()
    print("twin_peer selftest: ok")


class Twin:
    def __init__(self, bind, gateway, port, role, health):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((bind, port))
        self.gateway = (gateway, port)
        self.role, self.health = role, health
        self.mute = self.refuse = False
        self.seq = 1000

    def out(self, obj):
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()

    def on_datagram(self, data, sender):
        try:
            if sender != self.gateway:
                raise FrameError("from %s:%d" % sender)
            f = unframe(data)
        except FrameError as e:
            self.out({"event": "bad", "hex": data.hex(), "why": str(e)})
            return
        f["event"] = "frame"
        self.out(f)
        if f["answer"]:
            # Our own claim accepted: the twin takes the role it claimed.
            if not f["refused"] and f["code"] in (CLAIM_RUNNING, CLAIM_STANDBY):
                self.role = RUNNING if f["code"] == CLAIM_RUNNING else STANDBY
            return
        if self.mute:
            return
        refused = False
        if f["code"] in (CLAIM_RUNNING, CLAIM_STANDBY):
            refused = self.refuse
            if not refused:
                self.role = STANDBY if f["code"] == CLAIM_RUNNING else RUNNING
        answer = frame(word(f["code"], self.role, answer=True, refused=refused), f["seq"], self.health)
        self.sock.sendto(answer, self.gateway)

    def on_command(self, c):
        cmd = c.get("cmd")
        if cmd == "set":
            self.role = c.get("role", self.role)
            self.health = c.get("health", self.health)
            self.mute = c.get("mute", self.mute)
            self.refuse = c.get("refuse", self.refuse)
            self.out({"ok": True})
        elif cmd == "claim":
            self.seq = (self.seq + 1) & 0xFFFF
            self.sock.sendto(frame(word(c["code"], self.role), self.seq, self.health), self.gateway)
            self.out({"ok": True, "seq": self.seq})
        elif cmd == "raw":
            self.sock.sendto(bytes.fromhex(c["hex"]), self.gateway)
            self.out({"ok": True})
        elif cmd == "quit":
            self.out({"ok": True})
            return False
        else:
            self.out({"ok": False, "error": "unknown command %r" % cmd})
        return True

    def serve(self):
        self.out({"event": "ready"})
        stdin = sys.stdin.fileno()
        pending = b""
        while True:
            ready, _, _ = select.select([self.sock, stdin], [], [])
            if self.sock in ready:
                data, sender = self.sock.recvfrom(4096)
                self.on_datagram(data, sender)
            if stdin in ready:
                # Raw reads: a buffered reader could hold lines that select never reports.
                chunk = os.read(stdin, 4096)
                if not chunk:
                    return
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if line.strip() and not self.on_command(json.loads(line)):
                        return


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--selftest", action="store_true")
    sub = p.add_subparsers(dest="mode")
    s = sub.add_parser("serve")
    s.add_argument("--bind", required=True)
    s.add_argument("--gateway", required=True)
    s.add_argument("--port", type=int, required=True)
    s.add_argument("--role", type=int, default=RUNNING)
    s.add_argument("--health", type=int, default=112)
    sub.add_parser("rt")
    a = p.parse_args()
    if a.selftest:
        selftest()
    elif a.mode == "rt":
        for line in sys.stdin:
            line = line.strip()
            if line.startswith("{"):
                print(rt_encode(json.loads(line)).hex(), flush=True)
            elif line:
                try:
                    print(json.dumps(rt_decode(bytes.fromhex(line)), ensure_ascii=False), flush=True)
                except (FrameError, struct.error) as e:
                    print(json.dumps({"bad": str(e)}), flush=True)
    elif a.mode == "serve":
        Twin(a.bind, a.gateway, a.port, a.role, a.health).serve()
    else:
        p.print_help()
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
