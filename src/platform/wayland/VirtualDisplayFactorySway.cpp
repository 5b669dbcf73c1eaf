// Virtual displays on sway (and wlroots compositors that speak its IPC):
// the compositor makes a headless output on request (create_output), which
// is then given the display's mode and placed right of the others. A
// virtual display that goes is unplugged where the compositor can (sway
// 1.8), else disabled; sway 1.7 headless outputs refuse both and stay until
// sway ends, so the next display that stands for the same thing, in this
// run or a later one, takes that output again. The same kind of output
// stands for a monitor of simulated hardware (the simulated glasses'
// display): it is listed under the monitor's EDID name rather than as a
// virtual display.
#include "platform/wayland/WaylandBackends.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/VirtualDisplayFactory.h"
#include "platform/wayland/OutputDescriptions.h"
#include "platform/wayland/SwayOutputLedger.h"
#include "runtime/FileDescriptor.h"

namespace platform {

namespace {

// How long one IPC exchange may take.
constexpr int kIpcTimeoutSeconds = 2;
constexpr char kIpcMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kGetOutputs = 3;
constexpr double kDefaultRefreshRate = 60;

// One connection to the compositor's IPC socket per exchange.
class SwayIpc {
public:
    explicit SwayIpc(std::string socketPath) : path_(std::move(socketPath)) {}

    std::optional<nlohmann::json> exchange(std::uint32_t type, const std::string& payload) const {
        const rt::FileDescriptor socket = connectSocket();
        const int fd = socket.get();
        if (fd < 0) return std::nullopt;
        std::string message(kIpcMagic, sizeof kIpcMagic);
        const std::uint32_t header[2] = {std::uint32_t(payload.size()), type};
        message.append(reinterpret_cast<const char*>(header), sizeof header);
        message += payload;
        if (!writeAll(fd, message.data(), message.size())) return std::nullopt;
        char replyHeader[sizeof kIpcMagic + 8];
        if (!readAll(fd, replyHeader, sizeof replyHeader)) return std::nullopt;
        if (std::memcmp(replyHeader, kIpcMagic, sizeof kIpcMagic) != 0) return std::nullopt;
        std::uint32_t length = 0;
        std::memcpy(&length, replyHeader + sizeof kIpcMagic, sizeof length);
        std::string body(length, '\0');
        if (!readAll(fd, body.data(), body.size())) return std::nullopt;
        auto json = nlohmann::json::parse(body, nullptr, false);
        if (json.is_discarded()) return std::nullopt;
        return json;
    }

    // The compositor's process, which answers at the socket; 0 when none does.
    pid_t compositor() const {
        const rt::FileDescriptor socket = connectSocket();
        ucred peer{};
        socklen_t size = sizeof peer;
        if (!socket.valid() || ::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return 0;
        return peer.pid;
    }

    // True when every command of the line succeeded.
    bool run(const std::string& command) const {
        auto reply = exchange(kRunCommand, command);
        if (!reply || !reply->is_array()) return false;
        return std::all_of(reply->begin(), reply->end(),
                           [](const nlohmann::json& r) { return r.value("success", false); });
    }

    std::optional<nlohmann::json> outputs() const {
        auto reply = exchange(kGetOutputs, {});
        if (!reply || !reply->is_array()) return std::nullopt;
        return reply;
    }

private:
    // Connected to the compositor, or fd -1.
    rt::FileDescriptor connectSocket() const {
        rt::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.valid()) return socket;
        timeval timeout{kIpcTimeoutSeconds, 0};
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() >= sizeof address.sun_path) return rt::FileDescriptor();
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return rt::FileDescriptor();
        return socket;
    }

    static bool writeAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n <= 0) return false;
            data += n;
            size -= std::size_t(n);
        }
        return true;
    }
    static bool readAll(int fd, char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::read(fd, data, size);
            if (n <= 0) return false;
            data += n;
            size -= std::size_t(n);
        }
        return true;
    }

    std::string path_;
};

std::set<std::string> outputNames(const nlohmann::json& outputs) {
    std::set<std::string> names;
    for (const auto& output : outputs)
        if (output.contains("name") && output["name"].is_string()) names.insert(output["name"].get<std::string>());
    return names;
}

class VirtualDisplaySway final : public VirtualDisplay {
public:
    VirtualDisplaySway(std::shared_ptr<SwayIpc> ipc, OutputDescription description)
        : ipc_(std::move(ipc)), description_(std::move(description)) {}
    ~VirtualDisplaySway() override {
        if (name_.empty()) return;
        const bool gone = ipc_->run("output " + name_ + " unplug");
        if (!gone) ipc_->run("output " + name_ + " disable");
        SwayOutputLedger(ipc_->compositor()).release(name_, gone);
        forgetOutputDescription(name_);
    }

    bool applySettings(const VirtualDisplaySettings& settings) override {
        if (settings.modes.empty()) return false;
        const VirtualDisplayMode& mode = settings.modes.back();  // the largest
        if (mode.width == 0 || mode.height == 0) return false;
        if (name_.empty() && !create()) return false;
        const double rate = mode.refreshRate > 0 ? mode.refreshRate : kDefaultRefreshRate;
        const std::string command = "output " + name_ + " enable mode --custom " + std::to_string(mode.width) + "x" +
                                    std::to_string(mode.height) + "@" + std::to_string(int(std::lround(rate))) +
                                    "Hz position " + std::to_string(rightEdge()) + " 0";
        return ipc_->run(command);
    }

    DisplayID displayID() const override { return name_.empty() ? 0 : displayIDForOutputName(name_); }

private:
    // An output an earlier run (or display) left for the same thing, else a
    // new one: the one name that was not there before.
    bool create() {
        const auto before = ipc_->outputs();
        if (!before) return false;
        const auto old = outputNames(*before);
        SwayOutputLedger ledger(ipc_->compositor());
        if (auto left = ledger.take(description_, old)) {
            name_ = *left;
            describeOutput(name_, description_);
            return true;
        }
        if (!ipc_->run("create_output")) return false;
        const auto after = ipc_->outputs();
        if (!after) return false;
        for (const auto& name : outputNames(*after)) {
            if (!old.count(name)) {
                name_ = name;
                ledger.add(name_, description_);
                describeOutput(name_, description_);
                return true;
            }
        }
        return false;
    }

    // Right of every other active output.
    int rightEdge() const {
        int edge = 0;
        if (auto outputs = ipc_->outputs()) {
            for (const auto& output : *outputs) {
                if (output.value("name", "") == name_ || !output.value("active", false)) continue;
                const auto& rect = output["rect"];
                edge = std::max(edge, rect.value("x", 0) + rect.value("width", 0));
            }
        }
        return edge;
    }

    std::shared_ptr<SwayIpc> ipc_;
    OutputDescription description_;
    std::string name_;
};

class VirtualDisplayFactorySway final : public VirtualDisplayFactory {
public:
    explicit VirtualDisplayFactorySway(std::shared_ptr<SwayIpc> ipc) : ipc_(std::move(ipc)) {}
    std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) override {
        return std::make_unique<VirtualDisplaySway>(ipc_, OutputDescription{descriptor.name, true});
    }

private:
    std::shared_ptr<SwayIpc> ipc_;
};

}  // namespace

namespace {

// The compositor's IPC at $SWAYSOCK, when one answers there.
std::shared_ptr<SwayIpc> openSwayIpc() {
    const char* socket = std::getenv("SWAYSOCK");
    if (!socket || !*socket) return nullptr;
    auto ipc = std::make_shared<SwayIpc>(socket);
    if (!ipc->outputs()) return nullptr;
    return ipc;
}

}  // namespace

std::shared_ptr<VirtualDisplayFactory> makeVirtualDisplayFactorySway() {
    auto ipc = openSwayIpc();
    if (!ipc) return nullptr;
    return std::make_shared<VirtualDisplayFactorySway>(std::move(ipc));
}

std::unique_ptr<VirtualDisplay> plugMonitorSway(const std::string& productName) {
    auto ipc = openSwayIpc();
    if (!ipc) return nullptr;
    return std::make_unique<VirtualDisplaySway>(std::move(ipc), OutputDescription{productName, false});
}

}  // namespace platform
