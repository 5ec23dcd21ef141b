// CCoreHubApp: the settings it reads at Init, the driver module cache (opened once, failures
// retried, only plain names from the core's folder), the fault-log size limit, the task queue
// and the three locks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "corehub/core_app.h"
#include "support/core_folder.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::test::TempDir;

namespace {

// Binary mode keeps the fault log's \r\n pairs byte for byte, so the record regex below sees them.
// A file that cannot be opened reads as an empty string, because nothing is copied out of its
// buffer.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Points KEL_CFG at an INI text of its own while it lives.
class ScopedIni {
public:
    // Every ScopedIni in a directory writes the same kel.cfg, so a later one in the same TempDir
    // replaces the earlier text.
    ScopedIni(const TempDir& dir, const std::string& text) : m_path(dir.file("kel.cfg"))
    {
        if (const char* old = std::getenv("KEL_CFG"))
            m_old = old;
        // The temporary stream is flushed and closed at the end of this statement, so the whole
        // text is on disk before any Init reads it.
        std::ofstream(m_path) << text;
        setenv("KEL_CFG", m_path.c_str(), 1);
    }
    // Only a non-empty saved value is put back, so a KEL_CFG that was set but empty ends up unset.
    ~ScopedIni()
    {
        if (m_old.empty())
            unsetenv("KEL_CFG");
        else
            setenv("KEL_CFG", m_old.c_str(), 1);
    }

private:
    std::string m_path;
    std::string m_old;
};

// Both "true" and "1" switch a flag on. "maybe" and a missing key both leave it off. A key the
// file lacks returns the caller's default, here 600.
TEST(CoreHubApp, InitReadsTheTwoSwitchesAndDefaultsThemToFalse)
{
    TempDir tmp;
    {
        ScopedIni ini(tmp, "[PARAMETER]\nGUARDOFF_ALL_ABNORMAL=true\nINFO_REMOVE_ALARMS=1\n");
        CCoreHubApp app;
        app.Init();
        EXPECT_TRUE(app.isGuardOffAllAbnormal());
        EXPECT_TRUE(app.isInfoRemoveAlarms());
        EXPECT_EQ(app.getCfgInt("PARAMETER", "CURRECTIME", 600), 600);
    }
    {
        ScopedIni ini(tmp, "[PARAMETER]\nGUARDOFF_ALL_ABNORMAL=maybe\n");
        CCoreHubApp app;
        app.Init();
        EXPECT_FALSE(app.isGuardOffAllAbnormal());
        EXPECT_FALSE(app.isInfoRemoveAlarms());
    }
}

TEST(CoreHubApp, AFileWithoutAKnownSectionIsNamedOnTheConsole)
{
    TempDir tmp;
    std::string noise;
    unsigned x = 12345;
    for (int i = 0; i < 4096; ++i) {  // the same "random" bytes every run
        x = x * 1103515245 + 12345;
        noise += static_cast<char>(x >> 16);
    }
    // tmp.file("kel.cfg") is the same path ScopedIni writes, so the message must name the file the
    // core actually read.
    const std::string said = "the configuration file " + tmp.file("kel.cfg") +
                             " holds no known section ([PARAMETER], [LOG], ...): every setting keeps its default";
    // Lower-case "[parameter]" still counts as the known section. A file of seeded noise bytes or
    // an unknown section such as [MISC] is named.
    for (const auto& [text, named] : std::vector<std::pair<std::string, bool>>{
             {noise, true},
             {"[MISC]\nA=1\n", true},
             {"[LOG]\nLEVEL=2\n", false},
             {"[parameter]\nCONFIGDB=SITE\n", false},
             {"[SITE]\nHOST=db\n", true},  // a connection section counts once [PARAMETER] names it
         }) {
        ScopedIni ini(tmp, text);
        // The app lives in an inner scope, so output from its construction, Init and destruction
        // is all captured before GetCapturedStdout.
        testing::internal::CaptureStdout();
        {
            CCoreHubApp app;
            app.Init();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        // Only the first 40 characters of the case go into a failure message, which keeps the
        // noise case readable.
        EXPECT_EQ(out.find(said) != std::string::npos, named) << text.substr(0, 40) << "\n" << out;
    }
}

// The cache works on the global object, pointed at a scratch copy of a test plug-in.
class ModuleCache : public ::testing::Test {
protected:
    // The global app is used, not a fresh one, so the module cache being tested is the one the
    // core itself keeps.
    void SetUp() override
    {
        app = getCoreHubApp();
        ASSERT_NE(app, nullptr);
        folder.Add("testplugins/libprobedrv.so", "libcachedrv.so");
    }

    CCoreHubApp* app = nullptr;
    kel::test::ScopedCoreFolder folder;
};

TEST_F(ModuleCache, OpensAModuleOnceAndRetriesAFailure)
{
    void* first = app->LoadLibrary("libcachedrv.so");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(app->LoadLibrary("libcachedrv.so"), first);

    EXPECT_EQ(app->LoadLibrary("liblatedrv.so"), nullptr);
    fs::copy_file(folder.file("libcachedrv.so"), folder.file("liblatedrv.so"));
    EXPECT_NE(app->LoadLibrary("liblatedrv.so"), nullptr) << "a failed open is not cached";
}

// Each rejected name is empty, a folder, contains a slash, or is absolute. The file behind the
// last two names does exist, so the refusal depends only on the form of the name.
TEST_F(ModuleCache, TakesOnlyPlainNamesFromTheCoresFolder)
{
    fs::create_directory(folder.file("sub"));
    fs::copy_file(folder.file("libcachedrv.so"), folder.file("sub/libsubdrv.so"));
    for (const std::string& name :
         {std::string(""), std::string("."), std::string(".."), std::string("sub/libsubdrv.so"),
          folder.file("libcachedrv.so"), std::string("../") + fs::path(folder.path()).filename().string() +
                                          "/libcachedrv.so"}) {
        EXPECT_EQ(app->LoadLibrary(name), nullptr) << name;
    }
    // A library the loader would find on its own search path is not taken either.
    EXPECT_EQ(app->LoadLibrary("libc.so.6"), nullptr);
}

// 4 MiB is 4194304 bytes. At 4194303 bytes a record is still appended, but once the file reaches
// 4194304 bytes nothing more is added. resize_file pads with zero bytes to reach each size.
TEST(CoreHubApp, FaultLogAppendsRecordsOnlyBelowFourMebibytes)
{
    TempDir tmp;
    const std::string file = tmp.file("log_fault.txt");

    CCoreHubApp::LoggerToFile(file, "Segmentation fault\r\n#00: f");
    std::regex record(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\r\nSegmentation fault\r\n#00: f\r\n\r\n)");
    EXPECT_TRUE(std::regex_match(readFile(file), record)) << readFile(file);

    for (auto [size, grows] : {std::pair{4194303, true}, std::pair{4194304, false}}) {
        fs::resize_file(file, size);
        CCoreHubApp::LoggerToFile(file, "x");
        EXPECT_EQ(fs::file_size(file) > static_cast<uintmax_t>(size), grows) << size;
    }
}

// order and threads are filled without a lock, which relies on one worker running the tasks one
// after another. The main thread polls only the atomic done.
TEST(CoreHubApp, TasksRunInOrderOnOneWorkerUntilRelease)
{
    CCoreHubApp app;
    app.Init();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(app.postTask([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            ++done;
        }), 1);
    }
    ASSERT_TRUE(kel::test::waitFor([&] { return done == 20; }, 5s));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads[0]), 20);

    // After Release, postTask returns 0 and the task is dropped, not run.
    app.Release();
    bool ran = false;
    EXPECT_EQ(app.postTask([&] { ran = true; }), 0);
    EXPECT_FALSE(ran);
}

// The service lock counts nested enters by one thread. The other thread can get in only after the
// second leave.
TEST(CoreHubApp, ServiceLockIsReleasedOnlyAfterAsManyLeavesAsEnters)
{
    CCoreHubApp app;
    app.ServiceEnterCriticalSection();
    app.ServiceEnterCriticalSection();
    std::atomic<bool> otherIn{false};
    std::thread other([&] {
        app.ServiceEnterCriticalSection();
        otherIn = true;
        app.ServiceLeaveCriticalSection();
    });
    app.ServiceLeaveCriticalSection();
    // The pause gives the other thread time to take the lock if one leave had freed it.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(otherIn) << "one leave of two must keep the lock";
    app.ServiceLeaveCriticalSection();
    other.join();
    EXPECT_TRUE(otherIn);
}

// A reader that holds the lock shared and a thread arriving while a writer waits both get in at
// once. The writer gets in only once the shared count drops to zero.
TEST(CoreHubApp, SharedEquipmentLockIsGrantedAgainWhileAWriterWaits)
{
    CCoreHubApp app;
    app.EquipEnterReadCriticalSection();
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        app.EquipEnterWriteCriticalSection();
        writerIn = true;
        app.EquipLeaveWriteCriticalSection();
    });
    std::this_thread::sleep_for(100ms);  // the writer is waiting by now
    EXPECT_FALSE(writerIn);

    // The holder takes it shared again (linkage from inside a value update), and so does a
    // thread that arrives now; neither waits behind the writer.
    ASSERT_TRUE(app.EquipTryEnterReadCriticalSection());
    std::atomic<bool> readerIn{false};
    std::thread reader([&] {
        app.EquipEnterReadCriticalSection();
        readerIn = true;
        app.EquipLeaveReadCriticalSection();
    });
    reader.join();
    EXPECT_TRUE(readerIn);
    // Main still holds its first shared entry here, so the writer stays out.
    app.EquipLeaveReadCriticalSection();
    EXPECT_FALSE(writerIn);

    app.EquipLeaveReadCriticalSection();
    writer.join();
    EXPECT_TRUE(writerIn);
    // Once the writer has left, shared entry is granted again.
    EXPECT_TRUE(app.EquipTryEnterReadCriticalSection());
    app.EquipLeaveReadCriticalSection();
}

}  // namespace
