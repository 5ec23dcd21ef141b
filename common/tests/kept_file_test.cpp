// Kept files on a real folder: records come back as they were written (texts with tabs, line
// breaks and backslashes among them), files in the order they were written, each once; damaged
// files of every kind are reported and moved aside while good files beside them are read; a
// folder that cannot be written makes Save fail with nothing left behind.
#include <gtest/gtest.h>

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

TEST(KeptFiles, RecordsComeBackOnceInTheOrderTheyWereKept)
{
    Kept kept;
    CKeptFiles files = kept.Files();
    EXPECT_TRUE(files.Take().empty());  // no folder yet
    ASSERT_TRUE(files.Save(kRecords));
    ASSERT_TRUE(files.Save({{"setevt", {int64_t{7}}}}));
    EXPECT_TRUE(files.Save({}));  // nothing to keep: no file
    // Another holder's files in the same folder are not this one's, even where its name starts alike.
    ASSERT_TRUE(kept.Files("libcorehub.so-events-2").Save({{"other", {}}}));
    EXPECT_EQ(kept.Names().size(), 3u);

    std::vector<KeptRecord> expected = kRecords;
    expected.push_back({"setevt", {int64_t{7}}});
    EXPECT_EQ(files.Take(), expected);
    EXPECT_TRUE(files.Take().empty());  // each file is handed out once
    EXPECT_EQ(kept.Files("libcorehub.so-events-2").Take(), (std::vector<KeptRecord>{{"other", {}}}));
    EXPECT_TRUE(kept.warnings.empty());
    EXPECT_EQ(DescribeRecord(kRecords[0]), "sysevt (0, '退出监控', 1765800000, 1)");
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kept kept;
        CKeptFiles files = kept.Files("m");
        ASSERT_TRUE(files.Save({{"before", {}}}));
        const fs::path bad = files.Folder() / "m-000000000001.000000-0000-1.kept";
        WriteFile(bad, c.text);
        ASSERT_TRUE(files.Save({{"after", {}}}));

        EXPECT_EQ(files.Take(), (std::vector<KeptRecord>{{"before", {}}, {"after", {}}}));
        ASSERT_EQ(kept.warnings.size(), 1u);
        EXPECT_NE(kept.warnings[0].find(c.reason), std::string::npos) << kept.warnings[0];
        EXPECT_NE(kept.warnings[0].find("moved aside"), std::string::npos) << kept.warnings[0];
        EXPECT_EQ(kept.Names(), std::vector<std::string>{"m-000000000001.000000-0000-1.kept.bad"});
        EXPECT_EQ(ReadFile(bad.string() + ".bad"), c.text);
        EXPECT_TRUE(files.Take().empty());  // set aside: never read again
    }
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
    EXPECT_EQ(files.Take(), (std::vector<KeptRecord>{{"good", {}}}));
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
    EXPECT_TRUE(files.Take().empty());
}

}  // namespace
