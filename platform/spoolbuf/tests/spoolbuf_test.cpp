// The spool-file writer: appending creates the file, sizes of missing files, truncation.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "spoolbuf.h"

namespace {

// Tests of CSpoolBuf, each in a fresh temporary folder that Folder removes with its contents when
// the test ends; Read returns a file's bytes for comparison. One test reopens for append per
// record and checks earlier records survive; the other checks that open empties the file, that
// binary bytes round-trip and that failures are reported.
struct Folder {
    Folder()
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array
        // rather than a string literal.
        char tmpl[] = "/tmp/kel_spool_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string path;
};

std::string Read(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SpoolBuf, AppendCreatesAndKeepsEarlierRecords)
{
    Folder dir;
    std::string file = dir.path + "/log_fault.txt";
    EXPECT_EQ(CSpoolBuf::file_Size(file), 0);
    for (const char* record : {"one\r\n", "two\r\n"}) {
        CSpoolBuf spool;
        ASSERT_TRUE(spool.open_for_append(file));
        EXPECT_TRUE(spool.write(std::string(record)));
        spool.close();
        EXPECT_FALSE(spool.write("x", 1));  // closed
    }
    EXPECT_EQ(Read(file), "one\r\ntwo\r\n");
    // Two five-byte records, "one\r\n" and "two\r\n", give 10.
    EXPECT_EQ(CSpoolBuf::file_Size(file), 10);
}

TEST(SpoolBuf, OpenEmptiesTheFileAndFailuresAreReported)
{
    Folder dir;
    std::string file = dir.path + "/sms_rec_0.txt";
    {
        CSpoolBuf spool;
        ASSERT_TRUE(spool.open(file));
        EXPECT_TRUE(spool.write("first dump", 10));
    }  // the destructor closes
    CSpoolBuf spool;
    ASSERT_TRUE(spool.open(file));
    unsigned char bytes[] = {0x00, 0xFF, 0x0D};
    EXPECT_TRUE(spool.write(bytes, sizeof bytes));
    spool.close();
    // Only these three bytes remain because the second open emptied the ten-byte first dump; the
    // explicit length keeps the leading NUL byte.
    EXPECT_EQ(Read(file), std::string("\x00\xFF\x0D", 3));

    EXPECT_FALSE(spool.open_for_append(dir.path + "/no/such/folder/x.txt"));
    EXPECT_FALSE(spool.is_open());
    EXPECT_EQ(CSpoolBuf::file_Size(dir.path + "/no/such/file"), 0);
}

}  // namespace
