#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "analytics/configuration/APMConfigurationHost.h"
#include "analytics/foundation/APMEngineNames.h"
#include "analytics/foundation/FoundationTestSupport.h"
#include "analytics/storage/APMEventRecord.h"
#include "analytics/storage/APMRecordRules.h"

class APMRemoteConfig;

namespace storagetest {

using analyticstest::RecordingMonitor;
// The fixture of the layers below: a virtual runtime with a recording monitor.
using StorageTest = foundationtest::FoundationTest;

// An event handed to the database to store, as the engine's would be: its
// parts, and its wire message (name, times in milliseconds, parameters with
// the origin as "_o").
class TestEvent : public APMEventRecord {
public:
    TestEvent(std::string origin, std::string name, double timestamp, double previousTimestamp = 0,
              APMParameters parameters = {})
        : origin_(std::move(origin)), name_(std::move(name)), timestamp_(timestamp),
          previousTimestamp_(previousTimestamp), parameters_(std::move(parameters)) {}
    const std::string& name() const override { return name_; }
    double timestamp() const override { return timestamp_; }
    std::unique_ptr<APMPBEvent> protoEvent() const override;

    const std::string& origin() const { return origin_; }
    double previousTimestamp() const { return previousTimestamp_; }
    const APMParameters& parameters() const { return parameters_; }

private:
    std::string origin_;
    std::string name_;
    double timestamp_;
    double previousTimestamp_;
    APMParameters parameters_;
};

// What the engine answers the layers below it, for tests: every name and
// value valid, the origin and consent values
// settable, and the remote settings the test delivers.
class TestEngine : public APMEngineNames, public APMRecordRules, public APMConfigurationHost {
public:
    const std::map<std::string, std::string>& publicToInternalEventNames() const override { return eventNames; }
    const std::map<std::int64_t, std::string>& errorCodeNames() const override { return errorNames; }
    bool isValidInternalUserAttributeName(const std::string&, int*) const override { return true; }
    bool isValidInternalUserAttributeValue(const APMValue&, const std::string&, int*) const override { return true; }
    bool isValidInternalEventName(const std::string&, int*) const override { return true; }
    bool hasReservedPrefixes(const std::string& name) const override { return name.rfind("firebase_", 0) == 0; }
    std::string origin() const override { return sdkOrigin; }
    std::int64_t appDataConsentStatus() const override { return consentStatus; }
    std::optional<std::string> consentTypeName(std::int32_t type) const override;
    std::optional<std::string> consentStatusName(std::int32_t status) const override;
    bool measurementExistsAndIsEnabled() const override { return measurementEnabled; }
    std::shared_ptr<APMRemoteConfig> remoteConfig() const;

    // Answers for every layer below the engine.
    static void install(const std::shared_ptr<TestEngine>& engine);

    std::map<std::string, std::string> eventNames;
    std::map<std::int64_t, std::string> errorNames;
    std::string sdkOrigin = "app";
    std::int64_t consentStatus = 0;
    bool measurementEnabled = true;
    std::shared_ptr<APMRemoteConfig> config;  // the default instance when unset
};

}  // namespace storagetest
