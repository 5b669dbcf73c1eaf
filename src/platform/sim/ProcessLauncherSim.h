#pragma once

#include "platform/sim/Backend.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/ProcessLauncher.h"

namespace platform {

// Records what the application starts and ends, starting nothing. A test
// makes a program fail to start, or makes a running child end by itself.
class ProcessLauncherSim final : public ProcessLauncher {
public:
    struct Launch {
        std::string path;
        std::vector<std::string> arguments;
        int processIdentifier = 0;
        bool running = true;
        bool terminated = false;  // ended by the application
    };

    std::unique_ptr<ChildProcess> launch(const std::string& path, const std::vector<std::string>& arguments) override;

    // Programs whose start fails, as a missing program's does.
    std::vector<std::string> failingPaths;
    // Ends a running child as if it had exited by itself.
    void endByItself(int processIdentifier);

    const std::vector<Launch>& launches() const { return state_->launches; }

private:
    struct State {
        std::vector<Launch> launches;
        int nextProcessIdentifier = 1000;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform
