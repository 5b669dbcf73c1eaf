#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/foundation/APMValue.h"

// Work a reporter decides on while it holds its own lock or runs on its own
// queue, and hands to the front end only once it has let go of them: the
// front end may ask the screen-view reporter for the current screen, whose
// queue may at that moment be waiting for this reporter.
class APMPendingEvents {
public:
    void logInternalEvent(std::string origin, std::string name, APMParameters parameters);
    void add(std::function<void()> work) { work_.push_back(std::move(work)); }
    // Runs what was collected, in order, and forgets it.
    void run();

private:
    std::vector<std::function<void()>> work_;
};
