// A web session's token: 16 bytes from the system's CSPRNG, handed to the client as their
// 24-character standard Base64 text (the last two characters "=="), and kept by the session.
// A presented token is decoded with the plug-in's Base64 reader (either alphabet) and compared
// with the kept bytes in constant time. The token carries no session number and no check sum:
// nothing in it can be computed by a client, so a session is found only by a token it issued.
// Threads: a token is immutable after Generate; any thread may compare.
#pragma once

#include <array>
#include <string>

namespace webface {

class CSessionToken {
public:
    static constexpr size_t kBytes = 16;

    // A fresh token; throws std::runtime_error when the system's generator fails.
    static CSessionToken Generate();

    // The Base64 text given to the client.
    const std::string& text() const { return m_text; }

    // Whether presented is this token: it must decode to exactly 16 bytes equal to the kept
    // ones. A character outside both Base64 alphabets (or a final group of one character)
    // throws the decoder's std::runtime_error, which the route layer answers with 500, as
    // for any other token the decoder rejects.
    bool Matches(const std::string& presented) const;

    using Bytes = std::array<unsigned char, kBytes>;
    // Decodes a presented token once, for comparing it with many sessions: false when it is not
    // 16 bytes; throws as Matches does for text the decoder rejects.
    static bool Decode(const std::string& presented, Bytes& out);
    // Constant-time comparison with decoded bytes.
    bool MatchesBytes(const Bytes& bytes) const;

private:
    Bytes m_bytes{};
    std::string m_text;
};

}  // namespace webface
