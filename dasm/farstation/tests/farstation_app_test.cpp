// The driver's message table, as its application object and the classes' own formatting
// give it: numbered texts with their printf arguments, 104 absent.
#include <gtest/gtest.h>

#include "farstation_app.h"

namespace farstation_test {
namespace {

using namespace farstation;

TEST(FarStationApp, MessageTable)
{
    CFarStationApp* app = farstationApp();  // the test program runs on the driver's frame
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->LoadString(104), "");
    EXPECT_EQ(app->LoadString(kMsgChannelStartFailed), "%s未能正常启动");
    EXPECT_EQ(app->Format(kMsgLinkLost, "东站"), "\"东站\"通讯中断");
    EXPECT_EQ(app->Format(kMsgEquipsUpdated, "s", 3, 9), "\"s\"远程站，更新成功设备数3(设备总数9)");
    EXPECT_EQ(FormatMsg(kMsgLinkRestored, "东站"), "\"东站\"通讯恢复");
    EXPECT_EQ(FormatMsg(104), "");
}

}  // namespace
}  // namespace farstation_test
