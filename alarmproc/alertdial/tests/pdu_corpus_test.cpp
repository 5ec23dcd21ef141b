// The decoder's fuzz corpus replayed: every file of pdu_corpus/ through the fuzz entry, whole
// and cut at every length, so a read past the text shows (under AddressSanitizer as a report,
// otherwise as the entry's abort).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pdu_fuzz_entry.h"

namespace {

TEST(PduCorpus, EveryFileAndEveryPrefixDecodesWithinItsBounds)
{
    const std::filesystem::path corpus = std::filesystem::path(KEL_SOURCE_DIR) / "alarmproc/alertdial/tests/pdu_corpus";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t n = 0; n <= data.size(); ++n)
            EXPECT_EQ(alertdial_test::FuzzGsmDecodePdu(reinterpret_cast<const uint8_t*>(data.data()), n), 0);
        ++files;
    }
    EXPECT_GE(files, 10u);
}

}  // namespace
