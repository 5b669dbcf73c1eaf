#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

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

}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int linesNaming(const std::string& text, const std::filesystem::path& p) {
    int n = 0;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.substr(at, end - at).find(p.string()) != std::string::npos) ++n;
    }
    return n;
}

// Whatever sits at the path, the suite opens at once, says once what was
// wrong and where, and starts from its defaults; nothing there is lost.
TEST(UserDefaults, ABadFileIsSaidOnceAndNothingOfItIsLost) {
    const std::string plist = rt::Value(rt::Value::Dictionary{{"isExtendMode", true}}).toPlistXML();
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* said;
        std::optional<std::string> corrupt;  // kept as <name>.corrupt
    };
    const Case cases[] = {
        {"directory", [](const auto& p) { std::filesystem::create_directories(p / "inside"); }, "not a regular file", {}},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"FIFO", [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file", {}},
        {"garbage", [](const auto& p) { std::ofstream(p) << "garbage"; }, "not a valid property list", "garbage"},
        {"truncated", [&](const auto& p) { std::ofstream(p) << plist.substr(0, plist.size() / 2); },
         "not a valid property list", plist.substr(0, plist.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        const auto file = home.path() / "suite.plist";
        auto corrupt = file;
        corrupt += ".corrupt";
        std::ofstream(corrupt) << "an older bad file";
        c.make(file);

        testing::internal::CaptureStderr();
        {
            rt::UserDefaults d("suite", file);
            EXPECT_FALSE(d.object("isExtendMode"));
            d.set("ai3DOptionRaw", 2);
            EXPECT_EQ(d.integer("ai3DOptionRaw"), 2);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(linesNaming(said, file), 1) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.corrupt) {
            // The newest bad file only, beside a fresh file with the new value.
            EXPECT_EQ(readFile(corrupt), *c.corrupt);
            EXPECT_EQ(rt::UserDefaults("suite", file).integer("ai3DOptionRaw"), 2);
        } else {
            // In memory only: what was there is left as it was.
            EXPECT_EQ(readFile(corrupt), "an older bad file");
            EXPECT_FALSE(std::filesystem::is_regular_file(file));
        }
    }
}

// A folder that cannot take the file keeps the values in memory and says so
// once, however many writes fail.
TEST(UserDefaults, AFailedWriteIsSaidOnceWithTheFileAndTheReason) {
    testsupport::TempHome home;
    const auto file = home.path() / "prefs" / "suite.plist";
    testing::internal::CaptureStderr();
    rt::UserDefaults d("suite", file);
    std::ofstream(home.path() / "prefs") << "a file where the folder should be";
    d.set("a", 1);
    d.set("b", 2);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesNaming(said, file), 1) << said;
    EXPECT_NE(said.find("could not write"), std::string::npos) << said;
    EXPECT_NE(said.find("Not a directory"), std::string::npos) << said;
    EXPECT_EQ(d.integer("b"), 2);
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
