// The system log on Linux is standard error, which the journal collects for
// a program started by the session manager. Debug lines are not written, as a
// system log keeps them off unless asked.
#include "platform/linux/LinuxBackends.h"
#include <cstdio>
#include <mutex>

#include "platform/SystemLog.h"

namespace platform {

namespace {

class StderrSystemLog final : public SystemLog {
public:
    bool isEnabled(LogType type) const override { return type != LogType::Debug; }

    void write(LogType type, const std::string& text) override {
        static const char* const kNames[] = {"debug", "info", "default", "error", "fault"};
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "stereovane[%s] %s\n", kNames[static_cast<int>(type)], text.c_str());
    }

private:
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<SystemLog> makeSystemLogLinux() { return std::make_shared<StderrSystemLog>(); }

}  // namespace platform
