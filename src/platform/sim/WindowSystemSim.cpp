/*
 * An in-memory window system. Tests add applications and windows; each window is keyed by a
 * reference counting up from 1, and the queries read that map. Trust checks return the public flag
 * and log their prompt argument. Successful position changes are logged in moves as well as
 * applied.
 */
#include "platform/sim/WindowSystemSim.h"

namespace platform {

void WindowSystemSim::addApplication(RunningApplication app) { apps_.push_back(std::move(app)); }

WindowRef WindowSystemSim::addWindow(ProcessID pid, std::optional<DisplayPoint> position,
                                     std::optional<DisplayPoint> size) {
    WindowRef ref = next_++;
    windows_[ref] = Window{pid, position, size};
    return ref;
}

bool WindowSystemSim::isProcessTrusted(bool prompt) {
    trustQueries.push_back(prompt);
    return trusted;
}

std::optional<std::vector<WindowRef>> WindowSystemSim::windows(ProcessID pid) {
    // An unreadable application gives nullopt, which is distinct from an empty list for a process
    // that has no windows.
    if (unreadableApplications.count(pid)) return std::nullopt;
    std::vector<WindowRef> result;
    for (const auto& [ref, w] : windows_) {
        // The map is ordered by reference, so windows come back in the order they were added.
        if (w.pid == pid) result.push_back(ref);
    }
    return result;
}

std::optional<DisplayPoint> WindowSystemSim::windowPosition(WindowRef window) {
    auto it = windows_.find(window);
    // nullopt both for an unknown window and for one added without a position.
    return it == windows_.end() ? std::nullopt : it->second.position;
}

std::optional<DisplayPoint> WindowSystemSim::windowSize(WindowRef window) {
    auto it = windows_.find(window);
    return it == windows_.end() ? std::nullopt : it->second.size;
}

bool WindowSystemSim::setWindowPosition(WindowRef window, DisplayPoint position) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    // Only moves of known windows are logged, and each one before the new position is stored.
    moves.emplace_back(window, position);
    it->second.position = position;
    return true;
}

std::optional<ProcessID> WindowSystemSim::windowProcessIdentifier(WindowRef window) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::nullopt;
    return it->second.pid;
}

}  // namespace platform
