// The SMS request language (sms_request.h).
#include "sms_request.h"

#include <algorithm>
#include <cctype>

#include "common/string_util.h"

namespace alertdial {

namespace {

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t Characters(const std::string& text)
{
    // A UTF-8 continuation byte has the form 10xxxxxx, so "你好" (six bytes) counts as two
    // characters.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool CommandValue(const std::string& value)
{
    // An empty value passes all_of, so a value of only blanks, trimmed to nothing, still makes a
    // command; "1.2.3" passes too.
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.'; });
}

}  // namespace

std::string NormaliseSmsText(const std::string& text)
{
    std::string out = text;
    replace(out, "＝", "=");
    replace(out, "？", "?");
    replace(out, "（", "(");
    replace(out, "）", ")");
    replace(out, "：", ":");
    return out;
}

SmsRequest ParseSmsRequest(const std::string& text, const std::string& systemStatus)
{
    SmsRequest request;
    // The count is in characters, not bytes, so a two-character Chinese text stays composite
    // rather than reaching the "=" test.
    if (Characters(text) <= 2) {
        if (text == "?") {
            request.kind = SmsRequest::kQuery;
            request.name = systemStatus;
        }
        return request;
    }
    const size_t equals = text.find('=');
    // Only the first "=" splits, so "a=b=c" gives value "b=c", which fails CommandValue and stays
    // composite.
    if (equals == std::string::npos || equals == 0 || equals == text.size() - 1)
        return request;
    request.name = trim(text.substr(0, equals));
    request.value = trim(text.substr(equals + 1));
    if (request.value == "?")
        request.kind = SmsRequest::kQuery;
    else if (CommandValue(request.value))
        request.kind = SmsRequest::kCommand;
    return request;
}

std::string RelayBody(const std::string& content)
{
    std::string out;
    // LF is kept, so a relayed text keeps its line breaks.
    std::copy_if(content.begin(), content.end(), std::back_inserter(out),
                 [](char c) { return c != '\x1A' && c != '\x1B' && c != '\r'; });
    return out;
}

}  // namespace alertdial
