// The HTTP kit's fuzz corpus replayed: every file of http_corpus/ (the seeds and every input
// that once crashed) sent on a connection of its own through the fuzz entry, whole and cut at
// every length, so a fault of the kit shows (under AddressSanitizer as a report, otherwise as
// the entry's abort: an answer that is not HTTP, a file from outside the root, a hang).
#include <gtest/gtest.h>

#include "fuzz_replay.h"
#include "http_fuzz_entry.h"

namespace {

TEST(HttpCorpus, EveryFileAndEveryPrefixIsAnsweredOrClosed)
{
    EXPECT_GE(kel::test::ReplayCorpus(httpkit_test::FuzzHttpConnection, "platform/httpkit/tests/http_corpus", true), 10u);
}

}  // namespace
