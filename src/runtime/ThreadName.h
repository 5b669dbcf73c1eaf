#pragma once

#include <string>

namespace rt {

// Names the calling thread, as tools that list threads (top -H, gdb,
// /proc/PID/task/*/comm) show it. The system keeps 15 characters.
void nameCurrentThread(const std::string& name);

// The thread name of a queue's workers: the last part of its
// reverse-domain label ("com.quorix.Stereovane.DisplayLink" runs on
// "DisplayLink"), cut to what the system keeps.
std::string threadNameForLabel(const std::string& label);

}  // namespace rt
