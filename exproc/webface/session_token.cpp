// Session tokens: getrandom(2) for the bytes, common/base64.h for the text, OpenSSL's
// CRYPTO_memcmp for the constant-time comparison.
#include "session_token.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "common/base64.h"

namespace webface {

// getrandom may fill fewer bytes than asked, so the loop repeats until all 16 are filled. An
// interrupted call (EINTR) is retried, and any other error throws.
CSessionToken CSessionToken::Generate()
{
    CSessionToken token;
    size_t got = 0;
    while (got < kBytes) {
        ssize_t n = getrandom(token.m_bytes.data() + got, kBytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("session token: the system's random generator failed");
        }
        got += static_cast<size_t>(n);
    }
    token.m_text = base64_encode(token.m_bytes.data(), kBytes, false);
    return token;
}

// Text that does not decode to exactly 16 bytes gives false without any comparison.
bool CSessionToken::Matches(const std::string& presented) const
{
    Bytes bytes;
    return Decode(presented, bytes) && MatchesBytes(bytes);
}

// out is written only when the size matches; an exception from the decoder propagates to the
// caller.
bool CSessionToken::Decode(const std::string& presented, Bytes& out)
{
    const std::vector<unsigned char> bytes = base64_decode_uc(presented, false);
    if (bytes.size() != kBytes)
        return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

bool CSessionToken::MatchesBytes(const Bytes& bytes) const
{
    // A token that was never generated has empty text and matches nothing. CRYPTO_memcmp takes the
    // same time wherever the bytes differ.
    return !m_text.empty() && CRYPTO_memcmp(bytes.data(), m_bytes.data(), kBytes) == 0;
}

}  // namespace webface
