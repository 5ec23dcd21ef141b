// The fuzz entry of the web plug-in's token check (token_fuzz_entry.h).
#include "token_fuzz_entry.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "session_token.h"

namespace webface_test {

int FuzzPresentedToken(const uint8_t* data, size_t size)
{
    static const webface::CSessionToken kept = webface::CSessionToken::Generate();
    const std::string presented(reinterpret_cast<const char*>(data), size);
    try {
        // Only the kept text itself (or its other alphabet, or its text without padding) may
        // match; a chance match of 128 random bits is not a thing a fuzzer finds.
        if (kept.Matches(presented) && presented.size() < 22)
            std::abort();
    } catch (const std::runtime_error&) {
    }
    if (!kept.Matches(kept.text()))
        std::abort();
    return 0;
}

}  // namespace webface_test
