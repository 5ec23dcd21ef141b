// The settings cipher against the openssl command line (the tool an installer uses to write
// USER and PASSWORD), and the Base64 decoder's extra alphabet and refusals.
#include "settings_cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const CipherKey kDefault = *cipherKeyFromText("KelGatewayDbholdSettingsKey2026!", "KelDbholdIV-2026");

std::string hex(const std::string& s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// openssl enc with the given key and IV, the text fed through a file (no shell quoting of
// the plain text); -d for the reverse direction.
std::string opensslEnc(const std::string& input, bool decrypt) {
    char path[] = "/tmp/kel_dbhold_cipher_XXXXXX";
    int fd = mkstemp(path);
    FILE* f = fdopen(fd, "wb");
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    std::string cmd = std::string("openssl enc -aes-256-cbc -base64 -A") + (decrypt ? " -d" : "") +
                      " -K " + hex("KelGatewayDbholdSettingsKey2026!") + " -iv " +
                      hex("KelDbholdIV-2026") + " -in " + path;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    std::remove(path);
    return out;
}

}  // namespace

TEST(SettingsCipher, MatchesTheOpensslCommandLineBothWays) {
    const std::string texts[] = {"", "kel_test", "kel_test_pw", "exactly16bytes!!",
                                 "Kel#Db2026", "数据库口令", std::string(100, 'x') + "+/="};
    for (const auto& plain : texts) {
        std::string ours = encipherSetting(plain, kDefault);
        EXPECT_EQ(ours, opensslEnc(plain, false)) << plain;
        auto raw = base64Decode(opensslEnc(plain, false));
        ASSERT_TRUE(raw) << plain;
        auto back = aesDecrypt(*raw, kDefault);
        EXPECT_TRUE(back.complete);
        EXPECT_EQ(back.bytes, plain);
        EXPECT_EQ(opensslEnc(ours, true), plain);
    }
    // The empty text is one block of padding.
    EXPECT_EQ(encipherSetting("", kDefault).size(), 24u);
}

TEST(SettingsCipher, WrongKeyOrDamagedTextFailsTheFinalStep) {
    auto other = *cipherKeyFromText(std::string(32, 'k'), std::string(16, 'i'));
    std::string plain = "a longer secret than one block";
    auto raw = *base64Decode(encipherSetting(plain, kDefault));
    EXPECT_FALSE(aesDecrypt(raw, other).complete);
    EXPECT_FALSE(aesDecrypt(raw.substr(0, raw.size() - 1), kDefault).complete);  // not whole blocks
    // The update step's output is still handed back for the caller to decide about.
    auto partial = aesDecrypt(raw.substr(0, 16) + raw.substr(0, 16), kDefault);
    EXPECT_FALSE(partial.complete);
    EXPECT_EQ(partial.bytes, plain.substr(0, 16));
}

TEST(SettingsCipher, KeyAndIvMustHaveTheirExactLengths) {
    EXPECT_TRUE(cipherKeyFromText(std::string(32, 'a'), std::string(16, 'b')));
    EXPECT_FALSE(cipherKeyFromText(std::string(31, 'a'), std::string(16, 'b')));
    EXPECT_FALSE(cipherKeyFromText(std::string(32, 'a'), std::string(17, 'b')));
}

TEST(SettingsCipher, Base64DecoderAlphabetsAndRefusals) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", std::string()},
        {"Zg==", std::string("f")},
        {"Zg", std::string("f")},           // padding may be left out
        {"Zg..", std::string("f")},         // "." pads like "="
        {"Zm9vYg==", std::string("foob")},
        {"+/8=", std::string("\xfb\xff")},
        {"-_8.", std::string("\xfb\xff")},  // URL-safe letters
        {"Zm9v", std::string("foo")},
        {"Zm9vY", std::nullopt},            // a single left-over character
        {"Zm 9v", std::nullopt},
        {"Zm9v\n", std::nullopt},
        {"Zg=a", std::nullopt},             // data after padding
        {"Zg===", std::nullopt},
        {"Z$g=", std::nullopt},
        {"Zm9v=", std::nullopt},            // padding where none belongs
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Decode(c.text), c.bytes) << '"' << c.text << '"';
    }
    EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
}
