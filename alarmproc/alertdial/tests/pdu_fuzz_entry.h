// The fuzz entry of the SMS PDU decoder: one input, taken as the text the modem printed (a bare
// PDU, or a whole "+CMGR" reply), decoded as the driver decodes it. A libFuzzer target calls it
// from LLVMFuzzerTestOneInput; the corpus replay test (pdu_corpus_test.cpp) calls it for every
// file of pdu_corpus/ and every prefix of each, so overruns show under AddressSanitizer.
// Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace alertdial_test {

// 0 always; a broken promise of the decoder (a text longer than its field, a result that does
// not match the text) aborts, so the fuzzer reports it.
int FuzzGsmDecodePdu(const uint8_t* data, size_t size);

}  // namespace alertdial_test
