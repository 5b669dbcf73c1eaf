#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/ConnectedGlassInfo.h"
#include "services/Dialogs.h"
#include "services/QXLogger.h"
#include "services/ServiceConfiguration.h"
#include "support/LoopbackServer.h"
#include "support/ScopedTimeZone.h"
#include "ServicesFixture.h"

namespace testsupport {

// Records the alerts shown and the links opened, and answers each alert
// with the next scripted button (none left: the last button).
class DialogRecorder final : public Dialogs {
public:
    std::optional<std::size_t> runModal(const Alert& alert) override {
        alerts.push_back(alert);
        if (answers.empty()) return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void openURL(const std::string& url) override { opened.push_back(url); }

    std::vector<std::size_t> answers;
    std::vector<Alert> alerts;
    std::vector<std::string> opened;
};

// Services on a virtual runtime, talking real HTTP to a loopback server that
// stands in for both service bases and both file hosts.
class NetworkTest : public ServicesTest {
protected:
    static constexpr double kRealTimeout = 20.0;

    NetworkTest() {
        platform::install<ConnectedGlassInfo>(glass);
        platform::install<Dialogs>(dialogs);
        auto& defaults = runtime().standardUserDefaults();
        defaults.set(ServiceConfiguration::kAppServiceBaseKey, server.origin());
        defaults.set(ServiceConfiguration::kCloudServiceBaseKey, server.origin());
        defaults.set(ServiceConfiguration::kStaticFileHostKey, server.origin());
        defaults.set(ServiceConfiguration::kChinaFileHostKey, server.origin());
        // Firmware downloads reach this plain-http server only through the switch.
        ServiceConfiguration::setPlainHttpToLoopbackAllowed(true);
    }
    ~NetworkTest() override { ServiceConfiguration::setPlainHttpToLoopbackAllowed(false); }

    // Drains the main queue until the condition holds, waiting for the HTTP
    // client's thread to hand its answers over.
    bool waitFor(const std::function<bool()>& done) { return runtime().runUntil(done, kRealTimeout); }

    std::vector<std::string> logLines(OSLogType type) const {
        std::vector<std::string> out;
        for (auto& [entryType, text] : systemLog->entries())
            if (entryType == type) out.push_back(text);
        return out;
    }

    LoopbackServer server;
    std::shared_ptr<StoredGlassInfo> glass = std::make_shared<StoredGlassInfo>();
    std::shared_ptr<DialogRecorder> dialogs = std::make_shared<DialogRecorder>();
};

}  // namespace testsupport
