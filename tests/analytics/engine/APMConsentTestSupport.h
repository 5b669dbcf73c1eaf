#pragma once

// Fixtures shared by the consent, identity and TCF tests: a recording
// monitor, a front end that records what the engine hands it, and engine
// services that answer with a chosen remote configuration.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "RecordingFrontEnd.h"
#include "analytics/RecordingMonitor.h"
#include "analytics/engine/APMEngineServices.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "support/TestRuntime.h"

namespace consenttest {

using analyticstest::RecordingFrontEnd;
using analyticstest::RecordingMonitor;

// The storage layer's stand-in services, except for the remote
// configuration, which the test chooses.
class ConfigEngine final : public APMEngineServices {
public:
    ConfigEngine(std::shared_ptr<APMEngineServices> fallback, std::shared_ptr<APMRemoteConfig> config)
        : fallback_(std::move(fallback)), config_(std::move(config)) {}
    const std::map<std::string, std::string>& publicToInternalEventNames() const override {
        return fallback_->publicToInternalEventNames();
    }
    const std::map<std::int64_t, std::string>& errorCodeNames() const override { return fallback_->errorCodeNames(); }
    bool isValidInternalUserAttributeName(const std::string& name, int* code) const override {
        return fallback_->isValidInternalUserAttributeName(name, code);
    }
    bool isValidInternalUserAttributeValue(const APMValue& value, const std::string& name, int* code) const override {
        return fallback_->isValidInternalUserAttributeValue(value, name, code);
    }
    bool isValidInternalEventName(const std::string& name, int* code) const override {
        return fallback_->isValidInternalEventName(name, code);
    }
    bool hasReservedPrefixes(const std::string& name) const override { return fallback_->hasReservedPrefixes(name); }
    std::string origin() const override { return fallback_->origin(); }
    std::int64_t appDataConsentStatus() const override { return fallback_->appDataConsentStatus(); }
    std::optional<std::string> consentTypeName(std::int32_t type) const override {
        return fallback_->consentTypeName(type);
    }
    std::optional<std::string> consentStatusName(std::int32_t status) const override {
        return fallback_->consentStatusName(status);
    }
    bool measurementExistsAndIsEnabled() const override { return fallback_->measurementExistsAndIsEnabled(); }
    std::shared_ptr<APMRemoteConfig> remoteConfig() const override { return config_; }

private:
    std::shared_ptr<APMEngineServices> fallback_;
    std::shared_ptr<APMRemoteConfig> config_;
};

// A fresh virtual runtime in a temporary home with a recording monitor and a
// recording front end installed.
class EngineTest : public testsupport::VirtualRuntimeTest {
protected:
    EngineTest() { installRecorders(); }

    // Replaces the runtime by a new one, as a restart of the program does;
    // user defaults live in files of the test's home.
    void restart() {
        runtime_.reset();
        rt::RuntimeOptions options;
        options.defaultsDirectory = home_.path() / "defaults";
        runtime_ = rt::Runtime::createVirtual(options);
        installRecorders();
    }

    static APMValue text(const std::string& value) { return *APMValue::initWithString(rt::Value(value)); }

    std::shared_ptr<RecordingMonitor> monitor_;
    std::shared_ptr<RecordingFrontEnd> frontEnd_;

private:
    void installRecorders() {
        monitor_ = RecordingMonitor::install(std::make_shared<APMASLLogger>());
        frontEnd_ = std::make_shared<RecordingFrontEnd>();
        APMAnalyticsFrontEnd::install(frontEnd_);
        drain();
    }
};

}  // namespace consenttest
