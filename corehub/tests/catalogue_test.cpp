// The core's message catalogue: which numbers have texts, texts that are easy to get wrong
// (escaped quotes, full-width punctuation, the time format), and formatting through the
// application object.
#include <gtest/gtest.h>

#include "corehub/catalogue.h"
#include "corehub/core_app.h"

namespace {

TEST(Catalogue, HoldsExactlyItsNumberedTexts)
{
    int count = 0;
    // Scanning past both ends of the used range also catches texts stored under negative or high
    // numbers, so any extra or missing text changes the total of 73.
    for (int id = -5; id < 400; ++id) {
        if (findCatalogueText(id) != nullptr)
            ++count;
    }
    EXPECT_EQ(count, 73);
    // loadString returns an empty string, not a null pointer, for a number without a text.
    for (int gap : {102, 104, 110, 121, 164, 181, 183, 187, 107})
        EXPECT_EQ(loadString(gap), "") << gap;
}

TEST(Catalogue, TextsAreKeptByteForByte)
{
    struct Case {
        int id;
        const char* text;
    };
    const Case cases[] = {
        {103, "%Y/%m/%d %H:%M:%S"},
        {111, "重载系统配置..."},
        {142, "，当前值："},
        {143, "%s  %s不确知(%.1f)，请关注"},
        {153, "\"%s\"有模拟量不可信"},
        {162, "数据库中的站点号（%d）与配置文件的设置（%d）不一致"},
        {168, "设备%d遥测%d设置命令的值表达式'%s'错误：%s"},
        {173, "控制命令未授权给\"%s\":  %d, %s, %s, %s"},
        {178, "数据库连接失败，请检查数据库驱动是否已安装，数据库服务是否已安装并启动，数据库(tivra)是否已安装"},
        {186, "命令\"%s\"因本机为备机，未向子站传播"},
    };
    // Each failure message carries the id, so a mismatch names its number.
    for (const Case& c : cases)
        EXPECT_EQ(loadString(c.id), c.text) << c.id;
}

TEST(Catalogue, FormatFillsTheTextAsAPrintfFormat)
{
    CCoreHubApp* app = getCoreHubApp();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->Format(140, "libmockfeed.so", 5), "libmockfeed.so在5秒内未成功");
    EXPECT_EQ(app->Format(123), "启动监控");
    EXPECT_EQ(app->Format(173, "op", 3, "SETC", "1", "9"), "控制命令未授权给\"op\":  3, SETC, 1, 9");
    // 164 has no text, so Format returns empty even when given an argument.
    EXPECT_EQ(app->Format(164, "x"), "");
    // LoadString returns the stored format itself, with %s left unfilled.
    EXPECT_EQ(app->LoadString(165), "%s加载接口函数失败");
}

}  // namespace
