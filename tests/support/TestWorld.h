#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/Platform.h"
#include "support/TestRuntime.h"

namespace testsupport {

// The world the tests of the application's layers run in: the machine's
// services (a recording system log and crash reporter, the real system
// information and HTTP client) and the seams of the layers above, filled
// with the parts that show nothing (no dialogs, no main window, no glasses,
// no analytics SDK, views no window shows). Devices (glasses, displays,
// capture, keyboard) are not installed: a test installs the simulated ones
// it drives. What a test installs afterwards replaces the world's part.
// Destroying it removes everything in the reverse order.
class TestWorld {
public:
    TestWorld();
    // Removes what it installed, in the reverse order.
    ~TestWorld();
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;
    // The runtime went first, taking what was installed with it.
    void forget() { undo_.clear(); }

private:
    template <class Service>
    void install(std::shared_ptr<Service> service);

    std::vector<std::function<void()>> undo_;
};

// A fresh virtual runtime in a temporary home, with the test world.
class WorldTest : public VirtualRuntimeTest {
protected:
    WorldTest() : world_(std::make_unique<TestWorld>()) {}
    ~WorldTest() override {
        if (!runtime_) world_->forget();
        world_.reset();
    }

    // The program stops and starts again: a fresh runtime with the options
    // (the same settings folder, say) and a fresh world in it.
    void restartRuntime(const rt::RuntimeOptions& options = {}) {
        world_.reset();
        runtime_.reset();
        runtime_ = rt::Runtime::createVirtual(options);
        world_ = std::make_unique<TestWorld>();
    }

    std::unique_ptr<TestWorld> world_;
};

}  // namespace testsupport
