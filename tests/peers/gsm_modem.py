#!/usr/bin/env python3
"""A GSM modem, simulated, for the tests of the alarm plug-in's modem dialogue.

It speaks the AT command dialogue of 3GPP TS 27.005 (SMS in PDU and text mode) and the SMS
PDUs of 3GPP TS 23.040 / 23.038 from its own reading of those standards, and shares no code
with the gateway. It keeps a message store (received unread and read, stored unsent and sent,
numbered from 1), honours the +CMGD delete flags, takes SMS-DELIVER PDUs injected by the test
and announces each with an unsolicited +CMTI, decodes and length-checks every +CMGS, and
plays scripts (ERROR, +CMS ERROR, silence, no echo, a late answer, closing its end).

The PDUs are built and parsed by gsm_pdu.py. Use as a program:
  gsm_modem.py --selftest            checks its own PDU coding against known vectors
  gsm_modem.py serve --pty           the modem on a pseudo-terminal it opens; its slave's
                                     path is what the gateway opens as its port
  gsm_modem.py serve --tcp           the modem behind a TCP listener on 127.0.0.1 (a free port)

The serve protocol: one JSON object per line in each direction. The first line out is
{"event": "ready", "comport": ...}: the path of the pseudo-terminal, or "127.0.0.1:<port>".
A command {"id": .., "cmd": .., ...} gets exactly one reply {"id": .., "ok": true, ...} or
{"id": .., "ok": false, "error": ..}. What happens on the line is reported as it happens:
  {"event": "at", "line": "AT+CSQ", "t": s}          every command line received
  {"event": "sms", "mode": "pdu"|"text", ...}         every message body of +CMGS, decoded
  {"event": "cancelled"}                              a body ended by ESC
  {"event": "connected"} / {"event": "disconnected"}  a TCP peer came or went
  {"event": "closed"}                                 the modem closed its end (script/command)
Commands:
  deliver  [from] [text] [dcs=ucs2|7bit|8bit] [udh=hex] [sca] [pid] [stat=0..3]
           [kind=deliver|submit] [to] [pdu=hex] [notify=true]
           stores one message (built from the fields, or the raw pdu) and, when it is
           received unread and notify holds, sends +CMTI; reply {"index": i, "pdu": hex}
  script   match=prefix action=error|cms_error|silent|noecho|delay|close|cmti_first
           [times=n (-1 for ever)] [delay_ms] [value]
           the next commands whose line starts with match (the body of +CMGS is "<SMS>",
           "" matches every command) are answered that way
  unscript [match]     forgets the scripts (of that match)
  set      [signal] [echo]
  store                reply {"messages": [{"index", "stat", "pdu"}, ...]}
  close                closes the line now
  quit
Python standard library only.
"""

import argparse
import json
import os
import select
import socket
import sys
import time
import tty

from gsm_pdu import PduError, build_deliver, build_submit, parse_submit, printable, selftest, tpdu_length

# ----------------------------------------------------------------------- the modem --

CTRL_Z, ESC = 0x1A, 0x1B


class Line:
    """The modem's end of its line: a pseudo-terminal master, or one TCP peer at a time."""

    def __init__(self, kind):
        self.kind = kind
        self.fd = None          # what is read and written
        self.listener = None
        self.slave = None
        self.comport = ''
        if kind == 'pty':
            master, slave = os.openpty()
            tty.setraw(slave)   # the gateway's port sets its own mode when it opens it
            self.fd, self.slave = master, slave
            self.comport = os.ttyname(slave)
        else:
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind(('127.0.0.1', 0))
            self.listener.listen(4)
            self.comport = '127.0.0.1:%d' % self.listener.getsockname()[1]
            self.conn = None
        self.closed = False

    def read_fds(self):
        fds = []
        if self.kind == 'pty' and self.fd is not None:
            fds.append(self.fd)
        if self.kind == 'tcp':
            fds.append(self.listener)
            if self.conn is not None:
                fds.append(self.conn)
        return fds

    def write(self, data):
        if not data:
            return
        try:
            if self.kind == 'pty' and self.fd is not None:
                view = memoryview(data)
                while view:  # a long list may not fit the terminal's buffer at once
                    view = view[os.write(self.fd, view):]
            elif self.kind == 'tcp' and self.conn is not None:
                self.conn.sendall(data)
        except OSError:
            pass

    def close(self):
        """Pulls the cable: the pty goes away for good; a TCP peer is disconnected (it may
        connect again)."""
        if self.kind == 'pty':
            for fd in (self.fd, self.slave):
                if fd is not None:
                    os.close(fd)
            self.fd = self.slave = None
            self.closed = True
        elif self.conn is not None:
            self.conn.close()
            self.conn = None


class Modem:
    def __init__(self, line, out):
        self.line = line
        self.out = out
        self.echo = True
        self.mode = 0           # +CMGF: 0 PDU, 1 text
        self.signal = 23
        self.store = {}         # index -> [stat, pdu hex]
        self.next_index = 1
        self.scripts = []
        self.inbuf = b''
        self.prompt = None      # while a +CMGS body is expected: its header
        self.pending = []       # (due time, bytes) of late answers
        self.mr = 0

    # -- reporting
    def event(self, kind, **fields):
        fields['event'] = kind
        fields['t'] = round(time.monotonic(), 3)
        self.out(fields)

    # -- scripts
    def rule_for(self, line):
        for rule in self.scripts:
            if line.startswith(rule['match']) and rule['times'] != 0:
                if rule['times'] > 0:
                    rule['times'] -= 1
                return rule
        return None

    def send(self, data, rule=None):
        if rule is not None and rule['action'] == 'delay':
            self.pending.append((time.monotonic() + rule.get('delay_ms', 0) / 1000.0, data))
            self.pending.sort(key=lambda p: p[0])
        else:
            self.line.write(data)

    # -- input from the line
    def feed(self, data):
        self.inbuf += data
        while self.inbuf:
            if self.prompt is not None:
                ends = [i for i in (self.inbuf.find(bytes([CTRL_Z])), self.inbuf.find(bytes([ESC]))) if i >= 0]
                if not ends:
                    return
                end = min(ends)
                body, terminator = self.inbuf[:end], self.inbuf[end]
                self.inbuf = self.inbuf[end + 1:]
                header, self.prompt = self.prompt, None
                if terminator == ESC:
                    self.event('cancelled')
                    self.send(b'\r\nOK\r\n')
                else:
                    self.message_body(header, body)
                continue
            end = self.inbuf.find(b'\r')
            if end < 0:
                return
            raw, self.inbuf = self.inbuf[:end], self.inbuf[end + 1:]
            line = raw.replace(b'\n', b'').decode('latin-1').strip()
            if line:
                self.command(line)

    def reply(self, line, body, rule):
        """Echo and answer in one write, as the script for this line says."""
        self.answer((line + '\r').encode('latin-1') if self.echo else b'', body, rule)

    def answer(self, echo, body, rule):
        if rule is not None:
            action = rule['action']
            if action == 'silent':
                return
            if action == 'close':
                self.line.close()
                self.event('closed')
                return
            if action == 'error':
                body = '\r\nERROR\r\n'
            elif action == 'cms_error':
                body = '\r\n+CMS ERROR: %s\r\n' % rule.get('value', 500)
            elif action == 'noecho':
                echo = b''
            elif action == 'cmti_first':
                echo = ('\r\n+CMTI: "SM",%s\r\n' % rule.get('value', 1)).encode() + echo
        self.send(echo + body.encode('latin-1'), rule)

    def command(self, line):
        self.event('at', line=line)
        rule = self.rule_for(line)
        upper = line.upper()
        ok = '\r\nOK\r\n'
        if upper == 'AT':
            return self.reply(line, ok, rule)
        if upper in ('ATE0', 'ATE1', 'ATE'):
            answer_echo = self.echo
            self.echo = upper == 'ATE1'
            if rule is None:
                echo = (line + '\r').encode() if answer_echo else b''
                return self.send(echo + ok.encode())
            return self.reply(line, ok, rule)
        if upper == 'AT+CSQ':
            return self.reply(line, '\r\n+CSQ: %d,99\r\n\r\nOK\r\n' % self.signal, rule)
        if upper.startswith('AT+CMGF='):
            value = upper[8:]
            if value in ('0', '1'):
                if rule is None or rule['action'] not in ('error', 'cms_error', 'silent', 'close'):
                    self.mode = int(value)
                return self.reply(line, ok, rule)
            return self.reply(line, '\r\nERROR\r\n', rule)
        if upper == 'AT+CMGF?':
            return self.reply(line, '\r\n+CMGF: %d\r\n\r\nOK\r\n' % self.mode, rule)
        if upper.startswith('AT+CMGL='):
            return self.reply(line, self.list_messages(upper[8:]), rule)
        if upper.startswith('AT+CMGR='):
            return self.reply(line, self.read_message(upper[8:]), rule)
        if upper.startswith('AT+CMGD='):
            return self.reply(line, self.delete(upper[8:]), rule)
        if upper.startswith('AT+CMGS='):
            return self.send_header(line, line[8:], rule)
        return self.reply(line, '\r\nERROR\r\n', rule)

    # -- the store
    def list_messages(self, arg):
        if self.mode != 0 or not arg.isdigit() or int(arg) > 4:
            return '\r\n+CMS ERROR: 302\r\n'
        stat = int(arg)
        text = ''
        for index in sorted(self.store):
            entry = self.store[index]
            if stat == 4 or entry[0] == stat:
                text += '\r\n+CMGL: %d,%d,,%d\r\n%s' % (index, entry[0], tpdu_length(entry[1]), entry[1])
                if entry[0] == 0:
                    entry[0] = 1    # a listed received message is read from now on
        return text + '\r\n\r\nOK\r\n'

    def read_message(self, arg):
        if self.mode != 0 or not arg.isdigit():
            return '\r\n+CMS ERROR: 302\r\n'
        entry = self.store.get(int(arg))
        if entry is None:
            return '\r\n+CMS ERROR: 321\r\n'
        text = '\r\n+CMGR: %d,,%d\r\n%s\r\n\r\nOK\r\n' % (entry[0], tpdu_length(entry[1]), entry[1])
        if entry[0] == 0:
            entry[0] = 1
        return text

    def delete(self, arg):
        parts = arg.split(',')
        if not parts[0].isdigit() or len(parts) > 2 or (len(parts) == 2 and not parts[1].isdigit()):
            return '\r\nERROR\r\n'
        index, flag = int(parts[0]), int(parts[1]) if len(parts) == 2 else 0
        if flag > 4:
            return '\r\n+CMS ERROR: 302\r\n'
        if flag == 0:
            if self.store.pop(index, None) is None:
                return '\r\n+CMS ERROR: 321\r\n'
            return '\r\nOK\r\n'
        # 1 read; 2 read and sent; 3 read, sent and unsent; 4 all
        doomed = {1: (1,), 2: (1, 3), 3: (1, 2, 3), 4: (0, 1, 2, 3)}[flag]
        for i in [i for i, e in self.store.items() if e[0] in doomed]:
            del self.store[i]
        return '\r\nOK\r\n'

    def deliver(self, pdu, stat=0, notify=True):
        index = self.next_index
        self.next_index += 1
        self.store[index] = [stat, pdu]
        if notify and stat == 0:
            self.line.write(('\r\n+CMTI: "SM",%d\r\n' % index).encode())
        return index

    # -- sending
    def send_header(self, line, arg, rule):
        if self.mode == 0:
            if not arg.isdigit():
                return self.reply(line, '\r\n+CMS ERROR: 304\r\n', rule)
            header = {'mode': 'pdu', 'length': int(arg), 'header': line}
        else:
            number = arg.split(',')[0]
            if len(number) < 2 or number[0] != '"' or number[-1] != '"':
                return self.reply(line, '\r\n+CMS ERROR: 304\r\n', rule)
            header = {'mode': 'text', 'da': number[1:-1], 'header': line}
        if rule is None or rule['action'] in ('noecho', 'delay', 'cmti_first'):
            self.prompt = header
        self.reply(line, '\r\n> ', rule)

    def message_body(self, header, body):
        rule = self.rule_for('<SMS>')
        text = body.decode('latin-1')
        report = {'mode': header['mode'], 'header': header['header']}
        answer = None
        if header['mode'] == 'pdu':
            report['pdu'] = text
            report['length'] = header['length']
            try:
                fields = parse_submit(text)
                report.update(fields)
                # A lone surrogate (a pair cut in two) shows as U+FFFD; 'units' still counts it.
                report['text'] = printable(fields['text'])
                if tpdu_length(text) != header['length']:
                    raise PduError('+CMGS length %d, TPDU %d octets' % (header['length'], tpdu_length(text)))
                report['ok'] = True
            except (PduError, ValueError, KeyError) as e:
                report['ok'] = False
                report['error'] = str(e)
                answer = '\r\n+CMS ERROR: 304\r\n'
        else:
            report['da'] = header['da']
            report['text'] = body.decode('utf-8', errors='replace')
            report['ok'] = True
        self.event('sms', **report)
        if answer is None:
            self.mr = (self.mr + 1) % 256
            answer = '\r\n+CMGS: %d\r\n\r\nOK\r\n' % self.mr
        # The body's echo is left out: the gateway looks only for the final answer.
        self.answer(b'', answer, rule)

    def flush_pending(self):
        now = time.monotonic()
        while self.pending and self.pending[0][0] <= now:
            self.line.write(self.pending.pop(0)[1])

    # -- the test's commands
    def control(self, cmd):
        name = cmd.get('cmd')
        if name == 'deliver':
            if 'pdu' in cmd:
                pdu = cmd['pdu']
            elif cmd.get('kind') == 'submit':
                pdu = build_submit(cmd.get('to', '+8613800138000'), cmd.get('text', ''), cmd.get('dcs', 'ucs2'),
                                   cmd.get('udh', ''))
            else:
                pdu = build_deliver(cmd.get('from', '+8613800138000'), cmd.get('text', ''), cmd.get('dcs', 'ucs2'),
                                    cmd.get('udh', ''), cmd.get('sca', '+8613800200500'), cmd.get('pid', 0))
            index = self.deliver(pdu, int(cmd.get('stat', 0)), bool(cmd.get('notify', True)))
            return {'index': index, 'pdu': pdu}
        if name == 'script':
            rule = {'match': cmd.get('match', ''), 'action': cmd['action'], 'times': int(cmd.get('times', -1))}
            for key in ('delay_ms', 'value'):
                if key in cmd:
                    rule[key] = cmd[key]
            self.scripts.append(rule)
            return {}
        if name == 'unscript':
            match = cmd.get('match')
            self.scripts = [r for r in self.scripts if match is not None and r['match'] != match]
            return {}
        if name == 'set':
            if 'signal' in cmd:
                self.signal = int(cmd['signal'])
            if 'echo' in cmd:
                self.echo = bool(cmd['echo'])
            return {}
        if name == 'store':
            return {'messages': [{'index': i, 'stat': e[0], 'pdu': e[1]} for i, e in sorted(self.store.items())]}
        if name == 'close':
            self.line.close()
            self.event('closed')
            return {}
        raise ValueError('unknown command %r' % name)


def serve(kind):
    def out(obj):
        sys.stdout.write(json.dumps(obj) + '\n')
        sys.stdout.flush()

    line = Line(kind)
    modem = Modem(line, out)
    out({'event': 'ready', 'comport': line.comport})
    stdin_buf = b''
    stdin_fd = sys.stdin.fileno()
    while True:
        timeout = None
        if modem.pending:
            timeout = max(0.0, modem.pending[0][0] - time.monotonic())
        fds = [stdin_fd] + line.read_fds()
        ready, _, _ = select.select(fds, [], [], timeout)
        modem.flush_pending()
        for fd in ready:
            if fd == stdin_fd:
                chunk = os.read(stdin_fd, 65536)
                if not chunk:
                    return 0
                stdin_buf += chunk
                while b'\n' in stdin_buf:
                    raw, stdin_buf = stdin_buf.split(b'\n', 1)
                    if not raw.strip():
                        continue
                    cmd = {}
                    try:
                        cmd = json.loads(raw)
                        if cmd.get('cmd') == 'quit':
                            out({'id': cmd.get('id'), 'ok': True})
                            return 0
                        answer = modem.control(cmd)
                        answer.update({'id': cmd.get('id'), 'ok': True})
                    except Exception as e:  # a bad command is the test's fault: say so
                        answer = {'id': cmd.get('id') if isinstance(cmd, dict) else None, 'ok': False,
                                  'error': str(e)}
                    out(answer)
            elif kind == 'tcp' and fd is line.listener:
                conn, _ = line.listener.accept()
                if line.conn is not None:
                    line.conn.close()
                line.conn = conn
                modem.inbuf, modem.prompt = b'', None
                modem.event('connected')
            else:
                try:
                    data = os.read(fd, 65536) if kind == 'pty' else fd.recv(65536)
                except OSError:
                    data = b''
                if not data:
                    if kind == 'tcp' and fd is line.conn:
                        line.conn.close()
                        line.conn = None
                        modem.event('disconnected')
                    elif kind == 'pty':
                        # Nobody holds the port open right now (our own slave keeps the
                        # pair alive); wait a little instead of spinning.
                        time.sleep(0.01)
                    continue
                modem.feed(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--selftest', action='store_true')
    sub = parser.add_subparsers(dest='what')
    s = sub.add_parser('serve')
    s.add_argument('--pty', action='store_true')
    s.add_argument('--tcp', action='store_true')
    args = parser.parse_args()
    if args.selftest:
        return selftest()
    if args.what == 'serve' and args.pty != args.tcp:
        return serve('pty' if args.pty else 'tcp')
    parser.print_usage()
    return 2


if __name__ == '__main__':
    sys.exit(main())
