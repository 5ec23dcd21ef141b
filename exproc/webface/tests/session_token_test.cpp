// Session tokens: the 24-character form, uniqueness, constant-time matching, and refusal of
// tokens built in the old layout (session number and CRC-16 spread through 16 bytes), which a
// client can compute for any live session. Through the HTTP kit, a token the Base64 decoder
// rejects is answered 500 while other clients are served.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "common/base64.h"
#include "common/crc16.h"
#include "httpkit/server.h"
#include "session_token.h"
#include "testsupport.h"

namespace webface {
namespace {

using namespace std::chrono_literals;

// A token as the old scheme made it: random bytes, the number's bytes at 1, 5, 9 and 13 (least
// significant first), CRC-16/MODBUS of bytes 0-13 at 14-15 (low byte first).
std::string ForgeOldLayout(uint32_t number, std::mt19937& rng)
{
    unsigned char b[16];
    for (unsigned char& c : b)
        c = static_cast<unsigned char>(rng());
    b[1] = static_cast<unsigned char>(number);
    b[5] = static_cast<unsigned char>(number >> 8);
    b[9] = static_cast<unsigned char>(number >> 16);
    b[13] = static_cast<unsigned char>(number >> 24);
    CRC crc;
    crc.update(b, 14);
    b[14] = static_cast<unsigned char>(crc.getCRC() & 0xFF);
    b[15] = static_cast<unsigned char>(crc.getCRC() >> 8);
    return base64_encode(b, 16, false);
}

TEST(SessionToken, FormAndUniqueness)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        CSessionToken t = CSessionToken::Generate();
        ASSERT_EQ(t.text().size(), 24u);
        EXPECT_EQ(t.text().substr(22), "==");
        EXPECT_TRUE(t.Matches(t.text()));
        seen.insert(t.text());
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(SessionToken, OnlyTheIssuedBytesMatch)
{
    const CSessionToken live = CSessionToken::Generate();
    const CSessionToken other = CSessionToken::Generate();
    EXPECT_FALSE(live.Matches(other.text()));

    // The same bytes written in the URL alphabet are the same token to the decoder.
    const std::vector<unsigned char> bytes = base64_decode_uc(live.text());
    EXPECT_TRUE(live.Matches(base64_encode(bytes.data(), bytes.size(), true)));

    // Any flipped bit, or another length, is refused.
    for (size_t i = 0; i < bytes.size() * 8; ++i) {
        std::vector<unsigned char> flipped = bytes;
        flipped[i / 8] ^= static_cast<unsigned char>(1u << (i % 8));
        EXPECT_FALSE(live.Matches(base64_encode(flipped.data(), flipped.size()))) << i;
    }
    EXPECT_FALSE(live.Matches(base64_encode(bytes.data(), 15)));
    std::vector<unsigned char> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(live.Matches(base64_encode(longer.data(), longer.size())));
    EXPECT_FALSE(live.Matches(""));

    // Tokens forged in the old layout for the first session numbers, with a valid check sum:
    // they carried everything the old reader checked, and match nothing now.
    std::mt19937 rng(7);
    for (uint32_t number = 0; number < 64; ++number)
        EXPECT_FALSE(live.Matches(ForgeOldLayout(number, rng))) << number;

    EXPECT_THROW(live.Matches("!!!!!!!!!!!!!!!!!!!!!!=="), std::runtime_error);
    EXPECT_THROW(live.Matches("A"), std::runtime_error);
}

TEST(SessionToken, RejectedByTheDecoderMeans500AndOthersAreServed)
{
    const CSessionToken live = CSessionToken::Generate();
    httpkit::Routes routes;
    routes.get("/eventreq", [&live](httpkit::Request& req, httpkit::Response& res) {
        const std::string token = req.header("token");
        if (token.empty())
            throw httpkit::HttpError::bad_request("bad request");
        if (!live.Matches(token))
            throw httpkit::HttpError::unauthorized("unauthorized");
        res.write("ok");
    });
    httpkit::ServerOptions opts;
    opts.address = "127.0.0.1";
    auto server = httpkit::Server::serve(routes, opts);
    ASSERT_NE(server, nullptr);
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/eventreq";
    auto status = [&](const std::string& token) {
        return token.empty() ? kel::test::curl({url}).status : kel::test::curl({"-H", "token: " + token, url}).status;
    };
    std::mt19937 rng(11);
    EXPECT_EQ(status("%%%%bad%%%%token%%%%%%%=="), 500);
    EXPECT_EQ(status(""), 400);
    EXPECT_EQ(status(ForgeOldLayout(0, rng)), 401);
    EXPECT_EQ(status(live.text()), 200);
}

}  // namespace
}  // namespace webface
