// The link test tool's texts (probe_text.h): commands read with JsonCpp's default reader
// settings, hex conversion both ways.
#include "probe_text.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "common/string_util.h"

namespace linkprobe {

namespace {

// The tool's send buffer is 1024 bytes: a hex text of 2045 characters fills 1022 of them
// and its closing zero one more; a plain text sends at most 1023.
constexpr size_t kHexTextLimit = 2046;
// A plain "send" text is cut to its first 1023 bytes.
constexpr size_t kPlainLimit = 1023;

// Any character that is not a hex digit counts as 0, so the pair "G1" gives the byte 0x01.
unsigned HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    return 0;
}

}  // namespace

void Str2HexStr(unsigned char* out, const std::string& text, int& count)
{
    count = 0;
    // Only whole pairs are read: "0aF" gives count 1, the byte 0x0A, and the odd 'F' is dropped.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out[count++] = static_cast<unsigned char>(HexDigit(text[i]) << 4 | HexDigit(text[i + 1]));
    // The closing zero goes at out[count], so out needs text.size() / 2 + 1 bytes.
    out[count] = 0;
}

std::string FormatReceived(const unsigned char* data, unsigned n, bool textMode)
{
    // Text mode takes effect only when every byte qualifies; a single zero byte in the block turns
    // the whole line into hex.
    bool asText = textMode && std::all_of(data, data + n, [](unsigned char c) {
        return std::isprint(c) != 0 || c == '\r' || c == '\n';
    });
    if (asText)
        return std::string(reinterpret_cast<const char*>(data), n);
    std::string line;
    line.reserve(n * 3);
    for (unsigned i = 0; i < n; ++i) {
        char pair[2];
        ByteToTwoHexChar(data[i], pair);
        if (i != 0)
            line += ' ';
        line.append(pair, 2);
    }
    return line;
}

ProbeCommand ParseProbeCommand(const std::string& line)
{
    ProbeCommand command;
    Json::Value parsed;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // An empty line, or JSON that does not parse, leaves kind as kNone; the parser's error text is
    // not kept.
    if (line.empty() || !reader->parse(line.data(), line.data() + line.size(), &parsed, nullptr))
        return command;
    const Json::Value& root = parsed;
    if (!root.isObject() || !root["verb"].isString())
        return command;
    const std::string verb = root["verb"].asString();
    const Json::Value& hex = root["hex"];
    if (verb == "send") {
        if (!root["data"].isString())
            return command;
        std::string data = root["data"].asString();
        command.kind = ProbeCommand::kSend;
        // Only a boolean true selects hex, so "hex":"true" sends the text as it is.
        if (hex.isBool() && hex.asBool()) {
            data.erase(std::remove_if(data.begin(), data.end(),
                                      [](unsigned char c) { return std::isblank(c) != 0; }),
                       data.end());
            // At most 2045 characters give 1022 bytes plus the zero, which fits bytes[1024]. A
            // longer text leaves kind as kSend with empty data.
            if (data.size() < kHexTextLimit) {
                unsigned char bytes[kHexTextLimit / 2 + 1];
                int count = 0;
                Str2HexStr(bytes, data, count);
                command.data.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
            }
        } else {
            command.data = data.substr(0, kPlainLimit);
        }
    } else if (verb == "rcv_enc") {
        command.kind = ProbeCommand::kReceiveMode;
        // When "hex" is missing or not a boolean, text mode is on.
        command.textMode = hex.isBool() ? !hex.asBool() : true;
    }
    return command;
}

}  // namespace linkprobe
