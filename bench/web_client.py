#!/usr/bin/env python3
"""The web API's side of the benchmarks bench/web_sessions.sh and bench/soak.sh, Python standard
library only.

  web_client.py sessions URL USERS PER_USER TOKENS_FILE
      logs each of the users u1 to uUSERS in PER_USER times (a user may hold 8 sessions) and
      writes "<user> <token>", one a line.
  web_client.py latency URL PROBE_PORT DB_SOCKET DB_NAME COUNT
      alarm latency: COUNT times, sends equipment 1's YC 1 across its limit (and back: alarm
      and restore alternate) to the recording test driver over its datagram port, then polls
      a session's "/eventreq" and the table ycyxevt (through one mariadb client kept open)
      until both show the event; prints one line "<ms to ycyxevt> <ms to /eventreq>" per
      crossing.
  web_client.py poll URL SECONDS_BETWEEN
      an operator's screen: logs in once, reads "/eventall", then every SECONDS_BETWEEN s the
      live values of equipment 1 to 20 ("/equipvalue", their points 1 to 8) and the new events
      ("/eventreq"), until SIGTERM or SIGINT; logs in again only when a request answers 401.
      Each failure is a line on standard error; at the end one line on standard output:
      "poll: <rounds> rounds, <failed> failed, <events> events, <logins> logins".
"""

import http.client
import json
import signal
import socket
import subprocess
import sys
import time
import urllib.parse

USER, PASSWORD = "admin", "pw"  # every user of the bench has this password


class Web:
    """One keep-alive connection to the web API."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)

    def ask(self, method, path, body=None, headers=None):
        self.conn.request(method, path, body=body, headers=headers or {})
        answer = self.conn.getresponse()
        return answer.status, answer.read()

    def login(self, user=USER):
        status, body = self.ask("POST", "/login", json.dumps({"usr": user, "pwd": PASSWORD}))
        if status != 200:
            raise RuntimeError("login answered %d: %r" % (status, body[:200]))
        return json.loads(body)["rtusercontext"]["token"]


def sessions(url, users, per_user, path):
    web = Web(url)
    with open(path, "w") as out:
        for n in range(1, users + 1):
            for _ in range(per_user):
                out.write("u%d %s\n" % (n, web.login("u%d" % n)))


class Db:
    """A mariadb client kept open: one query a line, one answer line back."""

    def __init__(self, sock, name):
        self.proc = subprocess.Popen(
            ["mariadb", "--protocol=socket", "--socket=" + sock, "-uroot", "-n", "-B", "-N", name],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def scalar(self, sql):
        self.proc.stdin.write(sql + ";\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()


def latency(url, probe_port, db_sock, db_name, count):
    web = Web(url)
    token = web.login()
    headers = {"usr": USER, "token": token}
    db = Db(db_sock, db_name)
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.settimeout(5)

    def push(value):
        probe.sendto(("YC 1 %s" % value).encode(), ("127.0.0.1", probe_port))
        probe.recvfrom(4096)

    def rows():
        return int(db.scalar("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=1 AND ycyx_no=1 AND ycyx_type='C'"))

    def events():
        status, body = web.ask("GET", "/eventreq", headers=headers)
        if status != 200 or not body.strip():
            return 0
        return sum(1 for e in json.loads(body)["colevent"]["events"]
                   if e["event"].get("identify", "").startswith("C1_1_1"))

    # Settle at a normal value first; what that raised is drained.
    push(50)
    time.sleep(1.5)
    events()
    for i in range(count):
        before = rows()
        t0 = time.monotonic()
        push(95 if i % 2 == 0 else 50)
        stored = shown = None
        while stored is None or shown is None:
            if time.monotonic() - t0 > 10:
                break
            if shown is None and events() > 0:
                shown = time.monotonic() - t0
            if stored is None and rows() > before:
                stored = time.monotonic() - t0
            time.sleep(0.002)
        print("%s %s" % ("-" if stored is None else "%.1f" % (stored * 1000),
                         "-" if shown is None else "%.1f" % (shown * 1000)), flush=True)
        time.sleep(0.05)


def poll(url, pause):
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    points = list(range(1, 9))
    values = json.dumps({"equips": [{"equip": {"no": n, "yc": points, "yx": points}} for n in range(1, 21)]})
    rounds = failed = events = logins = 0
    web = headers = None

    def complain(what):
        sys.stderr.write("%s %s\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), what))
        sys.stderr.flush()

    while not stop:
        started = time.monotonic()
        try:
            if headers is None:
                web = Web(url)
                headers = {"usr": USER, "token": web.login()}
                logins += 1
                web.ask("GET", "/eventall", headers=headers)
            rounds += 1
            for method, path, body in (("POST", "/equipvalue", values), ("GET", "/eventreq", None)):
                status, answer = web.ask(method, path, body=body, headers=headers)
                if status == 401:
                    headers = None
                if status != 200:
                    failed += 1
                    complain("%s answered %d: %r" % (path, status, answer[:200]))
                    break
                if path == "/eventreq" and answer.strip():
                    events += len(json.loads(answer)["colevent"]["events"])
        except (OSError, http.client.HTTPException, RuntimeError, ValueError, KeyError) as e:
            failed += 1
            complain("round %d: %s" % (rounds, e))
            headers = None
        time.sleep(max(0.0, pause - (time.monotonic() - started)))
    print("poll: %d rounds, %d failed, %d events, %d logins" % (rounds, failed, events, logins), flush=True)


def main():
    if sys.argv[1:2] == ["sessions"] and len(sys.argv) == 6:
        sessions(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    elif sys.argv[1:2] == ["latency"] and len(sys.argv) == 7:
        latency(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], int(sys.argv[6]))
    elif sys.argv[1:2] == ["poll"] and len(sys.argv) == 4:
        poll(sys.argv[2], float(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
