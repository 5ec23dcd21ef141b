// Text helpers on UTF-8 byte strings: printf-style formatting, splitting, replacing,
// ASCII-only case folding and comparison, trimming. UTF-8/UTF-16/wide conversions are in
// text_encoding.h. Case-insensitive always means toupper/tolower of each byte (as unsigned
// char), so only ASCII letters fold and bytes of multi-byte characters compare as themselves.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#define KEL_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// printf into a string of any length. The format is a C string with the format attribute, so
// the compiler checks it and refuses a text that is not a literal where no argument follows:
// outside text always goes in as an argument ("%s"), never as the format.
std::string string_format(const char* fmt, ...) KEL_PRINTF_FORMAT(1, 2);
std::string string_vformat(const char* fmt, va_list args) KEL_PRINTF_FORMAT(1, 0);

// Every "%" written "%%", for the rare text that must be handed on as a format.
std::string escapePercentSymbol(const std::string& text);

// The two upper-case hex digits of b into out[0] (high) and out[1] (low); no NUL.
void ByteToTwoHexChar(unsigned char b, char* out);

// Appends the pieces between separators; inner and leading empty pieces are kept, a trailing
// separator gives no empty last piece, an empty text gives nothing. Returns out.size().
int SplitString(const std::string& text, const std::string& separator,
                std::vector<std::string>& out);
// Splits at single blanks and appends only the non-empty pieces. Returns out.size().
int SplitWithSpace(const std::string& text, std::vector<std::string>& out);

// Replaces every occurrence, left to right, never searching inside a replacement.
void replace(std::string& text, const std::string& from, const std::string& to);
// The same, finding occurrences without regard to ASCII case; the rest keeps its case.
void ireplace(std::string& text, const std::string& from, const std::string& to);
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

struct iequal {
    bool operator()(char a, char b) const;
};
bool iequals(const std::string& a, const std::string& b);
// part occurs in text ignoring ASCII case; an empty part is found in any non-empty text.
bool ifindString(const std::string& text, const std::string& part);
bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);

std::string str_toupper(std::string text);
std::string str_tolower(std::string text);
// Without leading and trailing blank, tab, newline, vertical tab, form feed, carriage return.
std::string trim(const std::string& text);
