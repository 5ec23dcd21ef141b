// The fuzz entry of the station link's receive side: datagrams from a remote station through
// the dispatcher of the receive processor, every type word, into a fresh station mirror whose
// read side is then walked. The fuzz target (scripts/fuzz.sh) calls it from
// LLVMFuzzerTestOneInput; datagram_corpus_test.cpp replays datagram_corpus/ through it.
// One input is a series of datagrams, each "u16 length L (little-endian), L bytes": the bytes
// are sent with their CRC appended (L cut to what remains and to the receive buffer). The
// whole input also goes once as it stands, so the envelope's own checks are fuzzed too.
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace farstation_test {

// The station number the entry's mirror has: a datagram for another is dropped unread.
inline constexpr uint32_t kFuzzStation = 7;

// 0 always; a broken promise of the mirror (a count or offset that leaves a table) aborts, or
// shows as a sanitizer report.
int FuzzStationDatagrams(const uint8_t* data, size_t size);

}  // namespace farstation_test
