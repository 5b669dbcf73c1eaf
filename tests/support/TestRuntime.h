#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "runtime/Runtime.h"

namespace testsupport {

// A temporary folder that HOME and the XDG variables point at while it
// lives, so nothing a test writes reaches the user's real folders.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string saved_[4];
    bool had_[4] = {};
};

// The fixture most tests use: a fresh virtual runtime (and so fresh shared
// instances and in-memory user defaults) in a temporary home.
class VirtualRuntimeTest : public ::testing::Test {
protected:
    VirtualRuntimeTest();
    ~VirtualRuntimeTest() override;

    rt::Runtime& runtime() { return *runtime_; }
    void advance(double seconds) { runtime_->advance(seconds); }
    std::size_t drain() { return runtime_->runUntilIdle(); }
    double uptime() { return runtime_->clock().uptime(); }

    TempHome home_;
    std::unique_ptr<rt::Runtime> runtime_;
};

}  // namespace testsupport
