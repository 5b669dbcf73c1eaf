#pragma once

#include <string>
#include <vector>

// What the log bridge needs of the SDK's monitor: one diagnostic with a level,
// a message code, a message and its context texts. The engine hands in its
// shared monitor; tests hand in a recorder.
class APMPixieMonitor {
public:
    virtual ~APMPixieMonitor() = default;
    virtual void logWithLevel(int level, int messageCode, const std::string& message,
                              const std::vector<std::string>& contexts) = 0;
};
