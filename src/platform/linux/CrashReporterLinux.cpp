// There is no crash-reporting service on this platform: the lines and keys
// the application hands over are kept in a small bounded memory log, which a
// crash handler could attach to a report.
#include "platform/linux/LinuxBackends.h"
#include <deque>
#include <map>
#include <mutex>

#include "platform/CrashReporter.h"

namespace platform {

namespace {

class MemoryCrashReporter final : public CrashReporter {
public:
    void log(const std::string& line) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        if (lines_.size() > kMaxLines) lines_.pop_front();
    }
    void setCustomValue(const std::string& key, const std::string& value) override {
        std::lock_guard lock(mutex_);
        keys_[key] = value;
    }

private:
    static constexpr std::size_t kMaxLines = 512;
    std::mutex mutex_;
    std::deque<std::string> lines_;
    std::map<std::string, std::string> keys_;
};

}  // namespace

std::shared_ptr<CrashReporter> makeCrashReporterLinux() { return std::make_shared<MemoryCrashReporter>(); }

}  // namespace platform
