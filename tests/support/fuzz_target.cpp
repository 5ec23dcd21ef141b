// The libFuzzer program of one fuzz target (cmake/KelFuzz.cmake): every input goes to the
// target's entry, named by the build (KEL_FUZZ_ENTRY, declared in KEL_FUZZ_HEADER). The entry
// itself lives beside the parser's tests, where the ordinary build replays its corpus.
#include <cstddef>
#include <cstdint>

#include KEL_FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return KEL_FUZZ_ENTRY(data, size);
}
