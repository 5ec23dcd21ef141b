// The token check's fuzz corpus replayed: every file of token_corpus/ (the seeds and every
// input that once crashed) through the fuzz entry, whole and cut at every length.
#include <gtest/gtest.h>

#include "fuzz_replay.h"
#include "token_fuzz_entry.h"

namespace {

TEST(TokenCorpus, EveryFileAndEveryPrefixIsCheckedWithinItsBounds)
{
    EXPECT_GE(kel::test::ReplayCorpus(webface_test::FuzzPresentedToken, "exproc/webface/tests/token_corpus", true), 5u);
}

}  // namespace
