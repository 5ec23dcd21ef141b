// Hardware-address texts and the signal-proof sleep of the pair plug-in (pair_text.h).
#include "pair_text.h"

#include <cerrno>
#include <ctime>
#include <regex>

namespace twinsync {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // A character that is not a hex digit gives 0. ParseMacHex12 depends on this and checks
    // nothing else.
    return 0;
}

}  // namespace

void HexToHexStr(const uint8_t* bytes, char* out, unsigned n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (unsigned i = 0; i < n; ++i) {
        // The high nibble comes first, so 0x3A gives "3A".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[2 * n] = '\0';
}

std::string GetMac(const unsigned char* bytes, unsigned char n)
{
    // The buffer has room for the NUL that HexToHexStr writes, and the resize then drops it. Six
    // bytes give a 13-byte buffer and a 12-character text.
    std::string out(2u * n + 1, '\0');
    HexToHexStr(bytes, out.data(), n);
    out.resize(2u * n);
    return out;
}

bool ParseMacStr(const std::string& text, uint8_t* out, uint8_t* count, uint8_t capacity)
{
    static const std::regex kMac(
        "^[ ]*([0-9a-fA-F]{2})[ :\\-_\\.]{1}([0-9a-fA-F]{2})[ :\\-_\\.]{1}([0-9a-fA-F]{2})[ :\\-_\\.]{1}"
        "([0-9a-fA-F]{2})[ :\\-_\\.]{1}([0-9a-fA-F]{2})[ :\\-_\\.]{1}([0-9a-fA-F]{2})[ ]*$");
    *count = 0;
    std::smatch m;
    if (!std::regex_match(text, m, kMac))
        return false;
    // Groups 1 to 6 hold the pairs. A capacity below 6 stops the loop early, and the result is
    // then false.
    for (size_t i = 1; i < m.size() && *count < capacity; ++i) {
        const std::string pair = m[i].str();
        // For example, "a5" gives 10 * 16 + 5 = 165.
        out[(*count)++] = static_cast<uint8_t>(HexValue(pair[0]) * 16 + HexValue(pair[1]));
    }
    return *count == 6;
}

bool ParseMacHex12(const std::string& text, uint8_t* out)
{
    // Only the length is checked, so "0G1122334455" reads its first byte as 0x00.
    if (text.size() != 12)
        return false;
    for (size_t i = 0; i < 6; ++i)
        out[i] = static_cast<uint8_t>(HexValue(text[2 * i]) * 16 + HexValue(text[2 * i + 1]));
    return true;
}

void Sleep(int ms)
{
    if (ms <= 0)
        return;
    // For example, 1500 ms gives 1 s and 500000000 ns.
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time still left into left, so each retry after EINTR sleeps only that
    // rest. Any other error ends the loop.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace twinsync
