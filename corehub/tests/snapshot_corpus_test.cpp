// The value snapshot's fuzz corpus replayed: the entry's own seed and every file of
// fuzz/snapshot_corpus/ (damaged and foreign files, and every input that once crashed)
// through the fuzz entry, whole and cut at every length, so a read past a record or a bad
// value applied shows (under AddressSanitizer and the undefined-behaviour checker as a report,
// otherwise as the entry's abort).
// With KEL_WRITE_SNAPSHOT_SEED=path the entry's seed is also written there (to renew
// fuzz/snapshot_corpus/own_equipment after the equipment's layout changed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fuzz/snapshot_fuzz_entry.h"
#include "fuzz_replay.h"
#include "support/equip_fixture.h"

namespace {

TEST(SnapshotCorpus, TheSeedAndEveryFileAndEveryPrefixReadWithinBounds)
{
    const std::vector<uint8_t> seed = corehub_test::FuzzSnapshotSeed();
    if (const char* out = std::getenv("KEL_WRITE_SNAPSHOT_SEED"))
        std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(seed.data()), seed.size());
    for (size_t n = 0; n <= seed.size(); ++n)
        EXPECT_EQ(corehub_test::FuzzValueSnapshot(seed.data(), n), 0);
    EXPECT_GE(kel::test::ReplayCorpus(corehub_test::FuzzValueSnapshot, "corehub/tests/fuzz/snapshot_corpus", true), 3u);
    kel::test::ReleaseEventStore();
}

}  // namespace
