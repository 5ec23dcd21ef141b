#!/usr/bin/env python3
"""A GSM modem, simulated, for the tests of the alarm plug-in's modem dialogue.

It speaks the AT command dialogue of 3GPP TS 27.005 (SMS in PDU and text mode) and the SMS
PDUs of 3GPP TS 23.040 / 23.038 from its own reading of those standards, and shares no code
with the gateway. It keeps a message store (received unread and read, stored unsent and sent,
numbered from 1), honours the +CMGD delete flags, takes SMS-DELIVER PDUs injected by the test
and announces each with an unsolicited +CMTI, decodes and length-checks every +CMGS, and
plays scripts (ERROR, +CMS ERROR, silence, no echo, a late answer, closing its end).

Use as a module (the PDU coders below), or as a program:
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

# ------------------------------------------------------------------ TS 23.038: alphabets --

# The default alphabet's characters that tests use, by their septet. Letters, digits, the
# blank and most ASCII punctuation keep their ASCII codes; '@', '$' and '_' do not.
GSM7_SPECIAL = {'@': 0x00, '$': 0x02, '_': 0x11}
GSM7_SAME = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                " !\"#%&'()*+,-./:;<=>?\r\n")


def gsm7_septets(text):
    """Septets of the default alphabet for text (only the characters above)."""
    out = []
    for ch in text:
        if ch in GSM7_SPECIAL:
            out.append(GSM7_SPECIAL[ch])
        elif ch in GSM7_SAME:
            out.append(ord(ch))
        else:
            raise ValueError("no default-alphabet septet for %r" % ch)
    return out


def pack7(septets, fill_bits=0):
    """Packs septets least significant bit first, after fill_bits zero bits (TS 23.038 6.1.2.1)."""
    acc, nbits, out = 0, fill_bits, bytearray()
    for s in septets:
        acc |= (s & 0x7F) << nbits
        nbits += 7
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits > 0:
        out.append(acc & 0xFF)
    return bytes(out)


def unpack7(data, count, fill_bits=0):
    """count septets from data, starting after fill_bits bits."""
    value = int.from_bytes(data, 'little')
    out = []
    for k in range(count):
        pos = fill_bits + 7 * k
        if pos + 7 > len(data) * 8:
            break
        out.append((value >> pos) & 0x7F)
    return out


def ucs2(text):
    return text.encode('utf-16-be')


def printable(text):
    """text with every unpaired surrogate replaced by U+FFFD."""
    return text.encode('utf-16-be', 'surrogatepass').decode('utf-16-be', 'replace')


# ------------------------------------------------------- TS 23.040: addresses and fields --

def semi_octets(digits):
    """'8613800138000' -> '683108108300F0': swapped nibbles, odd count padded with F."""
    if len(digits) % 2:
        digits += 'F'
    return ''.join(digits[i + 1] + digits[i] for i in range(0, len(digits), 2))


def from_semi_octets(text):
    """Inverse of semi_octets: the digits without the filler."""
    out = ''.join(text[i + 1] + text[i] for i in range(0, len(text), 2))
    return out[:-1] if out.endswith('F') else out


def encode_address(number, sca=False):
    """Address field: length, type of address, value. '+' gives type 0x91 (international),
    digits 0x81 (unknown), anything else alphanumeric 0xD0 (7-bit packed). For the service
    centre the length counts octets (type included), else the useful semi-octets."""
    if number.startswith('+'):
        toa, digits = 0x91, number[1:]
    elif number.isdigit():
        toa, digits = 0x81, number
    else:
        packed = pack7(gsm7_septets(number))
        value = packed.hex().upper()
        length = len(packed) + 1 if sca else len(number) * 7 // 4 + (1 if len(number) * 7 % 4 else 0)
        return '%02X%02X%s' % (length, 0xD0, value)
    value = semi_octets(digits)
    length = len(value) // 2 + 1 if sca else len(digits)
    return '%02X%02X%s' % (length, toa, value)


def decode_address(octets_hex, ndigits, toa):
    if toa & 0x70 == 0x50:
        data = bytes.fromhex(octets_hex)
        septets = unpack7(data, len(data) * 8 // 7)
        return ''.join(chr(s) for s in septets).rstrip('\x00')
    digits = from_semi_octets(octets_hex)[:ndigits]
    return ('+' if toa == 0x91 else '') + digits


def encode_scts(stamp):
    """stamp: (yy, MM, dd, hh, mm, ss, tz quarter-hours) -> 7 octets of swapped digits."""
    return ''.join(semi_octets('%02d' % v) for v in stamp)


# ------------------------------------------------------------------- building PDUs --

def user_data(text, dcs, udh_hex=''):
    """(TP-DCS, TP-UDL, user data hex) of text in alphabet dcs, with an optional header."""
    header = bytes.fromhex(udh_hex) if udh_hex else b''
    if header:
        header = bytes([len(header)]) + header
    if dcs == '7bit':
        septets = gsm7_septets(text)
        fill = (7 - len(header) * 8 % 7) % 7
        header_septets = (len(header) * 8 + fill) // 7
        body = pack7(septets, fill)
        # The header's octets and the text's packed bits share octet boundaries: the text
        # starts after the fill bits that follow the header.
        return 0x00, header_septets + len(septets), (header + body).hex().upper()
    data = ucs2(text) if dcs == 'ucs2' else text.encode('latin-1')
    return (0x08 if dcs == 'ucs2' else 0x04), len(header) + len(data), (header + data).hex().upper()


def build_deliver(sender, text, dcs='ucs2', udh='', sca='+8613800200500', pid=0,
                  stamp=(24, 5, 6, 10, 0, 0, 32)):
    """An SMS-DELIVER as the modem prints it: service centre, then the TPDU."""
    dcs_octet, udl, ud = user_data(text, dcs, udh)
    first = 0x04 | (0x40 if udh else 0)  # TP-MTI deliver, no more messages to send
    tpdu = '%02X%s%02X%02X%s%02X%s' % (first, encode_address(sender), pid, dcs_octet,
                                      encode_scts(stamp), udl, ud)
    return (encode_address(sca, sca=True) if sca else '00') + tpdu


def build_submit(to, text, dcs='ucs2', udh=''):
    """An SMS-SUBMIT with relative validity period, no service centre (as stored unsent)."""
    dcs_octet, udl, ud = user_data(text, dcs, udh)
    first = 0x11 | (0x40 if udh else 0)
    return '00%02X00%s00%02XA7%02X%s' % (first, encode_address(to), dcs_octet, udl, ud)


def tpdu_length(pdu_hex):
    """Octets of the TPDU (the PDU without its service-centre field), as +CMGS/+CMGR count."""
    return len(pdu_hex) // 2 - 1 - int(pdu_hex[0:2], 16)


# ------------------------------------------------------------------- parsing PDUs --

class PduError(ValueError):
    pass


class Reader:
    def __init__(self, hex_text):
        self.data = bytes.fromhex(hex_text)
        self.pos = 0

    def octet(self):
        return self.take(1)[0]

    def take(self, n):
        if self.pos + n > len(self.data):
            raise PduError('PDU ends after %d octets, %d more claimed' % (len(self.data), n))
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def rest(self):
        return len(self.data) - self.pos


def decode_user_data(reader, first, dcs, udl):
    """The text (and header) of TP-UD; checks that TP-UDL matches what is present."""
    udhi = bool(first & 0x40)
    alphabet = '7bit'
    if dcs < 0x40:
        alphabet = {0: '7bit', 1: '8bit', 2: 'ucs2', 3: '7bit'}[(dcs >> 2) & 3]
    elif dcs & 0xF0 == 0xF0:
        alphabet = '8bit' if dcs & 0x04 else '7bit'
    octets = (udl * 7 + 7) // 8 if alphabet == '7bit' else udl
    if reader.rest() != octets:
        raise PduError('TP-UDL %d needs %d octets, %d present' % (udl, octets, reader.rest()))
    data = reader.take(octets)
    header, start = b'', 0
    if udhi:
        header = data[1:1 + data[0]]
        start = 1 + data[0]
    if alphabet == '7bit':
        fill = (7 - start * 8 % 7) % 7
        skip = (start * 8 + fill) // 7
        septets = unpack7(data[start:], udl - skip, fill)
        text = ''.join(chr(s) for s in septets)
    elif alphabet == 'ucs2':
        body = data[start:]
        if len(body) % 2:
            raise PduError('odd UCS2 length')
        text = body.decode('utf-16-be', errors='surrogatepass')
    else:
        text = data[start:].decode('latin-1')
    return alphabet, header.hex().upper(), text


def parse_submit(pdu_hex):
    """An SMS-SUBMIT as the gateway writes it after +CMGS, field by field."""
    r = Reader(pdu_hex)
    sca_len = r.octet()
    sca = r.take(sca_len).hex().upper() if sca_len else ''
    first = r.octet()
    if first & 0x03 != 0x01:
        raise PduError('not an SMS-SUBMIT: first octet %02X' % first)
    mr = r.octet()
    ndigits = r.octet()
    toa = r.octet()
    addr_hex = r.take((ndigits + 1) // 2).hex().upper()
    pid = r.octet()
    dcs = r.octet()
    vpf = (first >> 3) & 3
    vp = r.take({0: 0, 1: 7, 2: 1, 3: 7}[vpf]).hex().upper()
    udl = r.octet()
    alphabet, header, text = decode_user_data(r, first, dcs, udl)
    return {'sca': sca, 'first': first, 'mr': mr, 'da': decode_address(addr_hex, ndigits, toa).lstrip('+'),
            'da_digits': ndigits, 'toa': toa, 'pid': pid, 'dcs': dcs, 'vp': vp, 'udl': udl,
            'alphabet': alphabet, 'udh': header, 'text': text,
            'units': len(text.encode('utf-16-be', errors='surrogatepass')) // 2}


def parse_deliver(pdu_hex):
    """An SMS-DELIVER with its service centre, as this modem stores and prints it."""
    r = Reader(pdu_hex)
    sca_len = r.octet()
    sca = ''
    if sca_len:
        toa = r.octet()
        sca = decode_address(r.take(sca_len - 1).hex().upper(), 2 * (sca_len - 1), toa)
    first = r.octet()
    if first & 0x03 != 0x00:
        raise PduError('not an SMS-DELIVER: first octet %02X' % first)
    ndigits = r.octet()
    toa = r.octet()
    sender = decode_address(r.take((ndigits + 1) // 2).hex().upper(), ndigits, toa)
    pid = r.octet()
    dcs = r.octet()
    stamp = from_semi_octets(r.take(7).hex().upper())
    udl = r.octet()
    alphabet, header, text = decode_user_data(r, first, dcs, udl)
    return {'sca': sca, 'from': sender, 'pid': pid, 'dcs': dcs, 'scts': stamp,
            'alphabet': alphabet, 'udh': header, 'text': text}


# ------------------------------------------------------------------------ self-test --

def selftest():
    checks = []

    def check(name, got, want):
        checks.append(name)
        if got != want:
            raise AssertionError('%s: got %r, want %r' % (name, got, want))

    check('pack Hello', pack7(gsm7_septets('Hello')).hex().upper(), 'C8329BFD06')
    check('unpack Hello', ''.join(map(chr, unpack7(bytes.fromhex('C8329BFD06'), 5))), 'Hello')
    # Eight septets fill seven octets exactly; the eighth comes from the last seven bits.
    eight = gsm7_septets('ABCDEFGH')
    check('eight septets', len(pack7(eight)), 7)
    check('unpack eight', unpack7(pack7(eight), 8), eight)
    check('fill bits', unpack7(pack7(gsm7_septets('Hi'), 1), 2, 1), gsm7_septets('Hi'))
    check('at sign is zero', gsm7_septets('@'), [0])
    check('semi-octets odd', semi_octets('8613800138000'), '683108108300F0')
    check('semi-octets even', semi_octets('1234'), '2143')
    check('semi-octets back', from_semi_octets('683108108300F0'), '8613800138000')
    check('address international', encode_address('+8613800138000'), '0D91683108108300F0')
    check('address national', encode_address('10086'), '05810180F6')
    check('service centre', encode_address('+8613800200500', sca=True), '0891683108200005F0')
    check('time stamp', encode_scts((24, 5, 12, 13, 0, 0, 32)), '42502131000023')

    # An SMS-SUBMIT in UCS2 to +8613800138000 with the text "测试".
    submit = parse_submit('0011000D91683108108300F00008A7046D4B8BD5')
    check('submit number', (submit['da'], submit['toa'], submit['da_digits']), ('8613800138000', 0x91, 13))
    check('submit fields', (submit['pid'], submit['dcs'], submit['vp'], submit['udl']), (0, 8, 'A7', 4))
    check('submit text', submit['text'], '测试')
    check('submit length', tpdu_length('0011000D91683108108300F00008A7046D4B8BD5'), 19)
    check('submit built', build_submit('+8613800138000', '测试'), '0011000D91683108108300F00008A7046D4B8BD5')
    for bad in ('0011000D91683108108300F00008A7056D4B8BD5',   # UDL beyond the data
                '0011000D91683108108300F00008A7036D4B8BD5',   # UDL short of it
                '0004000D91683108108300F00008A7046D4B8BD5',   # not a submit
                '0011000D91683108'):                          # cut inside the address
        try:
            parse_submit(bad)
        except PduError:
            checks.append('refused ' + bad)
        else:
            raise AssertionError('accepted a bad submit: ' + bad)

    # An SMS-DELIVER in UCS2 from +8613800138000: "你好", with its service centre.
    deliver = build_deliver('+8613800138000', '你好', sca='+8613800210500', stamp=(24, 5, 12, 13, 0, 0, 32))
    check('deliver built', deliver,
          '0891683108200105F0040D91683108108300F0000842502131000023044F60597D')
    check('deliver length', tpdu_length(deliver), 24)
    d = parse_deliver(deliver)
    check('deliver parsed', (d['sca'], d['from'], d['text'], d['scts']),
          ('+8613800210500', '+8613800138000', '你好', '24051213000032'))
    check('deliver 7-bit', build_deliver('+8613800138000', 'Hello', dcs='7bit', sca='')[-12:], '05C8329BFD06')
    # A part of a concatenated message (IE 0, reference 0x2A, part 1 of 2): one octet of
    # UDHL, five of header, one fill bit, then the septets.
    part = build_deliver('10086', 'Hello', dcs='7bit', udh='00032A0201', sca='')
    p = parse_deliver(part)
    check('concatenated part', (p['udh'], p['text'], p['from']), ('00032A0201', 'Hello', '10086'))
    check('concatenated udl', int(part[-24:-22], 16), 12)  # 7 header septets + 5
    alpha = parse_deliver(build_deliver('Bank', 'ok', dcs='7bit', sca=''))
    check('alphanumeric sender', alpha['from'], 'Bank')
    wap = parse_deliver(build_deliver('10086', 'AB', dcs='8bit', udh='05040B8423F0', sca=''))
    check('port header', (wap['udh'], wap['text']), ('05040B8423F0', 'AB'))
    surrogate = parse_deliver(build_deliver('10086', '\U0001F600', sca=''))
    check('surrogate pair', surrogate['text'].encode('utf-16-be', errors='surrogatepass').hex().upper(), 'D83DDE00')
    print('selftest: %d checks passed' % len(checks))
    return 0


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
