// The SMS request language, as pure text functions: the full-width signs a phone may type
// are read as ASCII, a text is a value query ("<name>=?", or "?" for the system status), a
// command ("<name>=<digits and .>") or anything else, which is looked up as a composite
// request; and a relayed text is cleaned of what a modem acts on. Carrying requests out is
// the SMS command service's (sms_command.cpp).
#pragma once

#include <string>

namespace alertdial {

// "＝", "？", "（", "）" and "：" as "=", "?", "(", ")" and ":".
std::string NormaliseSmsText(const std::string& text);

struct SmsRequest {
    enum Kind { kQuery, kCommand, kComposite };
    Kind kind = kComposite;
    std::string name;   // trimmed, before the first "="
    std::string value;  // trimmed, after it (a command's value; may be empty)
};

// Parses a normalised text. Up to two characters: "?" asks for systemStatus, anything else is
// composite. Longer: an "=" neither first nor last is needed; "?" after it is a query, digits
// and "." (or nothing but blanks) a command; anything else, a minus sign included, composite.
SmsRequest ParseSmsRequest(const std::string& text, const std::string& systemStatus);

// A relayed text without Ctrl-Z, ESC and CR: in text mode the modem would end the message at
// the first two and could take what follows as commands.
std::string RelayBody(const std::string& content);

}  // namespace alertdial
