// The SMS PDU codec of the GSM modem driver: SMS-DELIVER and SMS-SUBMIT as the modem prints
// them in PDU mode (hexadecimal text), decoded into SM_PARAM by gsmDecodePdu with the field
// decoders pdu_*; the hexadecimal, semi-octet, 7-bit and UCS2 helpers that build an outgoing
// PDU; and the rotating dump files of replies that could not be handled.
// Decoding is sms_pdu_decode.cpp, the helpers sms_pdu_encode.cpp, the dumps sms_dump.cpp.
// Plain functions over caller buffers; only the dump counter is shared (atomic).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace alertdial {

// A decoded message. The caller zero-fills it before decoding; texts end with a NUL.
struct SM_PARAM {
    char sca[16];        // service-centre number
    char peer[16];       // originating address (deliver) or destination address (submit)
    unsigned char pid;   // TP-PID, copied
    unsigned char dcs;   // TP-DCS, copied
    char timestamp[16];  // TP-SCTS as 14 digits in reading order (yyMMddhhmmsszz); "" for a submit
    char text[321];      // the decoded user data, at most 320 bytes
};

// ---- field decoders (each also describes its field; nothing reads the descriptions) ----

struct PDU_TYPE_OF_ADDRESS {
    unsigned char typeOfNumber = 0;   // the octet AND 0x70
    unsigned char numberingPlan = 0;  // the octet AND 0x0F
    std::string description;
};
PDU_TYPE_OF_ADDRESS pdu_typeOfAddress(unsigned char octet);

struct PDU_PROTOCOL_IDENTIFIER {
    std::string description;
};
PDU_PROTOCOL_IDENTIFIER pdu_ProtocolIdentifier(unsigned char octet);

struct PDU_TYPE_OF_MESSAGE {
    std::string kind;            // "deliver" (bit 0 clear) or "submit" (bit 0 set)
    bool udhi = false;           // bit 6: the user data starts with a header
    std::string validityFormat;  // of a submit, bits 3-4: "enhanced", "relative", "absolute" or ""
    std::string description;
};
PDU_TYPE_OF_MESSAGE pdu_typeOfMessage(unsigned char octet);

struct PDU_DATA_CODING_SCHEME {
    std::string alphabet;  // "default", "8bit" or "ucs2"
    std::string description;
};
PDU_DATA_CODING_SCHEME pdu_DataCodingScheme(unsigned char octet);

struct PDU_USER_DATA_LENGTH {
    unsigned char udl = 0;
    unsigned short octets = 0;  // ceil(udl * 7 / 8) for "default", else udl
    std::string description;
};
PDU_USER_DATA_LENGTH pdu_UserDataLength(unsigned char udl, const std::string& alphabet);

struct PDU_USER_DATA_HEADER_LENGTH {
    unsigned char udhl = 0;
    unsigned char fillBits = 0;  // "default": the bits that align the text to a septet
    std::string description;
};
PDU_USER_DATA_HEADER_LENGTH pdu_UserDataHeaderLength(unsigned char udhl, const std::string& alphabet);

struct PDU_INFORMATION_ELEMENT {
    unsigned char id = 0;
    std::vector<unsigned char> data;
};
struct PDU_USER_DATA_HEADER {
    std::vector<PDU_INFORMATION_ELEMENT> elements;
    bool port = false;   // 16-bit port addressing to a port the gateway does not serve
    bool ems = false;    // an EMS element (identifier 10)
    bool valid = true;   // every element lies within the header
    std::string description;
};
// hex: the header (without TP-UDHL) as hexadecimal text of at least 2 * udhl characters.
PDU_USER_DATA_HEADER pdu_UserDataHeader(const char* hex, unsigned char udhl);

// ---- decoding ---------------------------------------------------------------------------

// Decodes a PDU as the modem prints it after the header line of a read. The text ends at its
// first character that is not 0-9 or A-F, and every length the PDU states is checked against
// what remains of it. The length in bytes of the decoded text (1 to 320), or 0 when the PDU is
// refused (message 131 or 132 logged for an unconvertible UCS2 text or a WAP port).
int gsmDecodePdu(const char* pdu, SM_PARAM* out);

// The user data of octets octets (hex holds at least 2 * octets characters) in alphabet, the
// default alphabet's text starting after fillBits bits.
std::string pdu_UserData(const char* hex, unsigned short octets, const std::string& alphabet,
                         unsigned short fillBits);
// Big-endian UTF-16 (n octets, at most 256 units, ending at a zero unit) to UTF-8 in out,
// which holds 3 bytes per unit and one more; its length. An unpaired surrogate gives "".
int gsmDecodeUcs2(const unsigned char* src, char* out, int n);
// Pairs of the n characters to n / 2 bytes; only 0-9 and A-F are read right (any other
// character counts as its code minus 55).
int gsmString2Bytes(const char* src, unsigned char* out, int n);
// n packed octets to n + n / 7 septets in out (as character codes, untranslated), NUL after.
int gsmDecode7bit(const unsigned char* src, char* out, int n);

// ---- encoding and conversion (sms_pdu_encode.cpp) -------------------------------------------

int gsmBytes2String(const unsigned char* src, char* out, int n);
int gsmEncode7bit(const char* src, unsigned char* out, int n);
int gsmEncode8bit(const char* src, unsigned char* out, int n);
int gsmDecode8bit(const unsigned char* src, char* out, int n);
int GSMDecode8bit(char* src, int n, char* out);
int gsmInvertNumbers(const char* src, char* out, int n);
int gsmSerializeNumbers(const char* src, char* out, int n);
int strTwoPairSwap(const char* src, char* out);
int SwapBufBinrBufToHexStr(unsigned char* src, int n, char* out);
int SwapBufHexStrToBinrBuf(unsigned char* out, int n, char* src);
int SwapWordBuf(unsigned char* src, int n, char* out);
int ByteToTwoHexChar(unsigned char byte, char& high, char& low);
unsigned char TwoHexCharToBYTE(char high, char low);
int Str2HexStr(unsigned char* out, const char* src);
int IntToStrOfLen(int value, unsigned char width, char* out);
int StrToIntOfLen(int& value, unsigned char width, const char* src);
int GetLetterCount(const char* text);
int gsmDecode7bitBin(const unsigned char* src, int n, char* out);
int GSMDecode7bitStr(const char* src, int n, char* out);

// ---- dumps (sms_dump.cpp) ---------------------------------------------------------------------

// The next of the ten names "sms_rec_0.txt" .. "sms_rec_9.txt" (one counter for the process,
// rotating); with data and n > 0 the n bytes are written to it in the working folder,
// replacing what it held.
std::string SaveRawData(unsigned char* data, int n);
// Reads the whole file into buf when it is there, not empty and fits capacity bytes; the
// number of bytes read, else 0.
int LoadRawData(const char* path, unsigned char* buf, size_t capacity);

}  // namespace alertdial
