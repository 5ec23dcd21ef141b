// Reals in the JSON writer's text: the hand-rounded "%.17g" must be the library's, byte for
// byte, for every kind of value a reading can hold (a float widened to double above all), and
// the JSON forms of the special values must stay.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "json_real.h"

namespace webface {
namespace {

std::string Library(double v)
{
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    return std::string(buf, r.ptr);
}

std::string G17(double v)
{
    std::string out = "x";  // appends, leaving what is there
    AppendG17(out, v);
    return out.substr(1);
}

TEST(JsonReal, SeventeenDigitsAsTheLibraryGivesThem)
{
    const double edges[] = {1, -1, 21.5, 0.1f, -3.7f, 1e20f, 1e-7f, 100, 12345678, 3.4e38f, 1.17549435e-38f, 1e-4,
                            9.99999e-5, 0.0001f, 1e16, 1e17, 99999999999999999.0, 123456789012345678.0, 0.5, 2.5,
                            0.125, 9.5367431640625e-07, 4294967295.0, 1.0 / 3, 2.0 / 3, 0.1, 1e300, 5e-324,
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 0.0, -0.0};
    for (double v : edges) {
        EXPECT_EQ(G17(v), Library(v)) << v;
        EXPECT_EQ(G17(-v), Library(-v)) << -v;
    }
    // Every kind of float bit pattern, widened; then plain doubles and whole numbers.
    std::mt19937_64 rng(20261214);
    for (int i = 0; i < 400000; ++i) {
        const uint32_t bits = static_cast<uint32_t>(rng());
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        if (!std::isfinite(f))
            continue;
        ASSERT_EQ(G17(f), Library(f)) << bits;
    }
    std::uniform_real_distribution<double> reading(-1e6, 1e6);
    for (int i = 0; i < 100000; ++i) {
        const double d = reading(rng);
        ASSERT_EQ(G17(d), Library(d)) << d;
        const float f = static_cast<float>(d);
        ASSERT_EQ(G17(f), Library(f)) << f;
        const double whole = std::round(d * 1000);
        ASSERT_EQ(G17(whole), Library(whole)) << whole;
    }
}

TEST(JsonReal, JsonForms)
{
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {100, "100.0"},
        {-0.0, "-0.0"},
        {21.5, "21.5"},
        {0.1f, "0.10000000149011612"},
        {1e20f, "1.0000000200408773e+20"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "1e+9999"},
        {-std::numeric_limits<double>::infinity(), "-1e+9999"},
    };
    for (const Case& c : cases) {
        std::string out = "[";
        AppendJsonReal(out, c.v);
        EXPECT_EQ(out, std::string("[") + c.text) << c.text;
    }
}

}  // namespace
}  // namespace webface
