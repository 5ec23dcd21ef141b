#!/usr/bin/env python3
"""SMS PDUs as a GSM modem prints and takes them, for the fake modem (gsm_modem.py).

Written from 3GPP TS 23.040 (SMS-DELIVER and SMS-SUBMIT layouts, address fields, the user
data header) and TS 23.038 (the default alphabet's packing, UCS2), sharing no code with the
gateway: builders of the PDUs the modem stores and parsers of the ones it is given, checked by
selftest() against vectors of those layouts. Python standard library only.
"""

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
