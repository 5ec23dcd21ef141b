// The pair's fuzz corpora replayed: every file of fuzz/talk_corpus/ and fuzz/replication_corpus/
// (the seeds and every input that once crashed) through the fuzz entries, whole and cut at every
// length, so a read past a frame or datagram or a write past the mirror shows (under
// AddressSanitizer as a report, otherwise as the entry's abort).
#include <gtest/gtest.h>

#include "fuzz_replay.h"
#include "pair_fuzz_entries.h"

namespace {

TEST(PairCorpus, TalkFramesStayInsideTheBufferAndTheQueues)
{
    EXPECT_GE(kel::test::ReplayCorpus(twinsync_test::FuzzTalkFrames, "exproc/twinsync/tests/fuzz/talk_corpus", true),
              7u);
}

TEST(PairCorpus, ReplicationDatagramsStayInsideTheMirror)
{
    EXPECT_GE(kel::test::ReplayCorpus(twinsync_test::FuzzReplicationDatagrams,
                                      "exproc/twinsync/tests/fuzz/replication_corpus", true),
              7u);
}

}  // namespace
