// The built libdbhold.so as modules see it: its exported names, encrypt and decrypt through
// dlsym, a load with unreadable settings that must leave the process running, a missing
// connection section or key named on the console and in the pool's log, and the pool client
// bound to libraries that are missing or incomplete.
#include "common/dbhold_client.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string kLibrary = std::string(KEL_BIN_DIR) + "/libdbhold.so";

std::string run(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace

TEST(DbholdLibrary, ExportsOnlyItsFunctionsAndThePoolPointer) {
    // Strong definitions only: weak and unique symbols are inline template code of the
    // standard library and the connector's headers, not our interface.
    std::istringstream nm(run("nm -D --defined-only " + kLibrary));
    std::set<std::string> names;
    for (std::string line; std::getline(nm, line);) {
        std::istringstream fields(line);
        std::string addr, type, name;
        fields >> addr >> type >> name;
        if (type == "T" || type == "D" || type == "B" || type == "R") names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"getConnection", "releaseConnection", "_Z7encryptB5cxx11PKc",
                                            "_Z7decryptB5cxx11PKc", "pGlbDbHold"}));
}

TEST(DbholdLibrary, EncryptAndDecryptRoundTripThroughTheExports) {
    void* lib = dlopen(kLibrary.c_str(), RTLD_LAZY);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto enc = reinterpret_cast<std::string (*)(const char*)>(dlsym(lib, "_Z7encryptB5cxx11PKc"));
    auto dec = reinterpret_cast<std::string (*)(const char*)>(dlsym(lib, "_Z7decryptB5cxx11PKc"));
    ASSERT_TRUE(enc && dec);
    for (const char* text : {"", "kel_test", "a text longer than two AES blocks, with 汉字"}) {
        EXPECT_EQ(dec(enc(text).c_str()), text);
    }
    // The settings the fixture writes come from the openssl tool with the same defaults.
    EXPECT_EQ(enc("kel_test"), run("printf %s kel_test | openssl enc -aes-256-cbc -base64 -A -K "
                                   "4b656c476174657761794462686f6c6453657474696e67734b657932303236"
                                   "21 -iv 4b656c4462686f6c6449562d32303236"));
    EXPECT_THROW(dec("not base64!"), std::invalid_argument);

    // A text enciphered under another key: reported, and what the update step gave comes back.
    std::string other = run("printf %s 0123456789abcdefXYZ | openssl enc -aes-256-cbc -base64 -A -K " +
                            std::string(64, '1') + " -iv " + std::string(32, '2'));
    testing::internal::CaptureStdout();
    std::string partial = dec(other.c_str());
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "Encryption failed after to update Final \n");
    EXPECT_EQ(partial.size(), 16u);
    dlclose(lib);
}

TEST(DbholdLibrary, UnreadableSettingsLeaveTheProcessRunning) {
    kel::test::TempDir dir;
    const std::string cfg = dir.file("kel.cfg");
    std::ofstream(cfg) << "[PARAMETER]\nCONFIGDB=DB\n[DB]\nUSER=@@@\nPASSWORD=%%%\n";
    kel::test::ProcessOptions options;
    options.env = {"KEL_CFG=" + cfg};
    auto r = kel::test::runProcess({std::string(KEL_DBHOLD_FIXTURE_DIR) + "/dbhold_load_probe", kLibrary},
                                   std::chrono::seconds(20), options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("] [DB] USER is not valid Base64; the setting is ignored and the default is used\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] [DB] PASSWORD is not valid Base64"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("loaded\n"), std::string::npos) << r.out;
}

TEST(DbholdLibrary, AMissingConnectionSectionOrKeyIsNamedOnTheConsoleAndInTheLog) {
    struct Case {
        std::string settings;
        std::string said;  // after "<file>: "
    };
    const Case cases[] = {
        {"[PARAMETER]\nCONFIGDB=MYSQL\n[MYSQL_DB]\nHOST=db\nPORT=3307\nDATABASE=kel\n",
         "[PARAMETER] CONFIGDB names the section [MYSQL], which the file does not hold; the defaults are used "
         "instead: HOST 127.0.0.1, PORT 3306, DATABASE tivra, the default user and password"},
        {"[PARAMETER]\nCONFIGDB=DB\n[DB]\nHOST=db\nPROT=3307\nDATABASE=kel\n",
         "the section [DB] has no PORT; the defaults are used instead: PORT 3306"},
    };
    for (const auto& c : cases) {
        kel::test::TempDir dir;
        const std::string cfg = dir.file("kel.cfg");
        std::ofstream(cfg) << "[LOG]\nDIR=" << dir.file("logs") << "\nCONSOLE=0\n" << c.settings;
        kel::test::ProcessOptions options;
        options.env = {"KEL_CFG=" + cfg};
        auto r = kel::test::runProcess({std::string(KEL_DBHOLD_FIXTURE_DIR) + "/dbhold_load_probe", kLibrary},
                                       std::chrono::seconds(20), options);
        // The process goes on with the defaults.
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("loaded\n"), std::string::npos) << r.out;
        const std::string said = cfg + ": " + c.said;
        EXPECT_EQ(occurrences(r.out, "] " + said + "\n"), 1u) << r.out;
        std::ifstream log(dir.file("logs/libdbhold.so.log"));
        std::stringstream logged;
        logged << log.rdbuf();
        EXPECT_EQ(occurrences(logged.str(), "[warning] " + said + "\n"), 1u) << logged.str();
    }
}

TEST(DbholdClientBinding, MissingOrIncompletePoolLibraryGivesNoConnection) {
    testing::internal::CaptureStdout();
    {
        CDbhold missing("/nonexistent/libdbhold.so");
        EXPECT_EQ(missing.getConnection(10), nullptr);
    }
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "/nonexistent/libdbhold.so: cannot open shared object file: No such file or directory\n");

    const std::string fixture = std::string(KEL_DBHOLD_FIXTURE_DIR) + "/libdbhold_no_release.so";
    testing::internal::CaptureStdout();
    CDbhold incomplete(fixture);
    said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.rfind("Cannot load symbol 'releaseConnection': ", 0), 0u) << said;
    // Borrowing from it would hold a slot for good: the client does not even ask.
    EXPECT_EQ(incomplete.getConnection(10), nullptr);
    void* lib = dlopen(fixture.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(*static_cast<int*>(dlsym(lib, "gGetCalls")), 0);
    dlclose(lib);
}
