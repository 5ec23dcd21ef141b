// The fuzz entry of the web plug-in's token check: one input is the token text a client
// presents, compared with a kept token as every route that needs a session compares it. The
// fuzz target (scripts/fuzz.sh) calls it from LLVMFuzzerTestOneInput; token_corpus_test.cpp
// replays token_corpus/ through it. (The JSON body handlers of the web API join when their
// routes exist.) One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace webface_test {

// 0 always; a presented text that matches without being the token aborts, a fault of the
// Base64 reader shows as a sanitizer report. A decoder refusal (std::runtime_error) is an
// answer, not a fault.
int FuzzPresentedToken(const uint8_t* data, size_t size);

}  // namespace webface_test
