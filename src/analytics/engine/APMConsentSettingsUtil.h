#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/engine/APMAnalyticsFrontEnd.h"

namespace rt {
class Queue;
}

// The four consent types, by the number the remote configuration uses.
inline constexpr const char* kAPMConsentTypeAdStorage = "ad_storage";
inline constexpr const char* kAPMConsentTypeAnalyticsStorage = "analytics_storage";
inline constexpr const char* kAPMConsentTypeAdUserData = "ad_user_data";
inline constexpr const char* kAPMConsentTypeAdPersonalization = "ad_personalization";
inline constexpr const char* kAPMConsentStatusGranted = "granted";
inline constexpr const char* kAPMConsentStatusDenied = "denied";
// A settings value meaning "what the user's region defaults to".
inline constexpr const char* kAPMConsentValueDefault = "default";

// Name of a consent type (1 to 4) or status (1 granted, 2 denied); nothing
// for other numbers.
std::optional<std::string> APMConsentTypeName(std::int64_t type);
std::optional<std::string> APMConsentStatusName(std::int64_t status);
// The four type names in their fixed order.
const std::vector<std::string>& APMConsentTypes();

// Who set the consent settings; a lower number has the higher priority.
enum APMConsentSource : std::int64_t {
    kAPMConsentSourceTCF = 5,
    kAPMConsentSourceThirdParty = 10,  // the key "consent_settings_3p"
    kAPMConsentSourceInfoPlist = 20,
    kAPMConsentSourceAPI = 30,         // any other key
    kAPMConsentSourceStart = 40,
    kAPMConsentSourceNone = 100,
};

// Why a consent type has its current value.
enum APMConsentDiagnostic : std::int64_t {
    kAPMConsentDiagnosticUnknown = 0,
    kAPMConsentDiagnosticDefaultSettings = 1,
    kAPMConsentDiagnosticDelegated = 2,
    kAPMConsentDiagnosticInfoPlist = 3,
    kAPMConsentDiagnosticStart = 4,
    kAPMConsentDiagnosticAPI = 5,
    kAPMConsentDiagnosticTCF = 7,
    kAPMConsentDiagnosticDefaultValue = 8,
    kAPMConsentDiagnosticNotSet = 9,
};

// Consent defaults, delegations and regional defaults: type name to a status
// (or, for delegations, to another type name).
using APMConsentStatusMap = std::map<std::string, std::string>;

// The process's consent state and the one place that answers whether a
// consent is denied. Class methods only; the state lives per runtime behind
// the serial queue "APMConsentSettingsUtilQueue". Getters wait for the queue
// (never call them from it); setters hand their copy to the queue and return,
// and a getter called after a setter sees its effect.
class APMConsentSettingsUtil {
public:
    static constexpr const char* kQueueLabel = "APMConsentSettingsUtilQueue";
    static constexpr std::int64_t kInitialVersion = 1;

    static std::shared_ptr<rt::Queue> serialQueue();

    static std::optional<APMConsentSettings> consentSettings();
    static std::optional<APMConsentStatusMap> defaultSettings();
    static std::optional<APMConsentStatusMap> delegatedSettings();
    static std::optional<APMConsentStatusMap> regionalDefaults();
    static std::int64_t consentSource();
    static std::int64_t version();

    // Nothing also resets the source to 100 and refreshes the diagnostics.
    static void setConsentSettings(std::optional<APMConsentSettings> settings);
    static void setDefaultSettings(std::optional<APMConsentStatusMap> settings);
    static void setDelegatedSettings(std::optional<APMConsentStatusMap> settings);
    static void setRegionalDefaults(std::optional<APMConsentStatusMap> settings);
    static void setConsentSource(std::int64_t source);
    // Only versions 1 and 2 are taken.
    static void setVersion(std::int64_t version);
    static void updateSettings(const APMConsentSettings& settings);
    static void updateSettings(const APMConsentSettings& settings, std::int64_t consentSource);

    static bool isAdStorageDenied();
    static bool isAnalyticsStorageDenied();
    static bool isAdUserDataDenied();
    // 1 granted, 0 denied, nothing when unknown.
    static std::optional<std::int64_t> adPersonalization();

    static bool isConsentSourceHigherPriority(std::int64_t source);
    static bool isConsentSourceEqualPriority(std::int64_t source);
    static bool didTransitionAdUserDataToConsented(const std::optional<APMConsentSettings>& previous);

    static APMConsentSettings consentSettingsFromDictionary(const APMConsentSettings& dictionary);
    // The consent defaults of the app's Info dictionary.
    static APMConsentSettings consentSettingsFromPlist();

    static std::string consentSignals();
    static std::string consentDiagnostics();
    static std::string description();

    static void setDiagnosticSource(std::int64_t code, const std::string& consentType);
    static void resetDiagnosticSources();
    static void refreshDiagnosticSources(bool useSource);

    static void unsetAdPersonalization();
    static void clearAllSettings();

    // The diagnostic code of a consent source.
    static std::int64_t diagnosticCodeForSource(std::int64_t source);
};
