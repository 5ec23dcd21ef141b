// Reading settings values: integers in decimal or "0x" hexadecimal, and boolean words.
#include "common/cfg_value.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

bool ParseCfgInt(const char* text, int64_t& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    const char* p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    int base = 10;
    // The "0x" prefix is checked after the sign, so "-0x1F" is read in base 16 and gives -31.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // strtoll would also take blanks and a sign here; only digits may follow.
    if (!std::isxdigit(static_cast<unsigned char>(*p)) ||
        (base == 10 && !std::isdigit(static_cast<unsigned char>(*p))))
        return false;
    char* end = nullptr;
    errno = 0;
    // end must reach the terminator, so trailing blanks or letters fail. ERANGE rejects a
    // magnitude beyond unsigned long long.
    unsigned long long magnitude = std::strtoull(p, &end, base);
    if (*end != '\0' || errno == ERANGE)
        return false;
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

int ParseCfgBool(const char* text)
{
    if (text == nullptr)
        return -1;
    // Only the first character is looked at, or the first two for "o", so "yes" gives 1 and "nope"
    // gives 0. An empty text reaches the default case and gives -1.
    switch (text[0]) {
    case 't': case 'T': case 'y': case 'Y': case '1':
        return 1;
    case 'f': case 'F': case 'n': case 'N': case '0':
        return 0;
    case 'o': case 'O':
        if (text[1] == 'n' || text[1] == 'N')
            return 1;
        if (text[1] == 'f' || text[1] == 'F')
            return 0;
        return -1;
    default:
        return -1;
    }
}
