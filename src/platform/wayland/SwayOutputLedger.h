#pragma once

#include "platform/wayland/Backend.h"

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/wayland/OutputDescriptions.h"
#include "runtime/FileDescriptor.h"

namespace platform {

// The outputs this program has had sway make, kept for the login session
// in a small file ($XDG_RUNTIME_DIR) so that a later run finds them: sway
// 1.7 can neither remove nor disable a headless output, so the one made for
// the glasses (or for a virtual display) stays after the program ends, and
// the next run takes it again, by its name, instead of adding another.
// Each entry says what the output stands for and which process uses it;
// released, or left by a process that has ended, it is free. The entries
// belong to one compositor process: another one (sway started again) starts
// the list anew. The file stays locked while a ledger lives, so two runs
// never take the same output. Without a runtime folder nothing is kept and
// every output is a new one.
class SwayOutputLedger {
public:
    // The compositor is known by its process (the IPC socket's peer).
    explicit SwayOutputLedger(pid_t compositor);
    ~SwayOutputLedger();
    SwayOutputLedger(const SwayOutputLedger&) = delete;
    SwayOutputLedger& operator=(const SwayOutputLedger&) = delete;

    // The name of a free output that stood for the same thing and that the
    // compositor still lists, now this process's; none when there is none.
    std::optional<std::string> take(const OutputDescription& description, const std::set<std::string>& listed);
    // An output just made, used by this process.
    void add(const std::string& name, const OutputDescription& description);
    // This process no longer uses the output; gone says the compositor
    // removed it, so there is nothing left to take.
    void release(const std::string& name, bool gone);

    // The file's name in the runtime folder.
    static constexpr const char* kFileName = "stereovane-sway-outputs.json";

private:
    rt::FileDescriptor fd_;
    nlohmann::json outputs_ = nlohmann::json::array();
    pid_t compositor_;
    bool changed_ = false;
};

}  // namespace platform
