// The receive side's fuzz corpus replayed: every file of datagram_corpus/ (the seeds of each
// type word and every input that once crashed) through the fuzz entry, whole and cut at every
// length, so a read past a datagram or a write past a table shows (under AddressSanitizer as
// a report, otherwise as the entry's abort).
#include <gtest/gtest.h>

#include "fuzz_replay.h"
#include "station_fuzz_entry.h"

namespace {

TEST(DatagramCorpus, EveryFileAndEveryPrefixStaysInsideTheMirror)
{
    EXPECT_GE(kel::test::ReplayCorpus(farstation_test::FuzzStationDatagrams, "dasm/farstation/tests/datagram_corpus", true), 10u);
}

}  // namespace
