// The fuzz corpora of the common readers replayed: event JSON, identifies and guard commands
// (the seeds and every input that once crashed) through their fuzz entries, whole and cut at
// every length, so a fault shows (under AddressSanitizer as a report, otherwise as the
// entry's abort).
#include <gtest/gtest.h>

#include "fuzz/common_fuzz_entries.h"
#include "fuzz_replay.h"

namespace {

TEST(CommonCorpus, EveryFileAndEveryPrefixReadsBackAsWritten)
{
    EXPECT_GE(kel::test::ReplayCorpus(common_test::FuzzEventJson, "common/tests/fuzz/event_json_corpus", true), 5u);
    EXPECT_GE(kel::test::ReplayCorpus(common_test::FuzzEventIdentify, "common/tests/fuzz/identify_corpus", true), 5u);
    EXPECT_GE(kel::test::ReplayCorpus(common_test::FuzzGuardCommand, "common/tests/fuzz/guard_corpus", true), 2u);
}

}  // namespace
