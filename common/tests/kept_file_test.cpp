// Kept files on a real folder: records come back as they were written (texts with tabs, line
// breaks and backslashes among them), files in the order they were written; a file stays until
// its records are stored and counts those stored, so a later opening (a start after a hard
// end) hands out only the rest, and one left with every record stored goes at the next look;
// damaged files of every kind are reported and moved aside while good files beside them are
// read; a folder that cannot be written makes Save fail with nothing left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/kept_file.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

struct Kept {
    kel::test::TempDir tmp;
    std::vector<std::string> warnings;

    CKeptFiles Files(const std::string& name = "libcorehub.so-events")
    {
        return CKeptFiles(fs::path(tmp.path()) / "kept", name, [this](const std::string& text) { warnings.push_back(text); });
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::path(tmp.path()) / "kept"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

const std::vector<KeptRecord> kRecords{
    {"sysevt", {int64_t{0}, std::string("退出监控"), int64_t{1765800000}, int64_t{1}}},
    {"alarmrec", {std::string("tab\there"), std::string("line\nbreak\r\\ and \\t"), std::string(""), int64_t{-5}}},
    {"yx_rec", {}},
};

// Every record not stored yet, over all files, oldest first, with each file opened afresh.
std::vector<KeptRecord> LeftOf(CKeptFiles& files)
{
    std::vector<KeptRecord> all;
    for (const std::unique_ptr<CKeptFile>& file : files.Open())
        for (KeptRecord& record : file->Left())
            all.push_back(std::move(record));
    return all;
}

std::vector<KeptRecord> LeftOf(CKeptFiles&& files)
{
    return LeftOf(files);
}

TEST(KeptFiles, RecordsComeBackInTheOrderTheyWereKeptAndStayUntilStored)
{
    Kept kept;
    CKeptFiles files = kept.Files();
    EXPECT_FALSE(files.Waiting());  // no folder yet
    EXPECT_EQ(files.Next(), nullptr);
    ASSERT_TRUE(files.Save(kRecords));
    ASSERT_TRUE(files.Save({{"setevt", {int64_t{7}}}}));
    EXPECT_TRUE(files.Save({}));  // nothing to keep: no file
    // Another holder's files in the same folder are not this one's, even where its name starts alike.
    ASSERT_TRUE(kept.Files("libcorehub.so-events-2").Save({{"other", {}}}));
    EXPECT_EQ(kept.Names().size(), 3u);
    EXPECT_TRUE(files.Waiting());

    std::vector<KeptRecord> expected = kRecords;
    expected.push_back({"setevt", {int64_t{7}}});
    EXPECT_EQ(LeftOf(files), expected);
    EXPECT_EQ(LeftOf(files), expected) << "opened, not stored: still there";

    // Stored one write at a time; a file goes once its last record is stored.
    std::unique_ptr<CKeptFile> first = files.Next();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Records(), kRecords);
    EXPECT_TRUE(first->MarkStoredUpTo(2));
    EXPECT_EQ(first->Stored(), 2u);
    EXPECT_EQ(kept.Names().size(), 3u);
    EXPECT_TRUE(first->MarkStoredUpTo(3));
    EXPECT_TRUE(first->Finished());
    EXPECT_EQ(kept.Names().size(), 2u);
    std::unique_ptr<CKeptFile> second = files.Next();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Records(), (std::vector<KeptRecord>{{"setevt", {int64_t{7}}}}));
    EXPECT_TRUE(second->MarkStored(0));
    EXPECT_EQ(files.Next(), nullptr);
    EXPECT_FALSE(files.Waiting());
    EXPECT_EQ(LeftOf(kept.Files("libcorehub.so-events-2")), (std::vector<KeptRecord>{{"other", {}}}));
    EXPECT_TRUE(kept.warnings.empty()) << ::testing::PrintToString(kept.warnings);
    EXPECT_EQ(DescribeRecord(kRecords[0]), "sysevt (0, '退出监控', 1765800000, 1)");
}

TEST(KeptFiles, AFileOpenedAgainAfterAHardEndHandsOutOnlyWhatWasNotStored)
{
    Kept kept;
    std::vector<KeptRecord> records;
    for (int64_t i = 0; i < 10; ++i)
        records.push_back({"row", {i}});
    ASSERT_TRUE(kept.Files().Save(records));
    {
        // The holder stores four, and the process ends without a word: the object is dropped as
        // a kill leaves it, with nothing written at its end.
        CKeptFiles files = kept.Files();
        std::unique_ptr<CKeptFile> file = files.Next();
        ASSERT_TRUE(file->MarkStoredUpTo(4));
    }
    CKeptFiles files = kept.Files();
    std::unique_ptr<CKeptFile> file = files.Next();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Stored(), 4u);
    EXPECT_EQ(file->Left(), std::vector<KeptRecord>(records.begin() + 4, records.end()));

    // Stored out of order (a queue that sends by priority): the file counts the run from its
    // front, so a hard end now would repeat 7 and 9 but lose nothing.
    ASSERT_TRUE(file->MarkStored(7));
    ASSERT_TRUE(file->MarkStored(9));
    ASSERT_TRUE(file->MarkStored(4));
    EXPECT_EQ(file->Stored(), 5u);
    EXPECT_EQ(LeftOf(files), std::vector<KeptRecord>(records.begin() + 5, records.end()));
    // A holder that stops shortens the file to what is left, so that the next start repeats
    // nothing.
    ASSERT_TRUE(file->Shorten());
    const std::vector<KeptRecord> left{records[5], records[6], records[8]};
    EXPECT_EQ(file->Left(), left);
    EXPECT_EQ(LeftOf(files), left);
    ASSERT_TRUE(file->MarkStoredUpTo(3));
    EXPECT_TRUE(kept.Names().empty());
    EXPECT_TRUE(kept.warnings.empty()) << ::testing::PrintToString(kept.warnings);
}

// A file whose every row is counted as stored but which could not be removed then (its folder
// not writable at that moment) is what the warning of that moment promises: removed by the next
// look at the files, whichever holder looks, and nothing of it handed out again.
TEST(KeptFiles, AFileWithEveryRowStoredButNotRemovedGoesAtTheNextLookAndIsNotStoredAgain)
{
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "Open" : "Next");
        Kept kept;
        CKeptFiles files = kept.Files("m");
        fs::path done;
        ASSERT_TRUE(files.Save(kRecords, &done));
        ASSERT_TRUE(files.Save({{"later", {}}}));
        // What the failed removal left: the file, its count written in place with every row.
        std::string text = ReadFile(done);
        const size_t at = text.find("\nstored 0000000000\n");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, 19, "\nstored 0000000003\n");
        WriteFile(done, text);

        std::vector<KeptRecord> handed;
        if (all) {
            for (const std::unique_ptr<CKeptFile>& file : files.Open())
                for (const KeptRecord& record : file->Left())
                    handed.push_back(record);
        } else {
            std::unique_ptr<CKeptFile> next = files.Next();
            ASSERT_NE(next, nullptr);
            handed = next->Left();
        }
        EXPECT_EQ(handed, (std::vector<KeptRecord>{{"later", {}}}));
        EXPECT_FALSE(fs::exists(done)) << "removed at this look";
        EXPECT_EQ(kept.Names().size(), 1u);
        EXPECT_TRUE(kept.warnings.empty()) << ::testing::PrintToString(kept.warnings);
    }
}

TEST(KeptFiles, AFileOfTheFormerVersionIsReadAndCountedAsAnyOther)
{
    Kept kept;
    CKeptFiles files = kept.Files("m");
    // The form the release before wrote: no count of stored rows.
    const std::string body = "kel-kept 1\nname m\nsysevt\ti0\ts退出监控\ti1765800000\ti1\nrow\ti2\n";
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : body) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char end[64];
    snprintf(end, sizeof(end), "end 2 %016llx\n", static_cast<unsigned long long>(hash));
    fs::create_directories(files.Folder());
    WriteFile(files.Folder() / "m-000000000001.000000-0000-1.kept", body + end);
    std::unique_ptr<CKeptFile> file = files.Next();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Records(), (std::vector<KeptRecord>{kRecords[0], {"row", {int64_t{2}}}}));
    ASSERT_TRUE(file->MarkStoredUpTo(1));
    EXPECT_EQ(kept.Files("m").Next()->Left(), (std::vector<KeptRecord>{{"row", {int64_t{2}}}}));
    EXPECT_TRUE(kept.warnings.empty()) << ::testing::PrintToString(kept.warnings);
}

TEST(KeptFiles, AListLargerThanAFileMayBeIsSplitAndARowLargerThanAFileIsNotKept)
{
    Kept kept;
    CKeptFiles files = kept.Files("m");
    const std::string text(1 << 20, 'x');
    std::vector<KeptRecord> records;
    for (int64_t i = 0; i < 20; ++i)
        records.push_back({"row", {i, text}});
    ASSERT_TRUE(files.Save(records));
    ASSERT_EQ(kept.Names().size(), 2u);
    for (const std::string& name : kept.Names())
        EXPECT_LE(fs::file_size(files.Folder() / name), CKeptFiles::kMaxFileBytes) << name;
    EXPECT_EQ(LeftOf(files), records);

    EXPECT_FALSE(files.Save({{"row", {std::string(CKeptFiles::kMaxFileBytes, 'y')}}}));
    ASSERT_EQ(kept.warnings.size(), 1u);
    EXPECT_NE(kept.warnings[0].find("larger than a file of kept rows may be"), std::string::npos) << kept.warnings[0];
    EXPECT_EQ(kept.Names().size(), 2u);
}

TEST(KeptFiles, DamagedFilesAreReportedAndMovedAsideWhileGoodOnesAreRead)
{
    const std::string good = FormatKeptRecords("m", kRecords);
    std::string flipped = good;
    flipped[good.find("退出")] = 'X';
    std::string otherVersion = good;
    otherVersion.replace(0, 10, "kel-kept 9");
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"cut short", good.substr(0, good.size() / 2), "truncated"},
        {"without its end line", good.substr(0, good.rfind("end ")), "truncated"},
        {"a changed byte", flipped, "corrupt"},
        {"another version", otherVersion, "of another version"},
        {"another module's", FormatKeptRecords("n", kRecords), "kept by another module"},
        {"not ours at all", "hello\n", "not a file of kept rows"},
        {"empty", "", "not a file of kept rows"},
        {"zeros", std::string(1 << 16, '\0'), "not a file of kept rows"},
        {"a count beyond its records", std::string(good).replace(good.find("stored ") + 7, 10, "0000000009"),
         "corrupt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kept kept;
        CKeptFiles files = kept.Files("m");
        ASSERT_TRUE(files.Save({{"before", {}}}));
        const fs::path bad = files.Folder() / "m-000000000001.000000-0000-1.kept";
        WriteFile(bad, c.text);
        ASSERT_TRUE(files.Save({{"after", {}}}));

        EXPECT_EQ(LeftOf(files), (std::vector<KeptRecord>{{"before", {}}, {"after", {}}}));
        ASSERT_EQ(kept.warnings.size(), 1u);
        EXPECT_NE(kept.warnings[0].find(c.reason), std::string::npos) << kept.warnings[0];
        EXPECT_NE(kept.warnings[0].find("moved aside"), std::string::npos) << kept.warnings[0];
        // The good files stay until their rows are stored.
        ASSERT_EQ(kept.Names().size(), 3u);
        EXPECT_EQ(kept.Names()[0], "m-000000000001.000000-0000-1.kept.bad");
        EXPECT_EQ(ReadFile(bad.string() + ".bad"), c.text);
        EXPECT_EQ(LeftOf(files).size(), 2u);  // set aside: never read again
        EXPECT_EQ(kept.warnings.size(), 1u);
    }
}

TEST(KeptFiles, AFolderOrAFileLargerThanAnyStopWritesIsSetAsideUnread)
{
    Kept kept;
    CKeptFiles files = kept.Files("m");
    const fs::path folder = files.Folder() / "m-000000000001.000000-0000-1.kept";
    fs::create_directories(folder);
    // Its first line is ours: only its size tells it apart, and it is not read (a gigabyte of
    // nothing on the disk, made in an instant).
    const fs::path huge = files.Folder() / "m-000000000002.000000-0000-1.kept";
    WriteFile(huge, "kel-kept 2\nname m\n");
    ASSERT_EQ(truncate(huge.c_str(), 1LL << 30), 0);
    ASSERT_TRUE(files.Save({{"good", {}}}));

    EXPECT_EQ(LeftOf(files), (std::vector<KeptRecord>{{"good", {}}}));
    ASSERT_EQ(kept.warnings.size(), 2u);
    EXPECT_NE(kept.warnings[0].find(folder.string() + " is a folder, not a file; moved aside"), std::string::npos)
        << kept.warnings[0];
    EXPECT_NE(kept.warnings[1].find(huge.string() + " is larger than any stop writes (1073741824 bytes"),
              std::string::npos)
        << kept.warnings[1];
    EXPECT_TRUE(fs::is_directory(folder.string() + ".bad"));
    EXPECT_EQ(fs::file_size(huge.string() + ".bad"), 1ULL << 30);
}

TEST(KeptFiles, AFileThatCannotBeReadIsReportedNotHandedOut)
{
    Kept kept;
    CKeptFiles files = kept.Files("m");
    // A folder where the file should be cannot be read as one (and cannot be moved aside
    // onto an existing folder of that name either).
    fs::create_directories(files.Folder() / "m-000000000001.000000-0000-1.kept");
    fs::create_directories(files.Folder() / "m-000000000001.000000-0000-1.kept.bad" / "x");
    ASSERT_TRUE(files.Save({{"good", {}}}));
    EXPECT_EQ(LeftOf(files), (std::vector<KeptRecord>{{"good", {}}}));
    ASSERT_EQ(kept.warnings.size(), 1u);
    EXPECT_NE(kept.warnings[0].find("left where it is"), std::string::npos) << kept.warnings[0];
}

TEST(KeptFiles, SaveFailsWholeWhereTheFolderCannotBeWritten)
{
    Kept kept;
    WriteFile(fs::path(kept.tmp.path()) / "plain", "a file, not a folder");
    CKeptFiles files(fs::path(kept.tmp.path()) / "plain" / "kept", "m",
                     [&](const std::string& text) { kept.warnings.push_back(text); });
    EXPECT_FALSE(files.Save(kRecords));
    ASSERT_EQ(kept.warnings.size(), 1u);
    EXPECT_NE(kept.warnings[0].find("cannot be made"), std::string::npos) << kept.warnings[0];
    EXPECT_TRUE(LeftOf(files).empty());
}

}  // namespace
