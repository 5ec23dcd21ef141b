// The module frame: the load hook of a module with its own class, the INI readers, a
// configuration that cannot be loaded, path splitting, the module loader and the
// configuration path.
#include <gtest/gtest.h>

#include <cstring>

#include "common/exproc_app.h"
#include "common/kel_cfg.h"
#include "common/module_app.h"
#include "common/module_loader.h"
#include "common/split_path.h"
#include "test_util.h"

namespace {

const std::string kFixtureModule = std::string(KEL_FIXTURE_DIR) + "/libframe_module.so";

TEST(ModuleFrame, TestProgramGetsTheDefaultApplicationObject)
{
    ASSERT_NE(getApp(), nullptr);
    EXPECT_EQ(getApp()->GetModuleName(), "common_tests");
    EXPECT_EQ(std::filesystem::canonical(getModulePath()), std::filesystem::canonical(KEL_BIN_DIR));
}

// The unload deletes the module's object while its static objects still stand (the release
// may use them), and a static first used by the release is destroyed with the module: left to
// the process's exit, its destructor would be called in a module no longer mapped.
TEST(ModuleFrame, ModuleHasItsOwnObjectAndUnloadDeletesItBeforeItsStatics)
{
    int unloaded = 0;
    int staticAlive = 0;
    int lateGone = 0;
    {
        CModuleHandle module(kFixtureModule);
        ASSERT_TRUE(module.IsOpen()) << module.Error();
        EXPECT_EQ(module.Symbol<int (*)()>("fixture_is_own_class")(), 1);
        EXPECT_NE(module.Symbol<void* (*)()>("fixture_app")(), static_cast<void*>(getApp()));
        EXPECT_STREQ(module.Symbol<const char* (*)()>("fixture_module_name")(), "libframe_module.so");
        EXPECT_EQ(std::filesystem::canonical(module.Symbol<const char* (*)()>("fixture_module_path")()),
                  std::filesystem::canonical(KEL_FIXTURE_DIR));
        module.Symbol<void (*)(int*, int*, int*)>("fixture_set_unload_flag")(&unloaded, &staticAlive, &lateGone);
        EXPECT_EQ(unloaded, 0);
    }
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // (The sanitizers keep closed libraries mapped, so no unload hook runs under them.)
    EXPECT_EQ(unloaded, 1);
    EXPECT_EQ(staticAlive, 1);
    EXPECT_EQ(lateGone, 1);
#endif
}

TEST(ModuleFrame, SettingsReadersFallBackToTheirDefaults)
{
    TempDir dir;
    std::string cfg = dir.write("kel.cfg",
        "[PARAMETER]\n"
        "CURRECTIME=abc\nHEX=0x10\nNEG=-42\nEMPTY=\nTAIL=12x\nBLANK= 7 \n"
        "B1=Yes\nB2=of\nB3=on\nB4=0\nB5=maybe\nNAME=站点 1\n"
        "[parameter2]\nKEY=v\n"
        "[LOG]\nDIR=" + dir.path() + "\nCONSOLE=0\n");
    ScopedEnv env("KEL_CFG", cfg);
    CModuleApp app;
    app.Init();

    struct IntCase { const char* key; int64_t expect; } ints[] = {
        {"CURRECTIME", 600}, {"HEX", 16}, {"NEG", -42}, {"EMPTY", 600},
        {"TAIL", 600}, {"BLANK", 7}, {"ABSENT", 600},
    };
    for (const auto& c : ints)
        EXPECT_EQ(app.getCfgInt("PARAMETER", c.key, 600), c.expect) << c.key;

    struct BoolCase { const char* key; int def; bool expect; } bools[] = {
        {"B1", 0, true}, {"B2", 1, false}, {"B3", 0, true}, {"B4", 1, false},
        {"B5", 1, true}, {"B5", 0, false}, {"EMPTY", 1, true}, {"ABSENT", 0, false},
    };
    for (const auto& c : bools)
        EXPECT_EQ(app.getCfgBool("PARAMETER", c.key, c.def), c.expect) << c.key;

    EXPECT_EQ(app.getCfgString("parameter", "name"), "站点 1");  // names match in any case
    EXPECT_EQ(app.getCfgString("PARAMETER", "ABSENT"), "");
    EXPECT_EQ(app.getCfgString("PARAMETER2", "KEY"), "v");
}

TEST(ModuleFrame, MissingConfigurationGivesEveryDefault)
{
    TempDir dir;
    ScopedEnv env("KEL_CFG", dir.file("absent.cfg"));
    CModuleApp app;
    // The test program's own name: the logger library hands back the logger it already has,
    // instead of opening a file in the default log folder.
    app.SetModuleName("common_tests");
    app.Init();
    EXPECT_EQ(app.GetIni(), nullptr);
    EXPECT_EQ(app.getCfgInt("PARAMETER", "CURRECTIME", 600), 600);
    EXPECT_EQ(app.getCfgString("PARAMETER", "DATABASE"), "");
    EXPECT_TRUE(app.getCfgBool("PARAMETER", "X", 1));
}

TEST(ModuleFrame, ConfigurationThatCannotBeLoadedIsLoggedInTheModuleKindsWords)
{
    // Both objects take this program's name, so they log into its own log:
    // "<[LOG] DIR>/<program>.log". The core's frame names the path in an error, the processors'
    // frame warns without it.
    const std::string log = getCfgString("LOG", "DIR") + "/" + getApp()->GetModuleName() + ".log";
    TempDir dir;
    const std::string absent = dir.file("absent.cfg");
    ScopedEnv env("KEL_CFG", absent);
    CModuleApp core;
    CExProcApp processor;
    const std::pair<CModuleApp*, std::string> cases[] = {
        {&core, "] [error] open config file(" + absent + ") failed\n"},
        {&processor, "] [warning] Open config file failed\n"},
    };
    for (const auto& [app, line] : cases) {
        const size_t before = ReadFile(log).size();
        app->SetModuleName(getApp()->GetModuleName());
        app->Init();
        EXPECT_EQ(app->GetIni(), nullptr);
        const std::string fresh = ReadFile(log).substr(before);
        EXPECT_NE(fresh.find(line), std::string::npos) << fresh;
        EXPECT_EQ(fresh.find("onfig file"), fresh.rfind("onfig file")) << fresh;  // one line
    }
}

TEST(ModuleFrame, ConfigurationPathFollowsTheEnvironment)
{
    {
        ScopedEnv env("KEL_CFG", "/tmp/other.cfg");
        EXPECT_EQ(KelCfgPath(), "/tmp/other.cfg");
    }
    ScopedEnv empty("KEL_CFG", "");
    EXPECT_EQ(KelCfgPath(), "/etc/kel/kel.cfg");
}

TEST(ModuleFrame, LoadFailureTextsCarryTheName)
{
    EXPECT_EQ(msgLoadDLLfailed("libx.so"), "libx.so加载未成功");
    EXPECT_EQ(msgLoadDLLSymbolFailed("lib%s.so"), "lib%s.so加载接口函数失败");
}

TEST(SplitPath, Table)
{
    struct Case { const char *path, *dir, *name, *ext; } cases[] = {
        {"/usr/lib/libx.so", "/usr/lib", "libx", ".so"},
        {"/opt/a/b.tar.gz", "/opt/a", "b.tar", ".gz"},
        {"/opt/a/", "/opt/a/", "", ""},
        {"bare", "", "bare", ""},
        {"a.b.c", "", "a.b", ".c"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        char drive[64] = "x", dir[64], name[64], ext[64];
        _splitpath(c.path, drive, dir, name, ext);
        EXPECT_STREQ(drive, "");
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
    char dir[4] = "x", name[4] = "x", ext[4] = "x";
    _splitpath(nullptr, nullptr, dir, name, ext);
    EXPECT_STREQ(dir, "");
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(ext, "");
}

TEST(ModuleLoader, ErrorsNameThePathAndTheLoaderText)
{
    CModuleHandle missing("libkel_no_such_module.so");
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_NE(missing.LoaderError().find("libkel_no_such_module.so"), std::string::npos);
    EXPECT_EQ(missing.Error().rfind("libkel_no_such_module.so: ", 0), 0u);
    EXPECT_EQ(missing.RawSymbol("x"), nullptr);

    CModuleHandle module(kFixtureModule);
    ASSERT_TRUE(module.IsOpen());
    EXPECT_EQ(module.RawSymbol("no_such_symbol"), nullptr);
    EXPECT_NE(module.Error().find("'no_such_symbol'"), std::string::npos);
    EXPECT_NE(module.Error().find(kFixtureModule), std::string::npos);
    EXPECT_NE(module.RawSymbol("fixture_app"), nullptr);
    EXPECT_EQ(module.Error(), "");

    // Moving hands the handle over; only the new owner closes it.
    CModuleHandle moved(std::move(module));
    EXPECT_FALSE(module.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    CModuleHandle assigned;
    assigned = std::move(moved);
    EXPECT_NE(assigned.RawSymbol("fixture_app"), nullptr);
}

}  // namespace
