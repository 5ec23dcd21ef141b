// The fuzz entry of the value snapshot reader: one input is a "memmap.bin" without its CRC
// (the entry appends the right one, so inputs reach the records; the CRC check itself is
// tested in equip_mem_map_test.cpp). The file is read as the core reads it at
// initialisation, re-encoded and read again, and applied to fresh equipment: one that its
// seed fits, one without points and one unbound. The fuzz target (scripts/fuzz.sh) calls it
// from LLVMFuzzerTestOneInput; snapshot_corpus_test.cpp replays snapshot_corpus/ through it.
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corehub_test {

// 0 always; a broken promise (a record that does not read back as it was encoded) aborts, a
// fault in the reader or in applying values shows as a sanitizer report.
int FuzzValueSnapshot(const uint8_t* data, size_t size);

// The snapshot (without its CRC) of the entry's equipment with values delivered: the seed
// that every record of the reader's paths grows from.
std::vector<uint8_t> FuzzSnapshotSeed();

}  // namespace corehub_test
