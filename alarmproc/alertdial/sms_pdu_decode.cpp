// Decoding an SMS PDU (sms_pdu.h): the field decoders, the user data in its three alphabets and
// gsmDecodePdu, which walks a DELIVER or SUBMIT field by field. The PDU comes from outside:
// nothing is read beyond the hexadecimal text actually there, and a field that claims more
// than remains refuses the whole PDU. The helpers that build PDUs are in sms_pdu_encode.cpp.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "alarm_proc_app.h"
#include "common/message_catalogue.h"
#include "common/module_frame.h"
#include "common/text_encoding.h"
#include "sms_pdu.h"

namespace alertdial {

namespace {

// Bounds both numbers the PDU states: a service-centre address whose octets after its type octet
// would give more than 15 digits, and a sender or recipient length of 0 or above 15 digits, both
// refuse the PDU. The limit leaves room for the NUL in the 16-byte fields.
constexpr int kMaxAddressDigits = 15;   // what the 16-byte number fields hold
// A header length above this refuses the PDU, so the header and its length octet take at most 16
// octets of user data.
constexpr int kMaxUdhl = 15;
constexpr int kMaxUserDataOctets = 641;
constexpr int kMaxText = 320;
// gsmDecodeUcs2 stops after this many units, so the 3 * 256 + 1 byte buffer in pdu_UserData always
// holds the UTF-8 result and its NUL.
constexpr int kMaxUcs2Units = 256;
// Information-element identifiers checked by pdu_UserDataHeader: 5 only when it carries 4 data
// bytes, and 10 with any length.
constexpr unsigned kPortAddressing16 = 5;
constexpr unsigned kEms = 10;
// Destination ports of 16-bit port addressing whose messages are still handled as text.
constexpr unsigned kServedPorts[] = {5505, 5506, 5507, 9200, 9202, 9203, 9204, 9205, 9206, 9207};

// Only upper-case A-F counts, so a lower-case letter ends the text that PduReader sees.
bool IsPduHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Looks the id up in the alarm message catalogue and logs it as a warning; used for an
// unconvertible UCS2 text and for a refused port.
void Warn(int id)
{
    log_warn("%s", CatalogueText(AlarmMessages(), id).c_str());
}

// Octet-wise reading of the hexadecimal text, refusing to go past its end.
class PduReader {
public:
    // Counts the leading hex characters once; an odd last character is dropped by the halving. For
    // example, "07911" has 5 characters and gives 2 octets.
    explicit PduReader(const char* text) : m_text(text)
    {
        size_t n = 0;
        while (IsPduHex(text[n]))
            ++n;
        m_octets = n / 2;
    }
    // Cannot wrap, since m_pos only advances after Remaining has been checked.
    size_t Remaining() const { return m_octets - m_pos; }
    bool Octet(unsigned char& value)
    {
        if (Remaining() < 1)
            return false;
        gsmString2Bytes(m_text + 2 * m_pos, &value, 2);
        ++m_pos;
        return true;
    }
    // The next n octets as their hexadecimal text; false when fewer remain.
    bool Take(size_t n, const char*& hex)
    {
        if (Remaining() < n)
            return false;
        // Points into the caller's text without copying, so hex stays valid only as long as the
        // PDU string does.
        hex = m_text + 2 * m_pos;
        m_pos += n;
        return true;
    }

private:
    const char* m_text;
    size_t m_octets = 0;
    size_t m_pos = 0;
};

// text into a field of size bytes, cut to fit, NUL-terminated.
void CopyField(const char* text, char* field, size_t size)
{
    // Truncates silently. For example, 20 digits copied into a 16-byte field keep the first 15.
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// n octets of packed 7-bit text (at most 8 here) into a number field.
void AlphanumericAddress(const char* hex, size_t octets, char* out, size_t size)
{
    // Callers pass at most 8 octets, at most 7 for the service centre and ceil(15 / 2) for the
    // peer. 8 octets need 8 bytes here and decode to 9 characters plus a NUL, within 32.
    unsigned char bytes[16] = {};
    gsmString2Bytes(hex, bytes, static_cast<int>(2 * octets));
    char text[32] = {};
    gsmDecode7bit(bytes, text, static_cast<int>(octets));
    CopyField(text, out, size);
}

// The semi-octet digits of n octets into a number field, the filler "F" dropped.
void DigitAddress(const char* hex, size_t octets, char* out, size_t size)
{
    // 8 octets give at most 16 semi-octet digits, well within 40 bytes.
    char digits[40] = {};
    gsmSerializeNumbers(hex, digits, static_cast<int>(2 * octets));
    CopyField(digits, out, size);
}

// Type of address, then the address of octets octets, into field.
bool Address(PduReader& in, size_t octets, char* field, size_t size)
{
    // The field is written only after both the type octet and the address octets have been taken,
    // so a short PDU leaves it as it was.
    unsigned char toa = 0;
    const char* hex = nullptr;
    if (!in.Octet(toa) || !in.Take(octets, hex))
        return false;
    // 0x50 is index 5 of the type-of-number table, so the address is packed 7-bit text. Any other
    // type is read as swapped decimal semi-octets.
    if (pdu_typeOfAddress(toa).typeOfNumber == 0x50)
        AlphanumericAddress(hex, octets, field, size);
    else
        DigitAddress(hex, octets, field, size);
    return true;
}

// Unpacks septets starting fillBits into the octets: character codes, ending at a zero septet.
std::string UnpackSeptets(const unsigned char* bytes, size_t octets, unsigned fillBits)
{
    std::string text;
    // Stops when a whole septet no longer fits. For example, 3 octets with no fill bits are 24
    // bits, giving septets at bits 0, 7 and 14; bit 21 would need 28.
    for (size_t bit = fillBits; bit + 7 <= octets * 8; bit += 7) {
        unsigned value = bytes[bit / 8] >> (bit % 8);
        // A septet starting at bit offset 0 or 1 lies in one byte. From offset 2 on it borrows the
        // high part from the next byte; for the last byte that missing neighbour reads as zero.
        if (bit % 8 > 1 && bit / 8 + 1 < octets)
            value |= static_cast<unsigned>(bytes[bit / 8 + 1]) << (8 - bit % 8);
        const char c = static_cast<char>(value & 0x7F);
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

}  // namespace

PDU_TYPE_OF_ADDRESS pdu_typeOfAddress(unsigned char octet)
{
    static const char* const kNumbers[] = {"unknown", "international number", "national number",
                                           "network specific number", "subscriber number", "alphanumeric",
                                           "abbreviated number", "reserved"};
    PDU_TYPE_OF_ADDRESS r;
    r.typeOfNumber = octet & 0x70;
    r.numberingPlan = octet & 0x0F;
    // Only numbering plan 1 is named; any other plan is described by its number.
    r.description = std::string("type of number: ") + kNumbers[r.typeOfNumber >> 4] +
                    (r.numberingPlan == 1 ? ", ISDN/telephone numbering plan" : ", numbering plan " +
                                                                                     std::to_string(r.numberingPlan));
    return r;
}

PDU_PROTOCOL_IDENTIFIER pdu_ProtocolIdentifier(unsigned char octet)
{
    PDU_PROTOCOL_IDENTIFIER r;
    if (octet == 0)
        r.description = "short message (no interworking)";
    else if ((octet & 0xC0) == 0 && (octet & 0x20) != 0)
        r.description = "telematic interworking, device " + std::to_string(octet & 0x1F);
    else if ((octet & 0xC0) == 0x40)
        r.description = "short message type " + std::to_string(octet & 0x3F);
    else
        r.description = "protocol identifier " + std::to_string(octet);
    return r;
}

PDU_TYPE_OF_MESSAGE pdu_typeOfMessage(unsigned char octet)
{
    PDU_TYPE_OF_MESSAGE r;
    // Only bit 0 decides, so every odd octet is taken as a submit and every even one as a deliver.
    r.kind = (octet & 0x01) != 0 ? "submit" : "deliver";
    r.udhi = (octet & 0x40) != 0;
    if (r.kind == "submit") {
        static const char* const kFormats[] = {"", "enhanced", "relative", "absolute"};
        // Bits 3-4 index the table; 0 gives "", which gsmDecodePdu treats as no validity period.
        r.validityFormat = kFormats[(octet >> 3) & 0x03];
    }
    r.description = "SMS-" + r.kind + (r.udhi ? ", user data header" : "") +
                    (r.validityFormat.empty() ? "" : ", " + r.validityFormat + " validity period");
    return r;
}

PDU_DATA_CODING_SCHEME pdu_DataCodingScheme(unsigned char octet)
{
    PDU_DATA_CODING_SCHEME r;
    // General coding: bits 2-3 choose the alphabet, and the reserved value 3 is read as default.
    // For example, 0x08 gives (0x08 >> 2) & 3 = 2, which is ucs2.
    if (octet < 0x40) {
        static const char* const kAlphabets[] = {"default", "8bit", "ucs2", "default"};
        r.alphabet = kAlphabets[(octet >> 2) & 0x03];
        r.description = "general data coding, alphabet " + r.alphabet;
    } else if ((octet & 0xF0) == 0xF0) {
        r.alphabet = (octet & 0x04) != 0 ? "8bit" : "default";
        r.description = "data coding/message class, alphabet " + r.alphabet;
    } else {
        r.alphabet = "default";  // the message-waiting group 0xE0 (UCS2) included
        r.description = "coding group " + std::to_string(octet >> 4) + ", read as the default alphabet";
    }
    return r;
}

PDU_USER_DATA_LENGTH pdu_UserDataLength(unsigned char udl, const std::string& alphabet)
{
    PDU_USER_DATA_LENGTH r;
    r.udl = udl;
    // Computed in int, so 255 septets cannot overflow. For example, udl 160 gives (1120 + 7) / 8 =
    // 140 octets.
    r.octets = alphabet == "default" ? static_cast<unsigned short>((udl * 7 + 7) / 8) : udl;
    r.description = "user data length " + std::to_string(udl) + " (" + std::to_string(r.octets) + " octets)";
    return r;
}

PDU_USER_DATA_HEADER_LENGTH pdu_UserDataHeaderLength(unsigned char udhl, const std::string& alphabet)
{
    PDU_USER_DATA_HEADER_LENGTH r;
    r.udhl = udhl;
    if (alphabet == "default") {
        // The header and its length octet in bits, padded up to a septet boundary. For example,
        // udhl 5 gives 48 bits, rounded to 49, so 1 fill bit; udhl 6 gives 56 bits and 0 fill
        // bits.
        const unsigned bits = (udhl + 1u) * 8u;
        r.fillBits = static_cast<unsigned char>((bits + 6) / 7 * 7 - bits);
    }
    r.description = "user data header length " + std::to_string(udhl) + ", fill bits " + std::to_string(r.fillBits);
    return r;
}

PDU_USER_DATA_HEADER pdu_UserDataHeader(const char* hex, unsigned char udhl)
{
    PDU_USER_DATA_HEADER r;
    // Holds any udhl an unsigned char can state, which is 255 bytes.
    unsigned char bytes[256] = {};
    gsmString2Bytes(hex, bytes, 2 * udhl);
    for (size_t at = 0; at < udhl;) {
        // Checks that both the length byte and the element's data lie inside the header. Elements
        // before the bad one stay in elements.
        if (at + 2 > udhl || at + 2 + bytes[at + 1] > udhl) {
            r.valid = false;  // an element running past the header
            r.description += "element beyond the header; ";
            break;
        }
        PDU_INFORMATION_ELEMENT ie;
        ie.id = bytes[at];
        ie.data.assign(bytes + at + 2, bytes + at + 2 + bytes[at + 1]);
        at += 2 + ie.data.size();
        // Element 0 with 3 bytes: reference, total parts, part number.
        if (ie.id == 0 && ie.data.size() == 3) {
            r.description += "concatenated part " + std::to_string(ie.data[2]) + " of " + std::to_string(ie.data[1]) +
                             " (reference " + std::to_string(ie.data[0]) + "); ";
        } else if (ie.id == kPortAddressing16 && ie.data.size() == 4) {
            // The port is read big-endian from the first two data bytes; the other two are not
            // examined.
            const unsigned port = (ie.data[0] << 8) | ie.data[1];
            r.description += "destination port " + std::to_string(port) + "; ";
            // Only a port missing from kServedPorts marks the header, and gsmDecodePdu then
            // refuses the PDU.
            if (std::find(std::begin(kServedPorts), std::end(kServedPorts), port) == std::end(kServedPorts))
                r.port = true;
        } else if (ie.id == kEms) {
            r.ems = true;
            r.description += "EMS element; ";
        } else {
            r.description += "element " + std::to_string(ie.id) + "; ";
        }
        r.elements.push_back(std::move(ie));
    }
    return r;
}

int gsmString2Bytes(const char* src, unsigned char* out, int n)
{
    // Subtracting 55 maps 'A' (65) to 10. For example, "1F" gives 0x1F.
    auto nibble = [](char c) { return static_cast<unsigned char>(c >= '0' && c <= '9' ? c - '0' : c - 55); };
    // An odd last character is ignored; n / 2 bytes are written.
    for (int i = 0; i + 1 < n; i += 2)
        out[i / 2] = static_cast<unsigned char>((nibble(src[i]) << 4) | (nibble(src[i + 1]) & 0x0F));
    return n / 2;
}

int gsmDecode7bit(const unsigned char* src, char* out, int n)
{
    int chars = 0;
    unsigned shift = 0;
    unsigned left = 0;
    for (int i = 0; i < n; ++i) {
        // The low 7 - shift bits of this octet join the bits carried from the previous one to make
        // the next septet. Its top shift + 1 bits are carried forward.
        out[chars++] = static_cast<char>(((src[i] << shift) | left) & 0x7F);
        left = src[i] >> (7 - shift);
        if (++shift == 7) {
            // After seven octets the carry is itself a full septet, so 7 octets give 8 characters
            // and out needs n + n / 7 + 1 bytes.
            out[chars++] = static_cast<char>(left);  // every seventh octet ends a second septet
            shift = 0;
            left = 0;
        }
    }
    out[chars] = '\0';
    return chars;
}

int gsmDecodeUcs2(const unsigned char* src, char* out, int n)
{
    std::u16string units;
    // A trailing odd byte is ignored, and a zero unit or the 256-unit cap ends the text.
    for (int i = 0; i + 1 < n && static_cast<int>(units.size()) < kMaxUcs2Units; i += 2) {
        const char16_t unit = static_cast<char16_t>((src[i] << 8) | src[i + 1]);
        if (unit == 0)
            break;
        units += unit;
    }
    std::string text;
    try {
        text = UTF16ToUTF8(units);
    } catch (const std::range_error&) {
        Warn(kMsgUndecodable);
        text.clear();
    }
    // Copies the NUL too, so out must hold 3 bytes per unit plus one.
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

std::string pdu_UserData(const char* hex, unsigned short octets, const std::string& alphabet,
                         unsigned short fillBits)
{
    // The extra zero byte guarantees that the 8-bit and unknown branches find a terminator.
    std::vector<unsigned char> bytes(octets + 1u, 0);
    gsmString2Bytes(hex, bytes.data(), 2 * octets);
    if (alphabet == "default")
        return UnpackSeptets(bytes.data(), octets, fillBits);
    if (alphabet == "ucs2") {
        std::vector<char> text(3 * kMaxUcs2Units + 1, 0);
        const int n = gsmDecodeUcs2(bytes.data(), text.data(), octets);
        return std::string(text.data(), static_cast<size_t>(n));
    }
    const std::string data(reinterpret_cast<const char*>(bytes.data()));  // up to the first zero byte
    if (alphabet == "8bit")
        return "(unknown binary data, try ASCII decoding) " + data;
    return "(unrecognized alphpabet, try ASCII decoding) " + data;
}

int gsmDecodePdu(const char* pdu, SM_PARAM* out)
{
    if (pdu == nullptr || out == nullptr)
        return 0;
    PduReader in(pdu);

    unsigned char scaLength = 0;
    if (!in.Octet(scaLength))
        return 0;
    // The length counts the type octet plus the address octets; 0 means no service centre, and sca
    // stays as the caller zero-filled it. For example, 7 gives 12 digits and is accepted, while 9
    // gives 16 and is refused.
    if (scaLength > 0) {
        if (2 * (scaLength - 1) > kMaxAddressDigits)
            return 0;
        if (!Address(in, scaLength - 1u, out->sca, sizeof out->sca))
            return 0;
    }

    unsigned char first = 0;
    if (!in.Octet(first))
        return 0;
    const PDU_TYPE_OF_MESSAGE type = pdu_typeOfMessage(first);
    const bool submit = type.kind == "submit";
    unsigned char skipped = 0;
    if (submit && !in.Octet(skipped))  // TP-MR
        return 0;

    unsigned char digits = 0;
    // The address length counts digits. For example, 11 digits occupy (11 + 1) / 2 = 6 octets.
    if (!in.Octet(digits) || digits == 0 || digits > kMaxAddressDigits)
        return 0;
    if (!Address(in, (digits + 1u) / 2u, out->peer, sizeof out->peer))
        return 0;
    if (!in.Octet(out->pid) || !in.Octet(out->dcs))
        return 0;
    const std::string alphabet = pdu_DataCodingScheme(out->dcs).alphabet;
    if (!submit) {
        const char* stamp = nullptr;
        if (!in.Take(7, stamp))
            return 0;
        // The 7 swapped semi-octet pairs become the 14 digits of the timestamp.
        DigitAddress(stamp, 7, out->timestamp, sizeof out->timestamp);
    } else {
        // An enhanced validity period is not skipped: nothing outside stores one.
        const size_t vp = type.validityFormat == "relative" ? 1 : type.validityFormat == "absolute" ? 7 : 0;
        const char* ignored = nullptr;
        if (!in.Take(vp, ignored))
            return 0;
    }

    unsigned char udl = 0;
    if (!in.Octet(udl))
        return 0;
    // TP-UDL includes the header when there is one, so octets covers both here.
    int octets = pdu_UserDataLength(udl, alphabet).octets;
    const char* userData = nullptr;
    if (!in.Take(static_cast<size_t>(octets), userData))
        return 0;  // the text stops short of what TP-UDL claims

    const char* text = userData;
    unsigned fillBits = 0;
    bool wap = false;
    if (type.udhi) {
        unsigned char udhl = 0;
        if (octets < 1)
            return 0;
        // The header length is the first octet of the user data. It must fit in what TP-UDL
        // claims, together with itself.
        gsmString2Bytes(userData, &udhl, 2);
        if (udhl > kMaxUdhl || 1 + udhl > octets)
            return 0;
        fillBits = pdu_UserDataHeaderLength(udhl, alphabet).fillBits;
        const PDU_USER_DATA_HEADER header = pdu_UserDataHeader(userData + 2, udhl);
        if (!header.valid)
            return 0;
        wap = header.port;
        // After this, octets counts only the text. For the default alphabet, fillBits skips the
        // padding after the header.
        octets -= 1 + udhl;
        text = userData + 2 * (1 + udhl);
    }
    if (octets > kMaxUserDataOctets)
        return 0;
    // The port is refused only after the size check, so an oversized PDU is dropped without a
    // warning.
    if (wap) {
        Warn(kMsgWapMessage);
        return 0;
    }

    const std::string decoded = pdu_UserData(text, static_cast<unsigned short>(octets), alphabet,
                                             static_cast<unsigned short>(fillBits));
    // An empty result covers no text, a zero first septet, and a failed UCS2 conversion. On any
    // refusal, out->text is left untouched, though sca and peer may already be written.
    if (decoded.empty() || decoded.size() > static_cast<size_t>(kMaxText))
        return 0;
    std::memcpy(out->text, decoded.data(), decoded.size());
    out->text[decoded.size()] = '\0';
    return static_cast<int>(decoded.size());
}

}  // namespace alertdial
