// The link test tool's texts: hexadecimal text to bytes for "send" commands, received bytes
// to an output line, and one command line of standard input to what it asks. The program's
// loop is linkprobe.cpp.
#pragma once

#include <string>

namespace linkprobe {

// Reads text two characters at a time, each pair one byte (the first character the high
// four bits); 0-9, A-F and a-f are digits, any other character counts as 0, an odd last
// character is ignored. Writes the bytes and one zero byte to out (room for
// text.size() / 2 + 1 bytes) and sets count to the number of bytes.
void Str2HexStr(unsigned char* out, const std::string& text, int& count);

// One output line (without its newline) for n received bytes: the bytes themselves when
// textMode is on and each is printable or CR or LF, else each byte as two upper-case hex
// digits, separated by one blank ("01 A0 FF").
std::string FormatReceived(const unsigned char* data, unsigned n, bool textMode);

// What a line of standard input asks, a JSON object with a string "verb".
struct ProbeCommand {
    enum Kind { kNone, kSend, kReceiveMode } kind = kNone;
    std::string data;      // kSend: the bytes to send (already converted from hex)
    bool textMode = true;  // kReceiveMode: print received data as text
};

// Reads one line. "send" needs a string "data"; with "hex" true, blanks are removed and the
// rest converted when it is shorter than 2046 characters (a longer one sends nothing);
// otherwise at most the first 1023 bytes go. "rcv_enc" turns text mode on, or off when
// "hex" is true. Anything else (not JSON, not an object, no string verb, another verb) is
// kNone.
ProbeCommand ParseProbeCommand(const std::string& line);

}  // namespace linkprobe
