// The crash handler in child processes (death tests): a fault in a thread leaves a record in
// "log_fault.txt" and a "memmap.bin" and ends with status 1; it never hangs, neither when
// another thread holds the equipment lock for ever, nor when standard output is stalled, nor
// when two threads fault at once; with no equipment loaded it leaves an old snapshot alone.
// Also the snapshot file's path rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/crash_handler.h"
#include "corehub/equip.h"
#include "support/equip_fixture.h"
#include "testsupport.h"

using namespace kel::test;
namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A fault of the kind a broken plug-in makes: a write through a pointer into the unmapped
// first page (read from a volatile, so the compiler cannot see where it points). Not a null
// pointer: the undefined-behaviour checker of a sanitizer build would end the process at
// the write, before the fault ever reached the handler.
volatile uintptr_t g_firstPage = 16;

__attribute__((noinline)) void WriteThroughWildPointer()
{
    *reinterpret_cast<int*>(g_firstPage) = 1;
}

void FaultInAThread()
{
    std::thread([] { WriteThroughWildPointer(); }).join();
}

class CrashHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each death test runs in a fresh process (re-executed, so threads and sanitizers are
        // no concern) that runs this set-up again: the folders have fixed names. The child
        // writes "log_fault.txt" into its working folder and the snapshot into the core's.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const fs::path base = fs::path(KEL_BIN_DIR).parent_path() / "crash-tests" / name;
        if (GTEST_FLAG_GET(internal_run_death_test).empty()) {  // the parent, not the child
            fs::remove_all(base);
            fs::create_directories(base / "work");
            fs::create_directories(base / "core");
        }
        workDir = (base / "work").string();
        coreDir = (base / "core").string();
        app = getCoreHubApp();
        ASSERT_NE(app, nullptr);
        savedPath = app->GetPath();
        app->SetPath(coreDir);
        MemEquipSource src;
        src.yc = {MakeYC(1)};
        registry.Add(LoadEquip(MakeEquipRow(1, 1), src));
    }
    void TearDown() override { app->SetPath(savedPath); }
    // Runs in the child before the fault.
    void EnterWorkDir() const
    {
        if (::chdir(workDir.c_str()) != 0) {
            ::_exit(99);
        }
        catch_signals();
    }
    std::string FaultLog() const { return ReadText(workDir + "/log_fault.txt"); }
    std::string Snapshot() const { return coreDir + "/memmap.bin"; }

    std::string workDir;
    std::string coreDir;
    CCoreHubApp* app = nullptr;
    std::string savedPath;
    RegistryScope registry;
};

}  // namespace

TEST_F(CrashHandler, AFaultInAThreadLeavesTheRecordAndTheSnapshotAndExitsWithOne)
{
    EXPECT_EXIT(
        {
            EnterWorkDir();
            FaultInAThread();
        },
        ::testing::ExitedWithCode(1), "");
    const std::string log = FaultLog();
    EXPECT_EQ(Count(log, "Segmentation fault\r\n#00: "), 1u) << log;
    EXPECT_NE(log.find("\r\n\r\n"), std::string::npos) << "the record's end";
    EXPECT_TRUE(fs::exists(Snapshot()));
    EXPECT_EQ(GetMapFile(), Snapshot());
}

TEST_F(CrashHandler, AnEquipmentLockHeldForEverOnlyCostsTheSnapshot)
{
    EXPECT_EXIT(
        {
            EnterWorkDir();
            std::thread([] {
                EquipWriteGuard held;
                for (;;) {
                    ::pause();
                }
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::raise(SIGABRT);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(Count(FaultLog(), "Aborted\r\n"), 1u);
    EXPECT_FALSE(fs::exists(Snapshot()));
}

TEST_F(CrashHandler, AStalledStandardOutputEndsThroughTheWatchdog)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds an asynchronous signal back while its thread blocks in write(2),
    // so the watchdog's alarm is never taken there.
    GTEST_SKIP() << "the watchdog's signal is held back under ThreadSanitizer";
#endif
    EXPECT_EXIT(
        {
            EnterWorkDir();
            // A pipe nobody reads, filled up: the handler's first write blocks for ever.
            int fds[2];
            if (::pipe(fds) != 0) {
                ::_exit(98);
            }
            ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
            const char block[4096] = {};
            while (::write(fds[1], block, sizeof block) > 0) {
            }
            ::fcntl(fds[1], F_SETFL, 0);
            ::dup2(fds[1], STDOUT_FILENO);
            FaultInAThread();
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(CrashHandler, TwoThreadsFaultingAtOnceLeaveOneRecord)
{
    EXPECT_EXIT(
        {
            EnterWorkDir();
            std::thread a([] { WriteThroughWildPointer(); });
            std::thread b([] { ::raise(SIGFPE); });
            a.join();
            b.join();
        },
        ::testing::ExitedWithCode(1), "");
    const std::string log = FaultLog();
    EXPECT_EQ(Count(log, "\r\n#00: "), 1u) << log;
}

TEST_F(CrashHandler, WithoutEquipmentAnOldSnapshotStays)
{
    {
        std::ofstream old(Snapshot());
        old << "old";
    }
    EXPECT_EXIT(
        {
            EnterWorkDir();
            {
                EquipWriteGuard lock;
                EquipArray.clear();  // nothing loaded (the child's copy only)
            }
            ::raise(SIGBUS);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadText(Snapshot()), "old");
    EXPECT_EQ(Count(FaultLog(), "Bus error\r\n"), 1u);
}

TEST(SnapshotPath, OneSlashBeforeTheNameAndTheBareNameWithoutAFolder)
{
    CCoreHubApp* app = getCoreHubApp();
    ASSERT_NE(app, nullptr);
    const std::string saved = app->GetPath();
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/kel", "/opt/kel/memmap.bin"}, {"/opt/kel/", "/opt/kel/memmap.bin"}, {"", "memmap.bin"}};
    for (const auto& [dir, file] : cases) {
        app->SetPath(dir);
        EXPECT_EQ(GetMapFile(), file);
    }
    app->SetPath(saved);
}
