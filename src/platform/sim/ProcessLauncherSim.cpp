/*
 * A process launcher that starts nothing. Each launch whose path is not in failingPaths gets the
 * next identifier, counting up from 1000, and a Launch record in a State shared with the returned
 * Child. Because the Child holds that shared State, it can update its record even after the
 * launcher is gone. Terminating or destroying a Child marks its record as ended by the
 * application. endByItself only clears running.
 */
#include "platform/sim/ProcessLauncherSim.h"

#include <algorithm>

namespace platform {

namespace {

template <class State>
auto* findLaunch(State& state, int processIdentifier) {
    auto it = std::find_if(state.launches.begin(), state.launches.end(),
                           [&](const auto& launch) { return launch.processIdentifier == processIdentifier; });
    return it == state.launches.end() ? nullptr : &*it;
}

}  // namespace

std::unique_ptr<ChildProcess> ProcessLauncherSim::launch(const std::string& path,
                                                         const std::vector<std::string>& arguments) {
    // A failing path gets no identifier and no record.
    if (std::find(failingPaths.begin(), failingPaths.end(), path) != failingPaths.end()) return nullptr;
    const int pid = state_->nextProcessIdentifier++;
    state_->launches.push_back(Launch{path, arguments, pid});

    class Child final : public ChildProcess {
    public:
        Child(std::shared_ptr<State> state, int pid) : state_(std::move(state)), pid_(pid) {}
        // Destroying a child ends it just as terminate() would, so a dropped handle counts as a
        // process the application ended.
        ~Child() override { terminate(); }
        void terminate() override {
            auto* launch = findLaunch(*state_, pid_);
            // A child that has already stopped, by itself or through an earlier terminate, keeps
            // its terminated flag as it was. A self-ended process therefore never reads as
            // terminated.
            if (!launch->running) return;
            launch->running = false;
            launch->terminated = true;
        }
        bool isRunning() const override { return findLaunch(*state_, pid_)->running; }
        int processIdentifier() const override { return pid_; }

    private:
        std::shared_ptr<State> state_;
        int pid_;
    };
    return std::make_unique<Child>(state_, pid);
}

void ProcessLauncherSim::endByItself(int processIdentifier) {
    if (auto* launch = findLaunch(*state_, processIdentifier)) launch->running = false;
}

}  // namespace platform
