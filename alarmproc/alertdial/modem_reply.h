// Reading the modem's replies as text: the pieces of the AT dialogue's answers that the GSM
// modem driver looks for (modem_dialogue.cpp). Pure functions of the text read, so the
// dialogue's exchanges and these rules are tested apart.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace alertdial {

// The reply without unsolicited "+CMTI:" lines (a new SMS announced between two commands), each
// with the line break before it, so the echo and the answer keep their places.
std::string DropUnsolicited(const std::string& reply);

// The reply holds "OK" (the driver's test of success).
bool HasOk(const std::string& reply);
// A final result line has arrived: "OK" or a line with "ERROR" ("+CMS ERROR: n" included),
// each ended by its line break.
bool HasFinal(const std::string& reply);
bool HasError(const std::string& reply);

// The signal strength of the reply to "AT+CSQ" with its echo: longer than 25 bytes with "+CSQ:"
// at bytes 9 to 13, then up to three characters before a comma, digits counted and anything
// else skipped. Nothing for a reply that does not fit.
std::optional<int> SignalOfCsqReply(const std::string& reply);

// The storage places of the entries of a "+CMGL" list, in order: the text after each "CMGL:" up
// to the next comma (at most 16 characters, blanks first skipped) as a decimal number, kept as
// one byte. An entry whose comma has not arrived is left out.
std::vector<unsigned char> PlacesOfList(const std::string& reply);

// Where the PDU of a "+CMGR" reply starts: behind the line break after the length field (after
// the second comma), which must be a number above 18. With rejectStored, a message whose stat
// (the digit before the first comma) is above 1, a stored outgoing one, is refused. Nothing
// when the reply does not fit.
std::optional<size_t> PduOfReadReply(const std::string& reply, bool rejectStored);

// The decoded text without up to eight leading "?"; a text of nothing but "?" keeps one.
std::string TextOfReceived(const std::string& text);
// The decoded sender; one of 12 to 15 characters keeps its last 11 (the country code goes).
std::string SenderOfReceived(const std::string& sender);

}  // namespace alertdial
