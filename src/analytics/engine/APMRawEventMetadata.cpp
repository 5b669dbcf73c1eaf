/*
 * Builds the metadata bundle stored with each raw event, and supplies the free functions that
 * stamp, compare and redact the identifier and consent fields of any measurement bundle.
 * createRawEventMetadataHeader fills the platform, app, identity, consent and device fields.
 * addUserAttributes then attaches the user properties, and adds the stored "_npa" attribute when
 * DMA consent is on. The identifier and DMA setters take an overwrite flag. With it they replace
 * fields; without it they fill only fields that are empty or absent. So the same code serves both
 * a fresh header and a stored bundle being re-stamped. Storage decisions come from single
 * characters of the consent signals string.
 */
#include "analytics/engine/APMRawEventMetadata.h"

#include <algorithm>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/foundation/APMEnvironmentInfo.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMDatabase.h"

namespace {

namespace slot = APMBundleSlot;

// Positions of the two storage decisions in the consent signals.
constexpr std::size_t kAdStorageIndex = 2;
constexpr std::size_t kAnalyticsStorageIndex = 3;
// Signals shorter than this carry no decisions, because both indexes above must fall inside the
// string.
constexpr std::size_t kMinimumSignalsLength = 4;

// Only '0', 'D' and 'd' mean denied; any other character, including an unexpected one, counts as
// granted.
bool isDeniedCharacter(char c) { return c == '0' || c == 'D' || c == 'd'; }

struct StorageDecisions {
    bool adStorageDenied = false;
    bool analyticsStorageDenied = false;
};

// Signals that are too short yield the default, with nothing denied. Example: "abD1" has 'D' at
// index 2, so ad storage is denied, and '1' at index 3, so analytics storage is not.
StorageDecisions decisionsFromSignals(const std::string& signals) {
    if (signals.size() < kMinimumSignalsLength) return {};
    return {isDeniedCharacter(signals[kAdStorageIndex]), isDeniedCharacter(signals[kAnalyticsStorageIndex])};
}

// An absent field and an empty string are treated alike, so callers fill a field only when it
// holds no usable text.
bool isEmptyText(const APMPBMeasurementBundle& bundle, std::int32_t field) {
    auto text = APMPBGetString(&bundle, field);
    return !text || text->empty();
}

// Absent text reads as "", so an absent field compares equal to an empty one.
std::string textOf(const APMPBMeasurementBundle& bundle, std::int32_t field) {
    return APMPBGetString(&bundle, field).value_or("");
}

// When the text is missing or empty, the field is left untouched rather than cleared.
void setNonEmptyText(APMPBMeasurementBundle& bundle, std::int32_t field, const std::optional<std::string>& text) {
    if (text && !text->empty()) APMPBSetStringField(&bundle, field, *text);
}

// An absent user-attribute list yields an empty vector, so callers can append to it and write it
// back without a special case.
std::vector<APMPBObject> userAttributeEntries(const APMPBMeasurementBundle& bundle) {
    return APMPBGetRepeated(&bundle, slot::kUserAttributes, &APMPBUserAttribute::messageClass())
        .value_or(std::vector<APMPBObject>{});
}

// Entries are a variant. Any alternative other than a message pointer yields nullptr, and so does
// a null stored pointer.
const NANOMessageBase* entryMessage(const APMPBObject& entry) {
    auto* message = std::get_if<std::shared_ptr<NANOMessageBase>>(&entry);
    return message ? message->get() : nullptr;
}

// Entries that are not messages never match.
bool isNamed(const APMPBObject& entry, const char* name) {
    auto* message = entryMessage(entry);
    return message && APMPBGetString(message, APMUserAttributeSlot::kName) == std::string(name);
}

// The bundle receives a new attribute object built from the given attribute's message info.
std::shared_ptr<NANOMessageBase> copyOf(const APMPBUserAttribute& attribute) {
    return APMPBUserAttribute::initWithMessageInfo(attribute.messageInfo());
}

}  // namespace

// newerPlatform comes from a static platform check; every other value is read from the identity
// object.
APMBundleIdentifiers APMBundleIdentifiers::fromIdentity(APMIdentity& identity) {
    APMBundleIdentifiers fields;
    fields.newerPlatform = APMIdentity::iOS14OrAbove();
    fields.appleConsentStatus = identity.appleConsentStatus();
    fields.hasLimitedAdTracking = identity.hasLimitedAdTracking();
    fields.limitedAdTracking = identity.limitedAdTracking();
    fields.resettableDeviceID = identity.resettableDeviceID();
    fields.identifierForVendor = identity.identifierForVendor();
    fields.appInstanceID = identity.appInstanceID();
    return fields;
}

void APMSetIdentifierFieldsInBundle(APMPBMeasurementBundle& bundle, const std::string& consentSignals,
                                    bool gateOnTrackingConsent, const APMBundleIdentifiers& identity, bool overwrite) {
    StorageDecisions decisions;
    // Signals of 1 to 3 characters leave the stored signals as they are, and only an empty string
    // clears them. In both cases no storage decision is read, not even from signals already in the
    // bundle, so nothing counts as denied.
    if (consentSignals.size() < kMinimumSignalsLength) {
        if (consentSignals.empty()) APMPBClearField(&bundle, slot::kConsentSignals);
    } else if (overwrite || isEmptyText(bundle, slot::kConsentSignals)) {
        // The given signals replace the field on overwrite, or fill it when it is empty, and the
        // decisions are then read from them.
        APMPBSetStringField(&bundle, slot::kConsentSignals, consentSignals);
        decisions = decisionsFromSignals(consentSignals);
    } else {
        // Otherwise the bundle keeps its own signals and the decisions come from those, so a
        // re-stamped bundle follows the consent it was stored under.
        decisions = decisionsFromSignals(textOf(bundle, slot::kConsentSignals));
    }

    bool trackingDenied = false;
    // Tracking status is consulted only on the newer platform; elsewhere tracking never counts as
    // denied.
    if (identity.newerPlatform) {
        const std::int64_t status = identity.appleConsentStatus;
        // The status is written whenever it differs from kUnwrittenTrackingStatus, even when
        // gating is off.
        if (status != APMRawEventMetadata::kUnwrittenTrackingStatus) {
            APMPBSetInt32Field(&bundle, slot::kTrackingAuthorizationStatus, static_cast<std::int32_t>(status));
        }
        // With gating on, every status other than kTrackingAuthorized counts as denied.
        trackingDenied = gateOnTrackingConsent && status != APMRawEventMetadata::kTrackingAuthorized;
    }

    // The advertising ID is used only when limited ad tracking is known, an ID exists, ad storage
    // is not denied and tracking is not denied. Each of the three branches below leaves at most
    // one of the resettable device ID and the vendor ID set.
    const bool useAdvertisingID = identity.hasLimitedAdTracking && identity.resettableDeviceID &&
                                  !decisions.adStorageDenied && !trackingDenied;
    if (useAdvertisingID) {
        // An existing value is kept even on overwrite; only an empty field is filled.
        if (isEmptyText(bundle, slot::kResettableDeviceID)) {
            APMPBSetStringField(&bundle, slot::kResettableDeviceID, *identity.resettableDeviceID);
        }
        APMPBClearField(&bundle, slot::kVendorID);
    } else if (decisions.analyticsStorageDenied || !identity.identifierForVendor) {
        APMPBClearField(&bundle, slot::kResettableDeviceID);
        APMPBClearField(&bundle, slot::kVendorID);
    } else {
        // The vendor ID, too, only fills an empty field.
        if (isEmptyText(bundle, slot::kVendorID)) {
            APMPBSetStringField(&bundle, slot::kVendorID, *identity.identifierForVendor);
        }
        APMPBClearField(&bundle, slot::kResettableDeviceID);
    }

    // The app instance ID is also filled only when empty, so an ID already in the bundle survives
    // overwrite.
    if (!decisions.analyticsStorageDenied && identity.appInstanceID && !identity.appInstanceID->empty() &&
        isEmptyText(bundle, slot::kAppInstanceID)) {
        APMPBSetStringField(&bundle, slot::kAppInstanceID, *identity.appInstanceID);
    }
    // These clears run whatever the branches chose. A denied decision therefore also removes IDs
    // that an earlier call stored in the bundle, the app instance ID included.
    if (decisions.adStorageDenied) APMPBClearField(&bundle, slot::kResettableDeviceID);
    if (decisions.analyticsStorageDenied) {
        APMPBClearField(&bundle, slot::kVendorID);
        APMPBClearField(&bundle, slot::kAppInstanceID);
    }
    // The flag is written only when it is known, and then always, whatever the overwrite flag
    // says.
    if (identity.hasLimitedAdTracking) {
        APMPBSetBoolField(&bundle, slot::kLimitedAdTracking, identity.limitedAdTracking);
    }
}

void APMSetIdentifierFieldsInBundle(APMPBMeasurementBundle& bundle, const std::string& consentSignals,
                                    bool gateOnTrackingConsent, APMIdentity& identity, bool overwrite) {
    // Takes one snapshot of the identity and delegates to the form above.
    APMSetIdentifierFieldsInBundle(bundle, consentSignals, gateOnTrackingConsent,
                                   APMBundleIdentifiers::fromIdentity(identity), overwrite);
}

void APMSetDMAFieldsInBundle(APMPBMeasurementBundle& bundle, const std::string& consentDiagnostics,
                             bool adUserDataDenied, const APMPBUserAttribute* nonPersonalizedAds,
                             const APMRemoteConfig& remoteConfig, bool overwrite) {
    // The diagnostics replace the field on overwrite; otherwise they fill it only when it is
    // empty.
    if (overwrite || isEmptyText(bundle, slot::kConsentDiagnostics)) {
        APMPBSetStringField(&bundle, slot::kConsentDiagnostics, consentDiagnostics);
    }
    const bool isDMARegion = remoteConfig.isDMARegion();
    // Presence is tested, not the value, so without overwrite a stored false is kept.
    if (overwrite || !APMPBHasField(&bundle, slot::kDMARegion)) {
        APMPBSetBoolField(&bundle, slot::kDMARegion, isDMARegion);
    }
    if (overwrite || isEmptyText(bundle, slot::kCorePlatformServices)) {
        // A std::set is already in sorted order.
        const std::set<std::string> services = remoteConfig.corePlatformServices();
        // The field becomes "-" when ad user data is denied or the config lists no services. It is
        // cleared outside a DMA region, as the remote config reports it. Otherwise it gets the
        // sorted names joined with no separator: {"b","a"} gives "ab".
        if (adUserDataDenied || services.empty()) {
            APMPBSetStringField(&bundle, slot::kCorePlatformServices, "-");
        } else if (!isDMARegion) {
            APMPBClearField(&bundle, slot::kCorePlatformServices);
        } else if (APMPBGetBool(&bundle, slot::kDMARegion)) {
            std::string joined;
            for (const auto& service : services) joined += service;
            APMPBSetStringField(&bundle, slot::kCorePlatformServices, joined);
        }
    }
    // The "_npa" attribute is appended when the bundle has none and replaced only on overwrite.
    // The whole list is written back in every case.
    if (nonPersonalizedAds) {
        auto entries = userAttributeEntries(bundle);
        auto existing = std::find_if(entries.begin(), entries.end(), [](const APMPBObject& entry) {
            return isNamed(entry, APMRawEventMetadata::kNonPersonalizedAdsName);
        });
        if (existing == entries.end()) {
            entries.push_back(copyOf(*nonPersonalizedAds));
        } else if (overwrite) {
            *existing = copyOf(*nonPersonalizedAds);
        }
        APMPBSetRepeated(&bundle, slot::kUserAttributes, &entries);
    }
}

// A bundle without an events list has no first-open event; otherwise any event named "_f" counts.
bool APMBundleHasFirstOpenEvent(const APMPBMeasurementBundle& bundle) {
    auto events = APMPBGetRepeated(&bundle, slot::kEvents, &APMPBEvent::messageClass());
    if (!events) return false;
    return std::any_of(events->begin(), events->end(), [](const APMPBObject& entry) {
        auto* message = entryMessage(entry);
        return message &&
               APMPBGetString(message, APMEventSlot::kName) == std::string(APMRawEventMetadata::kFirstOpenEventName);
    });
}

// Returns a new attribute built from the first "_npa" entry, or nullptr when there is none.
std::unique_ptr<APMPBUserAttribute> APMNonPersonalizedAdsAttribute(const APMPBMeasurementBundle& bundle) {
    for (const auto& entry : userAttributeEntries(bundle)) {
        if (isNamed(entry, APMRawEventMetadata::kNonPersonalizedAdsName)) {
            return APMPBUserAttribute::initWithMessageInfo(entryMessage(entry)->messageInfo());
        }
    }
    return nullptr;
}

bool APMBundlesHaveSameConsent(const APMPBMeasurementBundle* bundle, const APMPBMeasurementBundle* other) {
    // A null pointer on either side gives false, even when both are null.
    if (!bundle || !other) return false;
    // Text fields compare with an absent field equal to an empty one.
    for (std::int32_t field : {slot::kConsentSignals, slot::kConsentDiagnostics, slot::kCorePlatformServices}) {
        if (textOf(*bundle, field) != textOf(*other, field)) return false;
    }
    if (APMPBGetBool(bundle, slot::kDMARegion) != APMPBGetBool(other, slot::kDMARegion)) return false;
    auto npa = APMNonPersonalizedAdsAttribute(*bundle);
    auto otherNPA = APMNonPersonalizedAdsAttribute(*other);
    // Two bundles without "_npa" match, and one with it and one without do not. Otherwise the
    // attributes' integer values decide.
    if (!npa || !otherNPA) return !npa && !otherNPA;
    return APMPBGetInt64(npa.get(), APMUserAttributeSlot::kIntValue) ==
           APMPBGetInt64(otherNPA.get(), APMUserAttributeSlot::kIntValue);
}

void APMApplyDataControlsToBundle(APMPBMeasurementBundle& bundle, const std::set<std::string>& dataControls,
                                  const std::function<std::string()>& ephemeralAppInstanceID) {
    // Each recognised control redacts one kind of field. Every name in the set, recognised or not,
    // is then listed in the redacted-fields field in set order.
    auto has = [&](const char* name) { return dataControls.count(name) > 0; };
    if (has("app_instance_id")) {
        APMPBClearField(&bundle, slot::kAppInstanceID);
        // The ephemeral ID is computed only here, so the callback runs at most once and only for
        // this control.
        APMPBSetStringField(&bundle, slot::kEphemeralAppInstanceID, ephemeralAppInstanceID());
    }
    if (has("user_id")) {
        auto entries = userAttributeEntries(bundle);
        // Removes every "_id" entry, and writes the list back even when nothing was removed.
        std::erase_if(entries,
                      [](const APMPBObject& entry) { return isNamed(entry, APMRawEventMetadata::kUserIDName); });
        APMPBSetRepeated(&bundle, slot::kUserAttributes, &entries);
    }
    if (has("os_version") || has("device_info")) {
        if (auto version = APMPBGetString(&bundle, slot::kOSVersion)) {
            // Keeps the text before the first dot, so "14.2.1" becomes "14". Without a dot, find
            // gives npos and the whole string stays.
            APMPBSetStringField(&bundle, slot::kOSVersion, version->substr(0, version->find('.')));
        }
    }
    if (has("device_model") || has("device_info")) APMPBClearField(&bundle, slot::kDeviceModel);
    if (has("enhanced_user_id")) APMPBClearField(&bundle, slot::kSessionStitchingToken);
    // An empty set writes nothing here, which leaves any earlier redacted-fields list in place.
    if (!dataControls.empty()) {
        std::vector<APMPBObject> names;
        for (const auto& name : dataControls) names.emplace_back(rt::Value(name));
        APMPBSetRepeated(&bundle, slot::kRedactedFields, &names);
    }
}

void APMApplyDataControlsToBundle(APMPBMeasurementBundle& bundle, const std::set<std::string>& dataControls,
                                  APMIdentity& identity) {
    APMApplyDataControlsToBundle(bundle, dataControls, [&identity] { return identity.ephemeralAppInstanceID(); });
}

bool APMRawEventMetadata::hasUserPropertyUserIDOnWorkerQueue() const {
    // Without a database the answer is false. A missing query result or a non-integer value also
    // counts as false.
    if (!sources_.database) return false;
    auto contains = sources_.database->containsUserAttributeWithName(kUserIDName, nullptr);
    return contains && contains->asInt().value_or(0) != 0;
}

std::unique_ptr<APMPBMeasurementBundle> APMRawEventMetadata::createRawEventMetadataWithUserAttributes(
    const std::vector<APMUserAttribute>& userAttributes) const {
    // Produces the same result as calling the two steps below in order.
    auto bundle = createRawEventMetadataHeader();
    addUserAttributes(*bundle, userAttributes);
    return bundle;
}

std::unique_ptr<APMPBMeasurementBundle> APMRawEventMetadata::createRawEventMetadataHeader() const {
    auto bundle = APMPBMeasurementBundle::initWithBuffer({});
    // Identity and remote config are dereferenced without checks, so both sources must be set. The
    // persisted config, the database and the expiry callback may be absent.
    APMIdentity& identity = *sources_.identity;
    const APMRemoteConfig& config = *sources_.remoteConfig;

    APMPBSetStringField(bundle.get(), slot::kPlatform, kPlatformName);
    APMPBSetInt32Field(bundle.get(), slot::kProtocolVersion, 1);
    setNonEmptyText(*bundle, slot::kAppID, identity.appID());
    // The store field is written only for installs that do not come from the app store.
    if (!APMIdentity::isFromAppStore()) APMPBSetStringField(bundle.get(), slot::kAppStore, kManualInstall);
    setNonEmptyText(*bundle, slot::kAppVersion, identity.appVersion());

    // The analytics app ID and the ads app ID are exclusive: the ads app ID is written only when
    // the analytics app ID is missing or empty.
    auto analyticsAppID = identity.appIDFromVUV();
    if (analyticsAppID && !analyticsAppID->empty()) {
        APMPBSetStringField(bundle.get(), slot::kAnalyticsAppID, *analyticsAppID);
    } else {
        setNonEmptyText(*bundle, slot::kAdsAppID, identity.appIDFromViZoz());
    }

    APMPBSetInt64Field(bundle.get(), slot::kLibraryVersion, APMIdentity::vuzIvadaziravuLibraryVersion());
    setNonEmptyText(*bundle, slot::kInstallationID, identity.rozivideInstallationID());

    // Without a persisted config the session number is 0, and without an expiry callback the
    // session counts as unexpired.
    const std::int64_t sessionNumber = sources_.persistedConfig ? sources_.persistedConfig->sessionNumber() : 0;
    const bool sessionExpired = sources_.isSessionExpired && sources_.isSessionExpired();
    setNonEmptyText(*bundle, slot::kSessionStitchingToken,
                    identity.sessionStitchingTokenWithSessionNumber(sessionNumber, sessionExpired,
                                                                    hasUserPropertyUserIDOnWorkerQueue()));

    // Each version part is written only when present, narrowed to 32 bits.
    if (auto major = identity.appVersionMajor()) {
        APMPBSetInt32Field(bundle.get(), slot::kAppVersionMajor, static_cast<std::int32_t>(*major));
    }
    if (auto minor = identity.appVersionMinor()) {
        APMPBSetInt32Field(bundle.get(), slot::kAppVersionMinor, static_cast<std::int32_t>(*minor));
    }
    if (auto release = identity.appVersionRelease()) {
        APMPBSetInt32Field(bundle.get(), slot::kAppVersionRelease, static_cast<std::int32_t>(*release));
    }

    // Overwrite is true because the bundle is new. The DMA call below passes nullptr for the NPA
    // attribute, because addUserAttributes supplies it.
    APMSetIdentifierFieldsInBundle(*bundle, APMConsentSettingsUtil::consentSignals(),
                                   config.gateIDFAOnATTMASEnabled(), identity, true);
    const bool dmaConsentEnabled = config.DMAConsentEnabled();
    if (dmaConsentEnabled) {
        APMSetDMAFieldsInBundle(*bundle, APMConsentSettingsUtil::consentDiagnostics(),
                                APMConsentSettingsUtil::isAdUserDataDenied(), nullptr, config, true);
    }

    auto& environment = APMEnvironmentInfo::sharedInstance();
    // Model, OS version and time zone are written unconditionally, unlike the language, which is
    // written only when non-empty.
    APMPBSetStringField(bundle.get(), slot::kDeviceModel, environment.deviceModel());
    APMPBSetStringField(bundle.get(), slot::kOSVersion, environment.deviceOSVersion());
    APMPBSetInt32Field(bundle.get(), slot::kTimeZoneOffsetMinutes, environment.timeZoneOffsetMinutes());
    setNonEmptyText(*bundle, slot::kUserDefaultLanguage, environment.userDefaultLanguage());
    return bundle;
}

void APMRawEventMetadata::addUserAttributes(APMPBMeasurementBundle& bundle,
                                            const std::vector<APMUserAttribute>& userAttributes) const {
    const bool dmaConsentEnabled = sources_.remoteConfig->DMAConsentEnabled();
    // An empty attribute list writes no user attributes at all, not even the stored "_npa".
    if (!userAttributes.empty()) {
        std::vector<APMPBObject> entries;
        bool hasNPA = false;
        for (const auto& attribute : userAttributes) {
            hasNPA = hasNPA || attribute.name() == kNonPersonalizedAdsName;
            entries.emplace_back(std::shared_ptr<NANOMessageBase>(attribute.protoUserAttribute()));
        }
        // With DMA consent on and no "_npa" among the given attributes, the stored one is appended
        // so that the bundle still carries it.
        if (dmaConsentEnabled && !hasNPA && sources_.database) {
            if (auto stored = sources_.database->userAttributeWithName(kNonPersonalizedAdsName, nullptr)) {
                entries.emplace_back(std::shared_ptr<NANOMessageBase>(stored->protoUserAttribute()));
            }
        }
        APMPBSetRepeated(&bundle, slot::kUserAttributes, &entries);
    }
}
