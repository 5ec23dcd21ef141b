// UTF-8 / UTF-16 / UTF-32 conversions. The decoder is strict: overlong forms, encoded
// surrogates, code points above U+10FFFF and cut-off sequences are refused.
#include "common/text_encoding.h"

#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void Bad(const char* what)
{
    // UTF8ToUTF16Replacing catches exactly this type to substitute U+FFFD.
    throw std::range_error(what);
}

// Decodes the code point starting at in[i] and advances i.
char32_t DecodeUtf8(const std::string& in, size_t& i)
{
    // The cast to unsigned char keeps bytes at 0x80 and above positive for the comparisons below.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3; cp = b0 & 0x07; min = 0x10000;
    } else {
        // Continuation bytes 0x80-0xBF and leads 0xF8 and above end up here.
        Bad("invalid UTF-8 lead byte");
    }
    // This counts the bytes left after the lead. For example, size 3, i 1 and extra 2 leave only
    // one byte, so the sequence is refused.
    if (in.size() - i <= static_cast<size_t>(extra))
        Bad("cut-off UTF-8 sequence");
    for (int k = 1; k <= extra; ++k) {
        unsigned char b = byte(i + static_cast<size_t>(k));
        if ((b & 0xC0) != 0x80)
            Bad("invalid UTF-8 continuation byte");
        // Each continuation byte adds 6 payload bits.
        cp = (cp << 6) | (b & 0x3F);
    }
    // min refuses overlong forms. For example, C0 80 decodes to 0, which is below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        Bad("invalid UTF-8 code point");
    // i moves only on success; the replacing loop depends on it staying put after a throw.
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

void EncodeUtf8(char32_t cp, std::string& out)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        Bad("invalid code point");
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One code point as one UTF-16 unit or a surrogate pair.
void AppendUtf16(char32_t cp, std::u16string& out)
{
    if (cp >= 0x10000) {
        // Example: U+1F600 minus 0x10000 is 0xF600. 0xF600 >> 10 is 0x3D, giving D83D, and 0xF600
        // & 0x3FF is 0x200, giving DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

}  // namespace

std::string UTF16ToUTF8(const std::u16string& in)
{
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t u = in[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs a low surrogate (DC00-DFFF) right after it. At the end of the
            // text it is refused.
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF)
                Bad("unpaired UTF-16 surrogate");
            // This reverses AppendUtf16: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            Bad("unpaired UTF-16 surrogate");
        }
        EncodeUtf8(u, out);
    }
    return out;
}

std::u16string UTF8ToUTF16(const std::string& in)
{
    std::u16string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();)
        AppendUtf16(DecodeUtf8(in, i), out);
    return out;
}

std::u16string UTF8ToUTF16Replacing(const std::string& in)
{
    std::u16string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        // U+FFFD stays in place when decoding throws.
        char32_t cp = 0xFFFD;
        try {
            cp = DecodeUtf8(in, i);
        } catch (const std::range_error&) {
            ++i;  // DecodeUtf8 leaves i where it was on a bad sequence
        }
        AppendUtf16(cp, out);
    }
    return out;
}

bool WCharStringToUTF8String(const std::wstring& in, std::string& out)
{
    static_assert(sizeof(wchar_t) == 4, "wide strings hold one code point per wchar_t");
    std::string result;
    result.reserve(in.size());
    for (wchar_t w : in)
        EncodeUtf8(static_cast<char32_t>(w), result);
    // result is swapped in only after every unit converted, so a throw leaves out as it was.
    out.swap(result);
    return true;
}

bool UTF8StringToWCharString(const std::string& in, std::wstring& out)
{
    std::wstring result;
    result.reserve(in.size());
    for (size_t i = 0; i < in.size();)
        result += static_cast<wchar_t>(DecodeUtf8(in, i));
    out.swap(result);
    return true;
}

// Only bytes are counted here, so a cut may fall inside a multibyte UTF-8 sequence.
int GetCutPos8(const char* text, int n)
{
    if (text == nullptr || *text == '\0')
        return 0;
    if (n <= 0)
        return 1;
    size_t len = std::strlen(text);
    return len < static_cast<size_t>(n) ? static_cast<int>(len) : n;
}

int GetCutPos16(const char16_t* text, int n)
{
    if (text == nullptr)
        return 0;
    int taken = 0;
    // Stops at n units or at the terminator, whichever comes first.
    while (taken < n && text[taken] != 0) {
        char16_t u = text[taken];
        if (u >= 0xD800 && u <= 0xDFFF) {
            // A lone surrogate before the end would make the pair run past the terminator.
            if (n - taken < 2 || text[taken + 1] == 0)
                break;
            // A unit in the surrogate range takes the next unit with it, so the two are counted
            // together.
            taken += 2;
        } else {
            ++taken;
        }
    }
    return taken;
}
