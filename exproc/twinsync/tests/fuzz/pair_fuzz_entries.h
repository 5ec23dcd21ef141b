// The fuzz entries of the pair's two readers of bytes from the twin: the talk channel's frame
// distiller (bytes as a UDP datagram or a serial read hands them in) and the replication
// datagram into a fresh StandBy mirror. The fuzz targets (scripts/fuzz.sh) call them from
// LLVMFuzzerTestOneInput; pair_corpus_test.cpp replays the corpora beside this file through
// them. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace twinsync_test {

// The station number of the entry's mirror: a datagram for another is dropped unread.
inline constexpr uint32_t kFuzzStation = 3;

// One input is a series of deliveries to a talk channel, each "u8 head, n bytes" with n the
// head's low 7 bits (cut to what remains); with the head's top bit set and n >= 14 the last 14
// bytes of the delivery get a good CRC, so whole frames reach the queues. The input also goes
// once as it stands (cut to one buffer). 0 always; a queue or buffer past its bound, or a
// queued command that does not frame back to one command, aborts; a fault shows as a
// sanitizer report.
int FuzzTalkFrames(const uint8_t* data, size_t size);

// One input is a series of datagrams, each "u16 length L (little-endian), L bytes", sent with
// their CRC appended (L cut to what remains and to the receive buffer); the whole input also
// goes once as it stands. The mirror (four pieces of equipment of 0-3 YCs and YXs) is then
// fed into a recording core that reads every value it is handed. 0 always; a count past the
// mirror's tables aborts; a fault shows as a sanitizer report.
int FuzzReplicationDatagrams(const uint8_t* data, size_t size);

}  // namespace twinsync_test
