// The fuzz entries of the readers in the common library that take bytes from outside: an
// event as JSON text (from a twin, a plug-in or the web API), an event identify, and the
// pair's guard command datagram. The fuzz targets (scripts/fuzz.sh) call them from
// LLVMFuzzerTestOneInput; common_corpus_test.cpp replays the corpora beside this file through
// them. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace common_test {

// Each returns 0; a broken promise (an event that does not read back as it was written, an
// identify read differently by the cached and the plain reader, a guard command that does not
// build back to its bytes) aborts, a fault shows as a sanitizer report.
int FuzzEventJson(const uint8_t* data, size_t size);
int FuzzEventIdentify(const uint8_t* data, size_t size);
int FuzzGuardCommand(const uint8_t* data, size_t size);

}  // namespace common_test
