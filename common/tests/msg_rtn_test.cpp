// The message list at its limits.
#include <gtest/gtest.h>

#include <string>

#include "common/msg_rtn.h"

namespace {

TEST(MsgRtn, KeepsEightTextsOfAtMost127Bytes)
{
    CMsgRtn list;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(list.AddMsg(("m" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(list.AddMsg("ninth"), 0);
    EXPECT_EQ(list.MsgCount(), 8);
    EXPECT_STREQ(list.GetMsg(7), "m7");

    list.Clear();
    EXPECT_EQ(list.GetMsg(0), nullptr);  // the bytes are still there, the count says no
    EXPECT_EQ(list.AddMsg(nullptr), 0);
    EXPECT_EQ(list.AddMsg(std::string(128, 'x').c_str()), 0);  // refused whole, never cut
    EXPECT_EQ(list.MsgCount(), 0);
    std::string longest(127, 'y');
    EXPECT_EQ(list.AddMsg(longest.c_str()), 1);
    EXPECT_EQ(list.GetMsg(0), longest);
    EXPECT_EQ(list.GetMsg(1), nullptr);
    EXPECT_EQ(list.GetMsg(-1), nullptr);
}

}  // namespace
