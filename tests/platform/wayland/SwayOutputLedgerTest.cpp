// The record of the outputs this program had sway make, which a later run
// reads to take an output again instead of adding another: what is free to
// take, and what is dropped. The record lives in the runtime folder, here a
// temporary one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/wayland/SwayOutputLedger.h"

namespace {

using platform::OutputDescription;
using platform::SwayOutputLedger;

const OutputDescription kGlasses{"Quorix Air", false};
const OutputDescription kDummy{"Dummy 16:9", true};

class SwayOutputLedgerTest : public ::testing::Test {
protected:
    SwayOutputLedgerTest() {
        if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_ = saved;
        folder_ = std::filesystem::temp_directory_path() / ("ledger-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    ~SwayOutputLedgerTest() override {
        if (saved_) setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(folder_);
    }

    void write(const nlohmann::json& record) { std::ofstream(folder_ / SwayOutputLedger::kFileName) << record.dump(); }
    nlohmann::json read() {
        std::stringstream text;
        text << std::ifstream(folder_ / SwayOutputLedger::kFileName).rdbuf();
        return nlohmann::json::parse(text.str(), nullptr, false);
    }

    // A process that has ended.
    static pid_t endedProcess() {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }

    static constexpr pid_t kCompositor = 4242;
    std::filesystem::path folder_;
    std::optional<std::string> saved_;
};

TEST_F(SwayOutputLedgerTest, AReleasedOutputIsTakenAgainOnceAndOnlyForWhatItStoodFor) {
    const std::set<std::string> listed{"HEADLESS-1", "HEADLESS-2", "HEADLESS-3"};
    SwayOutputLedger(kCompositor).add("HEADLESS-2", kGlasses);
    SwayOutputLedger(kCompositor).add("HEADLESS-3", kDummy);
    // Both in use by this process: nothing to take.
    EXPECT_EQ(SwayOutputLedger(kCompositor).take(kGlasses, listed), std::nullopt);

    SwayOutputLedger(kCompositor).release("HEADLESS-2", false);
    SwayOutputLedger(kCompositor).release("HEADLESS-3", false);
    EXPECT_EQ(SwayOutputLedger(kCompositor).take(kGlasses, listed), "HEADLESS-2");
    EXPECT_EQ(SwayOutputLedger(kCompositor).take(kGlasses, listed), std::nullopt);  // taken
    // A virtual display of that name is another thing.
    EXPECT_EQ(SwayOutputLedger(kCompositor).take({kDummy.productName, false}, listed), std::nullopt);
    EXPECT_EQ(SwayOutputLedger(kCompositor).take(kDummy, listed), "HEADLESS-3");

    // An output the compositor removed leaves nothing to take.
    SwayOutputLedger(kCompositor).release("HEADLESS-2", true);
    EXPECT_EQ(read()["outputs"].size(), 1u);
}

TEST_F(SwayOutputLedgerTest, WhatAnotherRunStillUsesStaysItsWhatAnEndedOneUsedIsFree) {
    const std::set<std::string> listed{"HEADLESS-1", "HEADLESS-2", "HEADLESS-3", "HEADLESS-4", "HEADLESS-5"};
    write({{"compositor", kCompositor},
           {"outputs",
            {{{"name", "HEADLESS-2"}, {"product", kGlasses.productName}, {"virtual", false}, {"user", ::getppid()}},
             {{"name", "HEADLESS-9"}, {"product", kGlasses.productName}, {"virtual", false}, {"user", 0}},
             {{"name", "HEADLESS-4"}, {"product", kGlasses.productName}, {"virtual", false}, {"user", endedProcess()}}}}});
    // HEADLESS-2 is a live process's, HEADLESS-9 is no longer listed.
    EXPECT_EQ(SwayOutputLedger(kCompositor).take(kGlasses, listed), "HEADLESS-4");
    EXPECT_EQ(SwayOutputLedger(kCompositor).take(kGlasses, listed), std::nullopt);
    EXPECT_EQ(read()["outputs"].size(), 2u);

    // Another compositor (sway started again) has none of them.
    EXPECT_EQ(SwayOutputLedger(kCompositor + 1).take(kGlasses, listed), std::nullopt);
    const auto record = read();
    EXPECT_EQ(record["compositor"], kCompositor + 1);
    EXPECT_TRUE(record["outputs"].empty());
}

TEST_F(SwayOutputLedgerTest, WithoutARuntimeFolderNothingIsKept) {
    unsetenv("XDG_RUNTIME_DIR");
    SwayOutputLedger(kCompositor).add("HEADLESS-2", kGlasses);
    SwayOutputLedger(kCompositor).release("HEADLESS-2", false);
    EXPECT_EQ(SwayOutputLedger(kCompositor).take(kGlasses, {"HEADLESS-2"}), std::nullopt);
}

}  // namespace
