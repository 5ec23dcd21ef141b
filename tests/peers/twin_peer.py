#!/usr/bin/env python3
"""The twin gateway of a hot-standby pair, simulated, for the tests of the role talk.

It speaks the 14-byte talk frame over UDP from its own reading of the wire format and shares
no code with the gateway: synchronisation EB 90 EB 90 EB 90, then three little-endian u16
(command word, sequence, health rating), then the CRC-16/MODBUS of the first 12 bytes, low
byte first. The command word: low byte the code (1 state query, 2 Running claim, 3 StandBy
claim), bits 8-9 the sender's role (1 Running, 2 StandBy), bit 14 refused, bit 15 answer.

Use as a module (frame, unframe) or as a program:
  twin_peer.py --selftest          checks its own framing and checksums against known frames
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
    a = p.parse_args()
    if a.selftest:
        selftest()
    elif a.mode == "serve":
        Twin(a.bind, a.gateway, a.port, a.role, a.health).serve()
    else:
        p.print_help()
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
