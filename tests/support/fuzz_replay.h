// Replaying a fuzz target's corpus in an ordinary test (the fuzz targets themselves are built
// by scripts/fuzz.sh, cmake/KelFuzz.cmake). The corpus folder holds the seeds and every input
// that once crashed; a fault shows as the test's crash, or as a report in a sanitizer build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kel::test {

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// Hands every file of folder (relative to the source tree) to entry as one input, each in an
// allocation of exactly its size; with everyPrefix also every shorter prefix of it, so that a
// read past the end shows for inputs cut anywhere. The number of files replayed.
size_t ReplayCorpus(FuzzEntry entry, const std::string& folder, bool everyPrefix = false);

}  // namespace kel::test
