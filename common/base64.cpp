// Base64 encoding and decoding, one pass each with the output reserved in advance; the only
// tables are the two alphabets. Decoding is written once over an output sink, so the text and
// byte-vector results share it.
#include "common/base64.h"

#include <stdexcept>

namespace {

// Index 0 is the standard alphabet and index 1 the URL one. base64_encode picks between them with
// url ? 1 : 0, and kPadding uses the same index.
const char* const kAlphabets[2] = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
};
const char kPadding[2] = {'=', '.'};

[[noreturn]] void Invalid()
{
    throw std::runtime_error("Input is not valid base64-encoded data.");
}

// Maps a character of either alphabet to its 6-bit value, so decoding needs no table and accepts
// mixed text. Anything else throws, including padding and line feeds.
unsigned pos_of_char(char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned>(c - 'a') + 26;
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0') + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    Invalid();
}

bool IsPadding(char c)
{
    return c == '=' || c == '.';
}

// Calls put(byte) for every decoded byte of text (line feeds already removed when asked).
template <class Put>
void DecodeInto(std::string_view s, Put put)
{
    const size_t n = s.size();
    // Each group of four characters yields up to three bytes. A final group of two or three
    // characters without padding is accepted: "TWE" decodes to "Ma" (19 and 22 give 0x4D, then 22
    // and 4 give 0x61).
    for (size_t i = 0; i < n; i += 4) {
        if (i + 1 >= n)
            Invalid();  // a final group of one character
        const unsigned c0 = pos_of_char(s[i]);
        const unsigned c1 = pos_of_char(s[i + 1]);
        put(static_cast<unsigned char>((c0 << 2) | (c1 >> 4)));
        if (i + 2 >= n || IsPadding(s[i + 2]))
            continue;
        const unsigned c2 = pos_of_char(s[i + 2]);
        put(static_cast<unsigned char>(((c1 & 0x0F) << 4) | (c2 >> 2)));
        if (i + 3 >= n || IsPadding(s[i + 3]))
            continue;
        put(static_cast<unsigned char>(((c2 & 0x03) << 6) | pos_of_char(s[i + 3])));
    }
}

std::string WithoutLinefeeds(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\n')
            out.push_back(c);
    return out;
}

template <class Out>
Out Decode(std::string_view text, bool removeLinebreaks)
{
    Out out;
    if (text.empty())
        return out;
    if (removeLinebreaks) {
        // Line feeds are stripped into a copy, and the copy is decoded with removeLinebreaks
        // false, so the recursion stops after one level.
        const std::string copy = WithoutLinefeeds(text);
        return Decode<Out>(copy, false);
    }
    // The reserve counts only full groups of four. A shorter final group simply grows the output
    // through push_back.
    out.reserve(3 * (text.size() / 4));
    DecodeInto(text, [&out](unsigned char b) { out.push_back(static_cast<typename Out::value_type>(b)); });
    return out;
}

}  // namespace

size_t base64_encoded_length(size_t n)
{
    return 4 * ((n + 2) / 3);
}

size_t base64_encode(const unsigned char* b, size_t n, char* out, size_t outSize, bool url)
{
    const size_t need = base64_encoded_length(n);
    // Nothing is written unless the whole encoding fits.
    if (out == nullptr || outSize < need)
        return 0;
    const char* a = kAlphabets[url ? 1 : 0];
    const char pad = kPadding[url ? 1 : 0];
    size_t o = 0;
    // "Ma" takes the two-byte branch. 0x4D >> 2 = 19 gives 'T', (0x4D << 4 & 0x3F) | 0x61 >> 4 =
    // 22 gives 'W', and (0x61 << 2) & 0x3C = 4 gives 'E'. One padding character follows, giving
    // "TWE=".
    for (size_t i = 0; i < n; i += 3) {
        out[o++] = a[b[i] >> 2];
        if (i + 1 < n) {
            out[o++] = a[((b[i] << 4) & 0x3F) | (b[i + 1] >> 4)];
            if (i + 2 < n) {
                out[o++] = a[((b[i + 1] << 2) & 0x3F) | (b[i + 2] >> 6)];
                out[o++] = a[b[i + 2] & 0x3F];
            } else {
                out[o++] = a[(b[i + 1] << 2) & 0x3C];
                out[o++] = pad;
            }
        } else {
            out[o++] = a[(b[i] << 4) & 0x30];
            out[o++] = pad;
            out[o++] = pad;
        }
    }
    return o;
}

std::string base64_encode(const unsigned char* bytes, size_t length, bool url)
{
    // The string is sized to the exact encoded length, so the buffer form always writes it in full
    // and its count can be ignored.
    std::string out(base64_encoded_length(length), '\0');
    base64_encode(bytes, length, out.data(), out.size(), url);
    return out;
}

std::string base64_encode(std::string_view text, bool url)
{
    return base64_encode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), url);
}

std::string insert_linebreaks(std::string text, size_t distance)
{
    if (text.empty() || distance == 0)
        return text;
    // Each inserted line feed shifts the rest of the text by one, so the next position lies
    // distance + 1 further on. A text of 130 characters with distance 64 gets feeds at 64 and 129;
    // a text of exactly 64 characters gets none.
    for (size_t pos = distance; pos < text.size(); pos += distance + 1)
        text.insert(pos, 1, '\n');
    return text;
}

std::string base64_encode_pem(std::string_view text)
{
    return insert_linebreaks(base64_encode(text, false), 64);
}

std::string base64_encode_mime(std::string_view text)
{
    return insert_linebreaks(base64_encode(text, false), 76);
}

std::string base64_decode(std::string_view text, bool removeLinebreaks)
{
    return Decode<std::string>(text, removeLinebreaks);
}

std::vector<unsigned char> base64_decode_uc(std::string_view text, bool removeLinebreaks)
{
    return Decode<std::vector<unsigned char>>(text, removeLinebreaks);
}
