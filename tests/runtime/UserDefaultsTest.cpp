#include <gtest/gtest.h>

#include <fstream>

#include "runtime/Paths.h"
#include "runtime/UserDefaults.h"
#include "support/TestRuntime.h"

namespace {

TEST(UserDefaults, ValueOfTheWrongTypeReadsAsAbsent) {
    rt::UserDefaults d("suite");
    d.set("flag", true);
    d.set("count", 3);
    d.set("name", "x");
    d.set("ratio", 0.5);
    EXPECT_EQ(d.boolean("flag"), true);
    EXPECT_FALSE(d.integer("flag"));
    EXPECT_FALSE(d.boolean("count"));
    EXPECT_EQ(d.integer("count"), 3);
    EXPECT_EQ(d.number("count"), 3.0);
    EXPECT_FALSE(d.string("count"));
    EXPECT_FALSE(d.integer("ratio"));
    EXPECT_EQ(d.string("name"), "x");
    EXPECT_FALSE(d.string("missing"));
    d.remove("name");
    EXPECT_FALSE(d.object("name"));

    d.registerDefaults({{"fallback", 7}});
    EXPECT_EQ(d.integer("fallback"), 7);
    d.set("fallback", 8);
    EXPECT_EQ(d.integer("fallback"), 8);
}

TEST(UserDefaults, SuitesPersistThroughAFileReplacedWhole) {
    testsupport::TempHome home;
    const auto file = home.path() / "prefs" / "suite.plist";
    {
        rt::UserDefaults d("suite", file);
        d.set("isExtendMode", false);
        d.set("ai3DOptionRaw", 2);
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path(), file) << "a temporary file was left behind";

    rt::UserDefaults again("suite", file);
    EXPECT_EQ(again.boolean("isExtendMode"), false);
    EXPECT_EQ(again.integer("ai3DOptionRaw"), 2);

    std::ofstream(file, std::ios::trunc) << "garbage";
    rt::UserDefaults corrupt("suite", file);
    EXPECT_FALSE(corrupt.object("isExtendMode"));
}

TEST(UserDefaults, RuntimeKeepsOneObjectPerSuite) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createVirtual({.defaultsDirectory = home.path() / "defaults"});
    runtime->standardUserDefaults().set("k", 1);
    EXPECT_EQ(&runtime->standardUserDefaults(), &runtime->userDefaults(rt::Runtime::kStandardSuite));
    EXPECT_NE(&runtime->standardUserDefaults(), &runtime->userDefaults("other"));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "defaults" / (std::string(rt::Runtime::kStandardSuite) + ".plist")));
}

TEST(Paths, XdgVariablesAndTheirDefaults) {
    testsupport::TempHome home;
    EXPECT_EQ(rt::Paths::libraryDirectory(), home.path() / ".local/state");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(rt::Paths::stateHome(), home.path() / ".local/state");
    EXPECT_EQ(rt::Paths::applicationSupportDirectory(), home.path() / ".local/share");
    EXPECT_EQ(rt::Paths::preferencesDirectory(), home.path() / ".config/stereovane");
    unsetenv("HOME");
    EXPECT_FALSE(rt::Paths::libraryDirectory());
}

}  // namespace
