// The fuzz corpora of the modem dialogue's readers replayed: every file of pdu_corpus/ through
// the PDU decoder's entry and every file of reply_corpus/ through the reply rules' entry, whole
// and cut at every length, so a read past the text shows (under AddressSanitizer as a report,
// otherwise as the entry's abort).
#include <gtest/gtest.h>

#include "fuzz_replay.h"
#include "modem_fuzz_entry.h"

namespace {

TEST(ModemCorpus, EveryFileAndEveryPrefixIsReadWithinItsBounds)
{
    EXPECT_GE(kel::test::ReplayCorpus(alertdial_test::FuzzGsmDecodePdu, "alarmproc/alertdial/tests/pdu_corpus", true), 10u);
    EXPECT_GE(kel::test::ReplayCorpus(alertdial_test::FuzzModemReply, "alarmproc/alertdial/tests/reply_corpus", true), 5u);
}

}  // namespace
