// Base64 text helpers (RFC 4648): encoding with the standard alphabet ("+/", padding "=") or
// the URL alphabet ("-_", padding "."), a buffer form, the PEM (64) and MIME (76) line-broken
// forms, and decoding that accepts both alphabets and both padding characters at once.
// The pool library's settings cipher keeps its own OpenSSL-based Base64; the MD5 password
// text (md5_encode) is in digest.h. Every function is reentrant.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// 4 * ceil(n / 3): the encoded length of n bytes, padding included.
size_t base64_encoded_length(size_t n);

std::string base64_encode(const unsigned char* bytes, size_t length, bool url = false);
// Writes the encoding into out (no terminator): the number of characters written, or 0 and
// nothing written when outSize is smaller than the encoded length.
size_t base64_encode(const unsigned char* bytes, size_t length, char* out, size_t outSize,
                     bool url = false);
std::string base64_encode(std::string_view text, bool url = false);
// Standard alphabet, a line feed after every 64 (PEM) or 76 (MIME) characters, never after
// the last one.
std::string base64_encode_pem(std::string_view text);
std::string base64_encode_mime(std::string_view text);

// Decodes text. removeLinebreaks drops every line feed first; it does not choose an alphabet.
// Throws std::runtime_error("Input is not valid base64-encoded data.") for a character outside
// both alphabets (a line feed included when removeLinebreaks is false), for a padding
// character in the first or second place of a group and for a final group of one character.
// A padding character in the third place ends its group: the fourth is not read.
std::string base64_decode(std::string_view text, bool removeLinebreaks = false);
std::vector<unsigned char> base64_decode_uc(std::string_view text, bool removeLinebreaks = false);

// The line breaking of the PEM and MIME forms: a line feed at position distance and then after
// every further distance characters, while the position lies inside the text.
std::string insert_linebreaks(std::string text, size_t distance);
