// The web API body handlers' fuzz corpora replayed: every file of web_body_corpus/<route>/ (the
// seeds and every input that once crashed) through its fuzz entry, whole and cut at every
// length; a handler that lets an exception out, answers JSON that is not JSON or reads past a
// body shows as the entry's abort (or, under AddressSanitizer, as a report).
#include <gtest/gtest.h>

#include <string>

#include "fuzz_replay.h"
#include "web_body_fuzz_entry.h"

namespace {

struct CorpusCase {
    const char* folder;
    kel::test::FuzzEntry entry;
    size_t atLeast;
};

TEST(WebBodyCorpus, EveryFileAndEveryPrefixIsAnsweredWithinBounds)
{
    const CorpusCase cases[] = {
        {"login", webface_test::FuzzLoginBody, 7},
        {"setparm", webface_test::FuzzSetParmBody, 6},
        {"dataread", webface_test::FuzzDataReadBody, 5},
        {"equipvalue", webface_test::FuzzEquipValueBody, 3},
        {"eventreq", webface_test::FuzzEventReq, 5},
    };
    for (const CorpusCase& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_GE(kel::test::ReplayCorpus(c.entry, std::string("exproc/webface/tests/web_body_corpus/") + c.folder, true),
                  c.atLeast);
    }
}

}  // namespace
