// The hexadecimal, semi-octet, 7-bit, 8-bit and UTF-16 helpers of the PDU codec (sms_pdu.h):
// what builds an outgoing PDU and the small conversions around it. Decoding a whole PDU is
// sms_pdu_decode.cpp. Each function works on the caller's buffers, which hold what its
// comment in sms_pdu.h says.
#include <cctype>
#include <cstring>

#include "common/string_util.h"
#include "sms_pdu.h"

namespace alertdial {

namespace {

// The value of a hexadecimal character of either case; -1 for any other.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

int gsmBytes2String(const unsigned char* src, char* out, int n)
{
    for (int i = 0; i < n; ++i)
        ::ByteToTwoHexChar(src[i], out + 2 * i);
    out[2 * n] = '\0';
    return 2 * n;
}

int gsmEncode7bit(const char* src, unsigned char* out, int n)
{
    int octets = 0;
    unsigned char left = 0;
    for (int i = 0; i < n; ++i) {
        const int k = i & 7;  // the place of this character in a group of eight
        const auto c = static_cast<unsigned char>(src[i]);
        if (k == 0) {
            left = c;  // its bits go out with the next character
        } else {
            out[octets++] = static_cast<unsigned char>((c << (8 - k)) | left);
            left = static_cast<unsigned char>(c >> k);
        }
    }
    return octets;
}

int gsmEncode8bit(const char* src, unsigned char* out, int n)
{
    std::memcpy(out, src, static_cast<size_t>(n));
    return n;
}

int gsmDecode8bit(const unsigned char* src, char* out, int n)
{
    std::memcpy(out, src, static_cast<size_t>(n));
    out[n] = '\0';
    return n;
}

int GSMDecode8bit(char* src, int n, char* out)
{
    return gsmDecode8bit(reinterpret_cast<const unsigned char*>(src), out, n);
}

int gsmInvertNumbers(const char* src, char* out, int n)
{
    int i = 0;
    for (; i + 1 < n; i += 2) {
        out[i] = src[i + 1];
        out[i + 1] = src[i];
    }
    if (i < n) {  // an odd count: the missing character is F
        out[i] = 'F';
        out[i + 1] = src[i];
        i += 2;
    }
    out[i] = '\0';
    return i;
}

int gsmSerializeNumbers(const char* src, char* out, int n)
{
    int i = 0;
    for (; i + 1 < n; i += 2) {
        out[i] = src[i + 1];
        out[i + 1] = src[i];
    }
    if (i > 0 && out[i - 1] == 'F')
        --i;
    out[i] = '\0';
    return i;
}

int strTwoPairSwap(const char* src, char* out)
{
    gsmInvertNumbers(src, out, static_cast<int>(std::strlen(src)));
    return 1;
}

int SwapBufBinrBufToHexStr(unsigned char* src, int n, char* out)
{
    // src holds little-endian units: the high byte of each is the second.
    int k = 0;
    for (int i = 0; i + 1 < n; i += 2) {
        ByteToTwoHexChar(src[i + 1], out[k], out[k + 1]);
        ByteToTwoHexChar(src[i], out[k + 2], out[k + 3]);
        k += 4;
    }
    out[k] = '\0';
    return 1;
}

int SwapBufHexStrToBinrBuf(unsigned char* out, int n, char* src)
{
    for (int i = 0; i + 1 < n; i += 2) {
        const char* group = src + 2 * i;
        out[i + 1] = TwoHexCharToBYTE(group[0], group[1]);
        out[i] = TwoHexCharToBYTE(group[2], group[3]);
    }
    return 1;
}

int SwapWordBuf(unsigned char* src, int n, char* out)
{
    for (int i = 0; i + 1 < n; i += 2) {
        const unsigned char low = src[i];
        out[i] = static_cast<char>(src[i + 1]);
        out[i + 1] = static_cast<char>(low);
    }
    return 1;
}

int ByteToTwoHexChar(unsigned char byte, char& high, char& low)
{
    char two[2];
    ::ByteToTwoHexChar(byte, two);
    high = two[0];
    low = two[1];
    return 1;
}

unsigned char TwoHexCharToBYTE(char high, char low)
{
    const int h = HexValue(high);
    const int l = HexValue(low);
    return static_cast<unsigned char>(((h < 0 ? 0 : h) << 4) | (l < 0 ? 0 : l));
}

int Str2HexStr(unsigned char* out, const char* src)
{
    int n = 0;
    while (HexValue(src[2 * n]) >= 0 && HexValue(src[2 * n + 1]) >= 0) {
        out[n] = TwoHexCharToBYTE(src[2 * n], src[2 * n + 1]);
        ++n;
    }
    out[n] = 0;
    return n;
}

int IntToStrOfLen(int value, unsigned char width, char* out)
{
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    out[width] = '\0';
    return 1;
}

int StrToIntOfLen(int& value, unsigned char width, const char* src)
{
    if (std::strlen(src) < width)
        return 0;
    value = 0;
    for (int i = 0; i < width && std::isdigit(static_cast<unsigned char>(src[i])); ++i)
        value = value * 10 + (src[i] - '0');
    return 1;
}

int GetLetterCount(const char* text)
{
    return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

int gsmDecode7bitBin(const unsigned char* src, int n, char* out)
{
    return gsmDecode7bit(src, out, n);
}

int GSMDecode7bitStr(const char* src, int n, char* out)
{
    unsigned char bytes[512] = {};
    int octets = 0;
    for (int i = 0; i + 1 < n && octets < static_cast<int>(sizeof bytes); i += 2)
        bytes[octets++] = TwoHexCharToBYTE(src[i], src[i + 1]);
    return gsmDecode7bit(bytes, out, octets);
}

}  // namespace alertdial
