// The fuzz entries of the modem dialogue's readers: the SMS PDU decoder (one input taken as the
// text the modem printed, a bare PDU or a whole "+CMGR" reply, decoded as the driver decodes
// it) and the reply rules (one input taken as what the modem answered to a command). The fuzz
// targets (scripts/fuzz.sh) call them from LLVMFuzzerTestOneInput; modem_corpus_test.cpp
// replays pdu_corpus/ and reply_corpus/ through them. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace alertdial_test {

// 0 always; a broken promise of the decoder (a text longer than its field, a result that does
// not match the text) aborts, so the fuzzer reports it.
int FuzzGsmDecodePdu(const uint8_t* data, size_t size);

// 0 always; every reply rule is applied to the input, and a broken promise (a place list
// longer than the entries, a PDU offset outside the reply, an error without a final line)
// aborts.
int FuzzModemReply(const uint8_t* data, size_t size);

}  // namespace alertdial_test
