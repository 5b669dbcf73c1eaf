#include "support/TestRuntime.h"

#include <cstdlib>
#include <random>

namespace testsupport {

namespace {
const char* const kVariables[4] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
}

TempHome::TempHome() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("stereovane-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
    for (int i = 0; i < 4; ++i) {
        if (const char* v = std::getenv(kVariables[i])) {
            had_[i] = true;
            saved_[i] = v;
        }
    }
    setenv("HOME", path_.c_str(), 1);
    setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (path_ / ".local/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
}

TempHome::~TempHome() {
    for (int i = 0; i < 4; ++i) {
        if (had_[i]) setenv(kVariables[i], saved_[i].c_str(), 1);
        else unsetenv(kVariables[i]);
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

VirtualRuntimeTest::VirtualRuntimeTest() : runtime_(rt::Runtime::createVirtual()) {}

VirtualRuntimeTest::~VirtualRuntimeTest() {
    // Work still queued belongs to this test; it is dropped with the runtime.
    runtime_.reset();
}

}  // namespace testsupport
