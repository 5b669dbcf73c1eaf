/*
 * Declares an in-memory window system. Windows are kept in a map by reference, and running
 * applications are returned exactly as they were added. Tests set the public fields (trust,
 * current process, unreadable applications) or read them (moves, trust queries). Window is public
 * so that a test can check what setWindowPosition stored.
 */
#pragma once

#include "platform/sim/Backend.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/WindowSystem.h"

namespace platform {

// Applications and windows made by a test.
class WindowSystemSim : public WindowSystem {
public:
    struct Window {
        // Position and size stay unset when a window is added without them, and the queries then
        // report nullopt.
        ProcessID pid = 0;
        std::optional<DisplayPoint> position;
        std::optional<DisplayPoint> size;
    };

    void addApplication(RunningApplication app);
    WindowRef addWindow(ProcessID pid, std::optional<DisplayPoint> position, std::optional<DisplayPoint> size);
    // at() throws std::out_of_range for an unknown reference, unlike the overridden lookups, which
    // return nullopt.
    const Window& window(WindowRef ref) const { return windows_.at(ref); }

    bool trusted = true;
    // Returned as is by currentProcessIdentifier; nothing ties it to the added applications.
    ProcessID currentPid = 1;
    std::set<ProcessID> unreadableApplications;  // their window list cannot be read
    // One pair for each successful setWindowPosition, in call order.
    std::vector<std::pair<WindowRef, DisplayPoint>> moves;
    std::vector<bool> trustQueries;  // the prompt flag of every trust query

    bool isProcessTrusted(bool prompt) override;
    ProcessID currentProcessIdentifier() override { return currentPid; }
    std::vector<RunningApplication> runningApplications() override { return apps_; }
    std::optional<std::vector<WindowRef>> windows(ProcessID pid) override;
    std::optional<DisplayPoint> windowPosition(WindowRef window) override;
    std::optional<DisplayPoint> windowSize(WindowRef window) override;
    bool setWindowPosition(WindowRef window, DisplayPoint position) override;
    std::optional<ProcessID> windowProcessIdentifier(WindowRef window) override;

private:
    std::vector<RunningApplication> apps_;
    std::map<WindowRef, Window> windows_;
    // References start at 1 and are never reused.
    WindowRef next_ = 1;
};

}  // namespace platform
