#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HidTestSupport.h"
#include "hid/GlassServiceAdapters.h"
#include "hid/QXGlass.h"
#include "hid/QXHIDManager.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "platform/sim/SystemInfoSimulated.h"
#include "services/Firmware.h"
#include "services/FirmwareList.h"
#include "services/ServiceConfiguration.h"
#include "support/LoopbackServer.h"

namespace hidtest {

constexpr std::int64_t kApplicationPID = 0x1011;
constexpr std::int64_t kBootLoaderPID = 0x1010;
constexpr double kRealTimeout = 20.0;

// The simulated glasses on the link, optionally with the maker's service
// played by a loopback server (every service base and file host points at
// it, and the real adapters connect the service client to the link).
class GlassesTest : public HidTest {
protected:
    GlassesTest() { platform::install<platform::SystemInfo>(std::make_shared<platform::SimulatedSystemInfo>()); }
    ~GlassesTest() override { ServiceConfiguration::setPlainHttpToLoopbackAllowed(false); }

    // Points the service client at the loopback server and installs the
    // adapters between the service client and the glasses link.
    void useLoopbackService() {
        server_ = std::make_unique<testsupport::LoopbackServer>();
        auto& defaults = runtime().standardUserDefaults();
        for (const char* key : {ServiceConfiguration::kAppServiceBaseKey, ServiceConfiguration::kCloudServiceBaseKey,
                                ServiceConfiguration::kStaticFileHostKey, ServiceConfiguration::kChinaFileHostKey}) {
            defaults.set(key, server_->origin());
        }
        // Firmware downloads reach this plain-http server only through the switch.
        ServiceConfiguration::setPlainHttpToLoopbackAllowed(true);
        platform::install<ConnectedGlassInfo>(std::make_shared<QXGlassConnectedInfo>());
        platform::install<QXGlassServices>(std::make_shared<QXServiceGlassServices>());
    }

    // The maker's service offers this one release in its firmware list.
    void serveFirmwareList(const Firmware& release) {
        server_->serveJSON("POST", FirmwareList::kPath,
                           rt::Value(rt::Value::Dictionary{{"logid", "L"}, {"errno", 0}, {"errmsg", "ok"},
                                                           {"data", rt::Value::Array{release.encode()}}})
                               .toJSON());
    }

    // Opens the link to the glasses and lets them answer the information
    // requests. Both firmwares of the glasses are known models.
    // The IMU stream stays closed: nothing here needs its samples.
    void connect(platform::SimulatedGlasses::Configuration configuration = {}) {
        configuration.openIMUOnAttach = false;
        glasses_ = std::make_shared<platform::SimulatedGlasses>(configuration);
        platform::install<platform::HidService>(glasses_);
        QXGlass::shared()->glasses = {Glass{"XR Glasses", 0x35CA, kApplicationPID},
                                      Glass{"XR Glasses Boot", 0x35CA, kBootLoaderPID}};
        QXHIDManager::shared();
        advance(0.5);
    }

    // Drains the main queue until the condition holds, waiting for the HTTP
    // client's thread to hand its answers over.
    bool waitFor(const std::function<bool()>& done) { return runtime().runUntil(done, kRealTimeout); }

    std::size_t commandCount(std::uint16_t msgID) const {
        const auto& commands = glasses_->commands();
        return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), msgID));
    }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& [name, parameters] : analytics_->events) names.push_back(name);
        return names;
    }

    std::shared_ptr<platform::SimulatedGlasses> glasses_;
    std::unique_ptr<testsupport::LoopbackServer> server_;
};

}  // namespace hidtest
