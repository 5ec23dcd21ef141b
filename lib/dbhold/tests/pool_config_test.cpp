// Reading the pool library's settings: defaults, the connection section (and the warning
// when it or one of its connection keys is missing), the enciphered values and what is
// printed about them. Each case writes its own small INI file.
#include "pool_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The texts are 32 and 16 characters, so the optional holds a key; values enciphered with it read
// back without any [DBHOLD] section, as the tests below rely on.
const CipherKey kBuiltinCipher = *cipherKeyFromText("KelGatewayDbholdSettingsKey2026!", "KelDbholdIV-2026");

class PoolConfig : public ::testing::Test {
protected:
    // Each test gets its own fresh directory, so no case sees another test's file.
    void SetUp() override {
        char tmpl[] = "/tmp/kel_dbhold_cfg_XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        // Only kel.cfg is removed; rmdir succeeds only on an empty directory, so any other file
        // created here keeps the directory.
        std::remove(path().c_str());
        rmdir(dir_.c_str());
    }
    std::string path() const { return dir_ + "/kel.cfg"; }
    DbholdConfig read(const std::string& ini) {
        // The temporary stream is closed, and its text flushed, at the end of this statement,
        // before the reader opens the file; each call overwrites the same file.
        std::ofstream(path()) << ini;
        return readDbholdConfig(path());
    }
    // Only the texts, dropping the timed and warning flags.
    static std::vector<std::string> texts(const DbholdConfig& c) {
        std::vector<std::string> out;
        for (const auto& l : c.lines) out.push_back(l.text);
        return out;
    }

    std::string dir_;
};

std::string section(const std::string& body) {
    // CONFIGDB names [MAINDB] as the connection section.
    return "[PARAMETER]\nCONFIGDB=MAINDB\n\n[MAINDB]\n" + body;
}

// A section with the three connection keys, so that only the lines of the case are printed.
std::string complete(const std::string& body) {
    return section("HOST=db\nPORT=3306\nDATABASE=tivra\n" + body);
}

}  // namespace

TEST_F(PoolConfig, DefaultsWithoutFileOrSection) {
    DbholdConfig none = readDbholdConfig(dir_ + "/missing.cfg");
    EXPECT_EQ(none.url(), "tcp://127.0.0.1:3306");
    EXPECT_EQ(none.user, "brisko");
    EXPECT_EQ(none.password, "Kel#Db2026");
    EXPECT_EQ(none.database, "tivra");
    // A missing file gives a single untimed line and nothing else.
    ASSERT_EQ(none.lines.size(), 1u);
    EXPECT_FALSE(none.lines[0].timed);
    EXPECT_EQ(none.lines[0].text, "Open config file failed: " + dir_ + "/missing.cfg");

    // No CONFIGDB key, or an empty one, gives the defaults without a single line, even though [X]
    // holds a HOST.
    for (const char* ini : {"[PARAMETER]\nOTHER=1\n", "[PARAMETER]\nCONFIGDB=\n[X]\nHOST=10.1.1.1\n"}) {
        DbholdConfig c = read(ini);
        EXPECT_EQ(c.url(), "tcp://127.0.0.1:3306") << ini;
        EXPECT_EQ(c.user, "brisko");
        EXPECT_TRUE(c.lines.empty());
    }
}

TEST_F(PoolConfig, AMissingSectionOrConnectionKeyIsNamedWithTheDefaultsUsed) {
    struct Case {
        std::string ini;
        const char* url;
        std::string warning;  // "" for none
    };
    // Each warning starts with the file's path and a colon.
    const std::string file = path() + ": ";
    const Case cases[] = {
        {"[PARAMETER]\nCONFIGDB=NOSUCH\n[MAINDB]\nHOST=db\n", "tcp://127.0.0.1:3306",
         file + "[PARAMETER] CONFIGDB names the section [NOSUCH], which the file does not hold; the defaults "
                "are used instead: HOST 127.0.0.1, PORT 3306, DATABASE tivra, the default user and password"},
        {section("HOST=db\nPROT=3307\nDATABASE=kel\n"), "tcp://db:3306",
         file + "the section [MAINDB] has no PORT; the defaults are used instead: PORT 3306"},
        {section("PORT=3307\nHOST=\n"), "tcp://127.0.0.1:3307",
         file + "the section [MAINDB] has no HOST, DATABASE; the defaults are used instead: HOST 127.0.0.1, "
                "DATABASE tivra"},
        {section(""), "tcp://127.0.0.1:3306",
         file + "the section [MAINDB] has no HOST, PORT, DATABASE; the defaults are used instead: HOST "
                "127.0.0.1, PORT 3306, DATABASE tivra"},
        // Values that are there keep their rules silently.
        {section("HOST=localhost\nPORT=0\nDATABASE=kel\n"), "tcp://127.0.0.1:3306", ""},
        {"[PARAMETER]\nCONFIGDB=maindb\n[MAINDB]\nhost=db\nport=1\ndatabase=kel\n", "tcp://db:1", ""},
    };
    // Every line in these cases is timed, and at most one of them is a warning.
    for (const auto& c : cases) {
        DbholdConfig cfg = read(c.ini);
        EXPECT_EQ(cfg.url(), c.url) << c.ini;
        std::vector<std::string> warnings;
        for (const auto& line : cfg.lines) {
            EXPECT_TRUE(line.timed);
            if (line.warning) warnings.push_back(line.text);
        }
        EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
            << c.ini;
    }
}

TEST_F(PoolConfig, HostAndPortRules) {
    struct Case {
        const char* body;
        const char* url;
    };
    // PORT keeps only its low 16 bits: 70000 - 65536 = 4464, while 65536 leaves 0, which, like
    // PORT=0, keeps 3306; a 0x prefix is read as hex, 0x0CEB being 3307.
    const Case cases[] = {
        {"HOST=10.2.3.4\nPORT=3307\n", "tcp://10.2.3.4:3307"},
        {"HOST=localhost\n", "tcp://127.0.0.1:3306"},  // localhost would mean the socket
        {"HOST=\nPORT=0\n", "tcp://127.0.0.1:3306"},
        {"PORT=70000\n", "tcp://127.0.0.1:4464"},      // low 16 bits
        {"PORT=65536\n", "tcp://127.0.0.1:3306"},      // low bits 0: kept
        {"PORT=abc\n", "tcp://127.0.0.1:3306"},
        {"PORT=0x0CEB\n", "tcp://127.0.0.1:3307"},
        {"host=db.example\nport=4000\n", "tcp://db.example:4000"},  // keys match in any case
    };
    for (const auto& c : cases) {
        // Each body is the whole connection section, so missing-key warnings appear in the lines,
        // but only the URL is checked.
        EXPECT_EQ(read(section(c.body)).url(), c.url) << c.body;
    }
    EXPECT_EQ(read(section("DATABASE=plain_name\n")).database, "plain_name");
}

TEST_F(PoolConfig, EncipheredUserAndPasswordAndTheUserLine) {
    DbholdConfig c = read(complete("USER=" + encipherSetting("kel_test", kBuiltinCipher) + "\nPASSWORD=" +
                                  encipherSetting("s3cret!", kBuiltinCipher) + "\n"));
    EXPECT_EQ(c.user, "kel_test");
    EXPECT_EQ(c.password, "s3cret!");
    // Only the user line is printed; the password gives no line.
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_TRUE(c.lines[0].timed);
    // The user shows its first three characters and a star.
    EXPECT_EQ(c.lines[0].text, "database user: kel*");

    // A user shorter than three characters is shown whole.
    EXPECT_EQ(texts(read(complete("USER=" + encipherSetting("ab", kBuiltinCipher) + "\n"))),
              std::vector<std::string>{"database user: ab*"});
}

TEST_F(PoolConfig, UnreadableEncipheredValuesKeepTheDefaultAndNameTheSetting) {
    // Valid Base64 under a different key, which the test expects to fail the final AES step with
    // its own message, while the '*' in the USER value is no Base64 character.
    const std::string other = encipherSetting("x", *cipherKeyFromText(std::string(32, 'z'), std::string(16, 'z')));
    DbholdConfig c = read(complete("USER=not*base64\nPASSWORD=" + other + "\n"));
    EXPECT_EQ(c.user, "brisko");
    EXPECT_EQ(c.password, "Kel#Db2026");
    EXPECT_EQ(texts(c), (std::vector<std::string>{
                            "[MAINDB] USER is not valid Base64; the setting is ignored and the default is used",
                            "[MAINDB] PASSWORD does not decipher with [DBHOLD] CIPHER_KEY and CIPHER_IV; "
                            "the setting is ignored and the default is used"}));
}

TEST_F(PoolConfig, CipherSettingsReplaceTheBuiltInValuesAndAreNeverPrinted) {
    const std::string key = "0123456789abcdef0123456789ABCDEF";
    const std::string iv = "fedcba9876543210";
    const CipherKey own = *cipherKeyFromText(key, iv);
    // Key and IV from [DBHOLD] decipher USER, and DEFAULT_PASSWORD replaces the built-in password.
    DbholdConfig c = read("[DBHOLD]\nCIPHER_KEY=" + key + "\nCIPHER_IV=" + iv +
                          "\nDEFAULT_PASSWORD=site-default\n" +
                          section("USER=" + encipherSetting("operator", own) + "\n"));
    EXPECT_EQ(c.user, "operator");
    EXPECT_EQ(c.password, "site-default");  // no PASSWORD in the section

    // A key or IV of the wrong length is refused by name; the built-in one stays in use.
    DbholdConfig bad = read("[DBHOLD]\nCIPHER_KEY=short\nCIPHER_IV=" + iv + "x\n" +
                            complete("USER=" + encipherSetting("kel_test", kBuiltinCipher) + "\n"));
    EXPECT_EQ(bad.user, "kel_test");
    EXPECT_EQ(texts(bad), (std::vector<std::string>{
                              "[DBHOLD] CIPHER_KEY is not 32 characters long; the default key is used",
                              "[DBHOLD] CIPHER_IV is not 16 characters long; the default IV is used",
                              "database user: kel*"}));
    // Neither the refused key text nor the IV appears in any printed line.
    for (const auto& text : texts(bad)) {
        EXPECT_EQ(text.find("short"), std::string::npos);
        EXPECT_EQ(text.find(iv), std::string::npos);
    }
}
