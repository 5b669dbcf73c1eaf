#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/Value.h"

class APMUserDefaults;

// The keys a consent-management platform writes into the app's own
// preferences (IAB Transparency and Consent Framework), and the Info key
// that lets the app turn their use off.
inline constexpr const char* kAPMTCFDataEnabledKey = "RURERI_ANALYTICS_TCF_DATA_ENABLED";
inline constexpr const char* kAPMTCFEnableAdvertiserConsentModeKey = "IABTCF_EnableAdvertiserConsentMode";
inline constexpr const char* kAPMTCFVendorConsentsKey = "IABTCF_VendorConsents";
inline constexpr const char* kAPMTCFCmpSdkIDKey = "IABTCF_CmpSdkID";
inline constexpr const char* kAPMTCFGdprAppliesKey = "IABTCF_gdprApplies";
inline constexpr const char* kAPMTCFPolicyVersionKey = "IABTCF_PolicyVersion";
inline constexpr const char* kAPMTCFPurposeConsentsKey = "IABTCF_PurposeConsents";

// The TCF values as last read. A value of the wrong type reads as absent;
// the two consent strings are bit strings where only "1" sets a position.
class APMTCFData {
public:
    // Our vendor's position in the vendor string (vendor ID 755).
    static constexpr std::int64_t kRureriVendorIndex = 754;
    static constexpr std::int64_t kAdStoragePurposeIndex = 0;
    static constexpr std::int64_t kPersonalizationPurposeIndices[2] = {2, 3};
    static constexpr std::int64_t kAdUserDataPurposeIndex = 6;
    static constexpr std::int64_t kMinimumAdUserDataPolicyVersion = 4;

    APMTCFData();

    void readTCFDataEnabledStateFromPlist();
    void readFromUserDefaults();

    const std::shared_ptr<APMUserDefaults>& userDefaults() const { return userDefaults_; }
    bool isTCFDataEnabled() const { return isTCFDataEnabled_; }
    // Numbers (bool, integer or double) as stored; nothing when absent or of
    // another type.
    const std::optional<rt::Value>& isAdvertiserConsentModeEnabled() const { return advertiserConsentMode_; }
    const std::optional<std::string>& vendorConsents() const { return vendorConsents_; }
    const std::optional<rt::Value>& cmpSDKID() const { return cmpSDKID_; }
    const std::optional<rt::Value>& gdprApplies() const { return gdprApplies_; }
    const std::optional<rt::Value>& policyVersion() const { return policyVersion_; }
    const std::optional<std::string>& purposeConsents() const { return purposeConsents_; }

    bool hasRureriInVendorConsents() const;
    bool isAdStoragePurposeGranted() const;
    bool isAdPersonalizationPurposeGranted() const;
    bool canAccessAdUserDataPurpose() const;
    bool isAdUserDataPurposeGranted() const;

    // A number's truth value and its integer value (truncated, saturated).
    static bool numberIsYes(const std::optional<rt::Value>& number);
    static std::int64_t numberIntValue(const std::optional<rt::Value>& number);

private:
    bool isPurposeEnabled(std::int64_t index) const;

    std::shared_ptr<APMUserDefaults> userDefaults_;
    bool isTCFDataEnabled_ = true;
    std::optional<rt::Value> advertiserConsentMode_;
    std::optional<std::string> vendorConsents_;
    std::optional<rt::Value> cmpSDKID_;
    std::optional<rt::Value> gdprApplies_;
    std::optional<rt::Value> policyVersion_;
    std::optional<std::string> purposeConsents_;
};
