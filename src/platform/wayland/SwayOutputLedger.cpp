#include "platform/wayland/SwayOutputLedger.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

constexpr char kCompositorKey[] = "compositor";
constexpr char kOutputsKey[] = "outputs";
constexpr char kNameKey[] = "name";
constexpr char kProductKey[] = "product";
constexpr char kVirtualKey[] = "virtual";
constexpr char kUserKey[] = "user";

bool processAlive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

auto named(const std::string& name) {
    return [&name](const nlohmann::json& entry) { return entry.is_object() && entry.value(kNameKey, "") == name; };
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::pread(fd, buffer, sizeof buffer, off_t(text.size()))) > 0) text.append(buffer, std::size_t(n));
    return text;
}

}  // namespace

SwayOutputLedger::SwayOutputLedger(pid_t compositor) : compositor_(compositor) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime || compositor <= 0) return;
    const std::string path = std::string(runtime) + "/" + kFileName;
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_.valid()) return;
    if (::flock(fd_.get(), LOCK_EX) != 0) {
        fd_.reset();
        return;
    }
    const auto record = nlohmann::json::parse(readAll(fd_.get()), nullptr, false);
    // What another compositor made is gone with it.
    if (record.is_object() && record.value(kCompositorKey, 0) == compositor && record.contains(kOutputsKey) &&
        record[kOutputsKey].is_array())
        outputs_ = record[kOutputsKey];
    else
        changed_ = true;
}

SwayOutputLedger::~SwayOutputLedger() {
    if (!fd_.valid()) return;
    if (changed_) {
        const std::string text = nlohmann::json{{kCompositorKey, compositor_}, {kOutputsKey, outputs_}}.dump();
        if (::ftruncate(fd_.get(), 0) == 0) {
            std::size_t written = 0;
            while (written < text.size()) {
                const ssize_t n = ::pwrite(fd_.get(), text.data() + written, text.size() - written, off_t(written));
                if (n <= 0) break;
                written += std::size_t(n);
            }
        }
    }
    // Closing the descriptor releases the lock.
}

std::optional<std::string> SwayOutputLedger::take(const OutputDescription& description,
                                                  const std::set<std::string>& listed) {
    // Entries of outputs the compositor no longer has are dropped on the way.
    const auto before = outputs_.size();
    outputs_.erase(std::remove_if(outputs_.begin(), outputs_.end(),
                                  [&](const nlohmann::json& entry) {
                                      return !entry.is_object() || !listed.count(entry.value(kNameKey, ""));
                                  }),
                   outputs_.end());
    changed_ = changed_ || outputs_.size() != before;
    for (auto& entry : outputs_) {
        if (entry.value(kProductKey, "") != description.productName ||
            entry.value(kVirtualKey, false) != description.isVirtualDevice || processAlive(entry.value(kUserKey, 0)))
            continue;
        entry[kUserKey] = ::getpid();
        changed_ = true;
        return entry.value(kNameKey, "");
    }
    return std::nullopt;
}

void SwayOutputLedger::add(const std::string& name, const OutputDescription& description) {
    const auto entry = std::find_if(outputs_.begin(), outputs_.end(), named(name));
    if (entry != outputs_.end()) {
        (*entry)[kUserKey] = ::getpid();
    } else {
        outputs_.push_back({{kNameKey, name},
                            {kProductKey, description.productName},
                            {kVirtualKey, description.isVirtualDevice},
                            {kUserKey, ::getpid()}});
    }
    changed_ = true;
}

void SwayOutputLedger::release(const std::string& name, bool gone) {
    const auto entry = std::find_if(outputs_.begin(), outputs_.end(), named(name));
    if (entry == outputs_.end()) return;
    if (gone)
        outputs_.erase(entry);
    else
        (*entry)[kUserKey] = 0;
    changed_ = true;
}

}  // namespace platform
