#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RecordingFrontEnd.h"
#include "analytics/RecordingMonitor.h"
#include "analytics/engine/APMHostFramework.h"
#include "analytics/engine/APMMeasurement.h"
#include "support/TestRuntime.h"

namespace measurementtest {

using analyticstest::RecordingFrontEnd;
using analyticstest::RecordingMonitor;

class FakeHost : public APMHostFramework {
public:
    bool isPublicInterfacePresent() override { return publicInterface; }
    std::optional<std::string> topLevelVersion() override { return version; }
    bool isRemoteConfigSDKPresent() override { return remoteConfigSDK; }
    void logWarning(const std::string& service, std::int64_t code, const std::string& message) override {
        warnings.push_back(service + " " + std::to_string(code) + " " + message);
    }
    bool publicInterface = false;
    bool remoteConfigSDK = false;
    std::optional<std::string> version;
    std::vector<std::string> warnings;
};

// A fresh virtual runtime in a temporary home with a recording monitor,
// the recording front end, a fake host and recording stand-ins for the
// work the controller hands to later parts; `calls` lists those in order.
class MeasurementTest : public testsupport::VirtualRuntimeTest {
protected:
    MeasurementTest();
    ~MeasurementTest() override;

    // A controller over the shared persisted configuration, without a
    // network client, made as the designated initialiser makes it.
    std::shared_ptr<APMMeasurement> makeMeasurement(bool enabled = true, bool deactivated = false,
                                                    const std::string& appID = "1:123:ios:abc");
    // Installs the recording stand-ins again (after a new runtime).
    void installFakes();
    bool called(const std::string& name) const;
    int count(const std::string& name) const;

    std::shared_ptr<RecordingMonitor> monitor_;
    std::shared_ptr<RecordingFrontEnd> frontEnd_;
    std::shared_ptr<FakeHost> host_;
    std::shared_ptr<std::vector<std::string>> calls_ = std::make_shared<std::vector<std::string>>();
    // What the recording stand-ins answer.
    struct Answers {
        bool wipeSucceeds = true;
        bool networkReady = true;
        bool allowDeferredDeepLink = false;
        bool audienceFails = false;
    };
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

}  // namespace measurementtest
