// Reading the modem's replies as text (modem_reply.h).
#include "modem_reply.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace alertdial {

namespace {

constexpr size_t kCsqMinLength = 26;  // more than 25 bytes
constexpr size_t kCsqAt = 9;          // "AT+CSQ\r" and "\r\n" come first
constexpr size_t kCsqValueAt = 14;
constexpr size_t kMaxPlaceText = 16;
constexpr long kMinPduLength = 19;    // more than 18
constexpr size_t kMaxQuestionMarks = 8;
constexpr size_t kNationalDigits = 11;

// Whether a complete line of the reply is "OK" (when okToo) or holds "ERROR".
bool FinalLine(const std::string& reply, bool okToo)
{
    size_t start = 0;
    // Only lines ended by \r\n are tested, so a final answer still arriving counts once its break
    // is read: AT\r\r\nOK gives false until \r\n follows.
    for (size_t end = reply.find("\r\n"); end != std::string::npos; start = end + 2, end = reply.find("\r\n", start)) {
        const std::string line = reply.substr(start, end - start);
        // "OK" must be the whole line, while "ERROR" may sit anywhere in it, as in "+CMS ERROR:
        // n".
        if ((okToo && line == "OK") || line.find("ERROR") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

std::string DropUnsolicited(const std::string& reply)
{
    std::string text = reply;
    for (size_t at = text.find("+CMTI:"); at != std::string::npos; at = text.find("+CMTI:", at)) {
        size_t begin = at;
        // The break before the notice goes with it: AT\r\r\n+CMTI: "SM",3\r\n\r\nOK\r\n becomes
        // AT\r\r\nOK\r\n, echo and answer adjoining as without the notice.
        if (begin >= 2 && text.compare(begin - 2, 2, "\r\n") == 0)
            begin -= 2;
        const size_t end = text.find("\r\n", at);
        // A notice whose line break has not arrived yet is cut to the end of the text.
        text.erase(begin, end == std::string::npos ? std::string::npos : end + 2 - begin);
        // The search resumes where the notice was, as the text behind it moved up.
        at = begin;
    }
    return text;
}

bool HasOk(const std::string& reply)
{
    // Anywhere in the text, even in an unfinished line, unlike HasFinal.
    return reply.find("OK") != std::string::npos;
}

bool HasFinal(const std::string& reply)
{
    return FinalLine(reply, true);
}

bool HasError(const std::string& reply)
{
    return FinalLine(reply, false);
}

std::optional<int> SignalOfCsqReply(const std::string& reply)
{
    // The length test also keeps the reads at bytes 9 to 16 inside the text.
    if (reply.size() < kCsqMinLength || reply.compare(kCsqAt, 5, "+CSQ:") != 0)
        return std::nullopt;
    int value = 0;
    // For AT+CSQ\r\r\n+CSQ: 23,99\r\n bytes 14 to 16 are " 23": the blank is skipped and 23
    // results.
    for (size_t i = kCsqValueAt; i < kCsqValueAt + 3 && reply[i] != ','; ++i) {
        if (std::isdigit(static_cast<unsigned char>(reply[i])))
            value = value * 10 + (reply[i] - '0');
    }
    return value;
}

std::vector<unsigned char> PlacesOfList(const std::string& reply)
{
    std::vector<unsigned char> places;
    // Each search resumes behind the previous "CMGL:"; entries "+CMGL: 3,0,,24" and "+CMGL:
    // 5,0,,30" give places 3 and 5.
    for (size_t at = reply.find("CMGL:"); at != std::string::npos; at = reply.find("CMGL:", at + 5)) {
        const size_t from = at + 5;
        const size_t comma = reply.find(',', from);
        if (comma == std::string::npos)
            break;  // the list was cut inside this entry
        const std::string number = reply.substr(from, std::min(comma - from, kMaxPlaceText));
        // strtol skips the blank after the colon and stops at the first non-digit.
        places.push_back(static_cast<unsigned char>(std::strtol(number.c_str(), nullptr, 10)));
    }
    return places;
}

std::optional<size_t> PduOfReadReply(const std::string& reply, bool rejectStored)
{
    const size_t first = reply.find(',');
    if (first == std::string::npos)
        return std::nullopt;
    // In "+CMGR: 2,,24" the stat '2' is above '1' and refused.
    if (rejectStored && first > 0 && reply[first - 1] > '1')
        return std::nullopt;
    const size_t second = reply.find(',', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const size_t cr = reply.find('\r', second + 1);
    // An empty length field, or no room for the line break's two bytes, gives no PDU.
    if (cr == std::string::npos || cr == second + 1 || cr + 2 > reply.size())
        return std::nullopt;
    const std::string length = reply.substr(second + 1, cr - second - 1);
    if (std::strtol(length.c_str(), nullptr, 10) < kMinPduLength)
        return std::nullopt;
    return cr + 2;
}

std::string TextOfReceived(const std::string& text)
{
    size_t marks = 0;
    while (marks < kMaxQuestionMarks && marks < text.size() && text[marks] == '?')
        ++marks;
    if (marks > 0 && marks == text.size())
        --marks;  // "?" alone is a question of its own
    return text.substr(marks);
}

std::string SenderOfReceived(const std::string& sender)
{
    // A sender of 11 or of 16 characters is kept whole.
    if (sender.size() >= 12 && sender.size() <= 15)
        return sender.substr(sender.size() - kNationalDigits);
    return sender;
}

}  // namespace alertdial
