#pragma once

#include <memory>
#include <string>

#include "analytics/engine/APMTCFData.h"

class APMUserDefaults;

// Notices changes of the TCF values, logs them as the internal event "_tcf"
// with a five-character summary, keeps the last values in a preferences
// suite of its own (so a change is logged once, not once per launch) and,
// where the data applies, sets consent from it under "consent_settings_tcf".
class APMTCFClient {
public:
    static constexpr const char* kSuiteName = "com.rureri.analytics.measurement.tcf";
    static constexpr const char* kStringRepresentationKey = "tcf_StringRepresentation";
    static constexpr const char* kConsentKey = "consent_settings_tcf";
    static constexpr const char* kEventName = "_tcf";
    static constexpr const char* kEventOrigin = "auto";
    static constexpr const char* kEventParameter = "_tcfd";
    // Nothing set by any platform reads as this text.
    static constexpr const char* kUnsetStringRepresentation = "isTCFDataEnabled=1";

    APMTCFClient();

    void readTCFData();
    bool shouldApplyTCFData() const;
    void setConsentFromTCFData();
    void logTCFChangedEvent() const;
    void storeCurrentData();
    std::string stringRepresentationFromTCFData() const;
    static std::string consentStatusFromEnabled(bool enabled);
    bool persistedValuesEqualCurrentData() const;
    std::string tcfBundleParameterValue() const;
    void clearPersistedValues();

    APMTCFData& tcfData() { return tcfData_; }
    const APMTCFData& tcfData() const { return tcfData_; }
    const std::shared_ptr<APMUserDefaults>& userDefaults() const { return userDefaults_; }
    bool isDMARegion() const { return isDMARegion_; }
    void setIsDMARegion(bool isDMARegion) { isDMARegion_ = isDMARegion; }

private:
    APMTCFData tcfData_;
    std::shared_ptr<APMUserDefaults> userDefaults_;
    bool isDMARegion_ = true;
};
