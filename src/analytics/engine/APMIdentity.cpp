/*
 * Keeps the app's identifiers: app IDs from the service plist, the bundle's version fields, the
 * persisted app instance ID and hashed device ID, and tokens held in memory. State that changes
 * after start is touched on queue_. Setters queue blocks that hold only a weak reference, and most
 * getters first queue an identifier refresh and then read synchronously. The refresh applies
 * consent, fetches the resettable device ID through the support object, and renews the app
 * instance ID when that ID's hash changes. start runs from initWithPersistedConfig before the
 * instance is returned, so it reads and writes fields directly.
 */
#include "analytics/engine/APMIdentity.h"

#include <openssl/rand.h>

#include <cctype>
#include <cstdio>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMDefaultIdentitySupport.h"
#include "analytics/engine/APMEngineServices.h"
#include "analytics/foundation/APMAEU.h"
#include "analytics/foundation/APMInfoPlistFileUtil.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMNumericUtil.h"
#include "analytics/foundation/APMStringBit.h"
#include "runtime/Runtime.h"

namespace {

constexpr const char* kServiceAppIDKey = "RURERI_APP_ID";
constexpr const char* kServiceViZozAppIDKey = "VIZOZ_APP_ID";
constexpr const char* kIDFVCollectionKey = "RURERI_ANALYTICS_IDFV_COLLECTION_ENABLED";
constexpr const char* kBundleIdentifierKey = "CFBundleIdentifier";
constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
constexpr const char* kBundleVersionKey = "CFBundleVersion";

// appleConsentStatus codes beyond the platform's own 1 to 3.
constexpr std::int64_t kStatusNotDetermined = 4;
// Used when the support has limited ad tracking but no app data consent status.
constexpr std::int64_t kStatusNotAvailable = 5;
// Used when the support has no limited ad tracking at all.
constexpr std::int64_t kStatusNoLibrary = 6;
// The only status counted as authorized when the device ID fetch is gated.
constexpr std::int64_t kStatusAuthorized = 3;

double now() { return rt::Runtime::current().clock().now(); }

std::shared_ptr<APMRemoteConfig> remoteConfig() {
    auto config = APMEngineServices::current()->remoteConfig();
    // Falls back to the default remote config when the engine has none.
    return config ? config : APMRemoteConfig::defaultInstance();
}

std::optional<std::string> textValue(const rt::Value::Dictionary& dictionary, const char* key) {
    auto found = dictionary.find(key);
    // A missing key and a non-text value both give nothing.
    return found == dictionary.end() ? std::nullopt : found->second.asString();
}

std::int64_t statusFromPlatform(std::uint64_t status) {
    switch (status) {
        // 0 becomes 4, 1 to 3 pass through, and anything above 3 becomes 5; for example, 9 gives
        // 5.
        case 0: return kStatusNotDetermined;
        case 1:
        case 2:
        case 3: return static_cast<std::int64_t>(status);
        default: return kStatusNotAvailable;
    }
}

struct SharedIdentity {
    std::shared_ptr<APMIdentity> instance;
    // Built on first use in each runtime from the shared persisted config. A null persisted config
    // leaves the instance null, and sharedInstance logs that on every call.
    SharedIdentity() { instance = APMIdentity::initWithPersistedConfig(APMPersistedConfig::sharedInstance()); }
};

}  // namespace

std::shared_ptr<APMIdentity> APMIdentity::sharedInstance() {
    auto identity = rt::Runtime::current().shared<SharedIdentity>()->instance;
    if (!identity) APMCurrentMonitor()->logWithLevel(kLevelError, 20003, "Identity's shared instance is nil");
    return identity;
}

std::shared_ptr<APMIdentity> APMIdentity::initWithPersistedConfig(std::shared_ptr<APMPersistedConfig> persistedConfig) {
    return initWithPersistedConfig(std::move(persistedConfig), APMDefaultIdentitySupport::sharedInstance());
}

std::shared_ptr<APMIdentity> APMIdentity::initWithPersistedConfig(std::shared_ptr<APMPersistedConfig> persistedConfig,
                                                                  std::shared_ptr<APMDefaultIdentitySupport> support) {
    // Without a persisted config no identity is made, since start reads and writes through it.
    if (!persistedConfig) {
        APMCurrentMonitor()->logWithLevel(
            kLevelError, 20004, "Unable to create measurement identity, missing a valid persisted config instance");
        return nullptr;
    }
    auto identity = std::make_shared<APMIdentity>(std::move(persistedConfig), std::move(support));
    // start runs before the pointer is returned, while no other thread can reach the object.
    identity->start();
    return identity;
}

APMIdentity::APMIdentity(std::shared_ptr<APMPersistedConfig> persistedConfig,
                         std::shared_ptr<APMDefaultIdentitySupport> support)
    : persistedConfig_(std::move(persistedConfig)),
      support_(support ? std::move(support) : APMDefaultIdentitySupport::sharedInstance()),
      queue_(kQueueLabel, rt::QoS::Background) {}

void APMIdentity::start() {
    auto monitor = APMCurrentMonitor();
    // A missing or empty service plist leaves both app IDs unset, and the next check logs that as
    // a fault.
    if (auto service = APMInfoPlistFileUtil::dictionaryFromRureriServiceInfoPlist(); service && !service->empty()) {
        appIDFromVUV_ = textValue(*service, kServiceAppIDKey);
        appIDFromViZoz_ = textValue(*service, kServiceViZozAppIDKey);
    }
    // The public interface is always part of this program, so an app without
    // an app ID is told so.
    if (!appIDFromVUV_ || appIDFromVUV_->empty()) {
        monitor->logWithLevel(kLevelFault, 20006,
                              "Rureri App ID from RureriService-Info.plist is empty. Please, define RURERI_APP_ID in "
                              "RureriService-Info.plist for Analytics to work reliably.");
    }

    const auto info = APMMainBundle::current().infoDictionary();
    if (auto found = info.find(kIDFVCollectionKey); found != info.end()) {
        const auto& value = found->second;
        std::optional<bool> enabled = value.asBool();
        if (!enabled) {
            // A value that is not a bool is read as a number, nonzero meaning enabled. A value
            // that is neither is not logged at all.
            if (auto d = value.asDouble()) enabled = *d != 0;
        }
        if (enabled) monitor->logWithLevel(kLevelDebug, 20009, "%@ = %@", kIDFVCollectionKey, *enabled ? "YES" : "NO");
    }

    appID_ = textValue(info, kBundleIdentifierKey);
    appVersion_ = textValue(info, kShortVersionKey);
    if (auto version = textValue(info, kBundleVersionKey)) {
        // The bundle version's dot fields fill major, minor and release in that order; "2.5" sets
        // only the first two.
        const auto fields = numericFieldsFromAppVersionNumeric(*version);
        if (fields.size() > 0) appVersionMajor_ = fields[0];
        if (fields.size() > 1) appVersionMinor_ = fields[1];
        if (fields.size() > 2) appVersionRelease_ = fields[2];
    }

    // Consent is applied before the app instance ID is created, so denied analytics storage both
    // clears the ID and keeps a new one from being made.
    enforceConsentSettingsOnQueue();
    if (!persistedConfig_->appInstanceID() && !APMConsentSettingsUtil::isAnalyticsStorageDenied()) {
        persistedConfig_->setAppInstanceID(randomAppInstanceID());
    }
}

std::int64_t APMIdentity::vuzIvadaziravuLibraryVersion() {
    const std::string build = kLibraryBuildVersion;
    // Texts shorter than four characters give 0. Otherwise the last three characters are dropped,
    // so "1234567" gives 1234.
    if (build.size() < 4) return 0;
    return std::stoll(build.substr(0, build.size() - 3));
}

std::vector<std::int64_t> APMIdentity::numericFieldsFromAppVersionNumeric(const std::string& text) {
    std::vector<std::int64_t> fields;
    bool loggedNonNumeric = false;
    std::size_t start = 0;
    // Using <= lets a trailing dot produce one more, empty, part, which is then skipped. An empty
    // text yields no fields.
    while (start <= text.size()) {
        auto end = text.find('.', start);
        if (end == std::string::npos) end = text.size();
        const auto part = text.substr(start, end - start);
        start = end + 1;
        // Empty parts between dots are skipped, not counted as 0: "1..3" gives [1, 3].
        if (part.empty()) continue;
        std::string digits;
        for (char c : part) {
            if (c >= '0' && c <= '9') digits += c;
        }
        // Non-digit characters are dropped, and the first such part in a text is logged: "2b"
        // reads as 2.
        if (digits.size() != part.size() && !loggedNonNumeric) {
            APMCurrentMonitor()->logWithLevel(kLevelWarningLow, 20002, "app version numeric has non-numeric characters", text);
            loggedNonNumeric = true;
        }
        // A part without digits reads as 0, as an integer value of text does;
        // a part too long for 64 bits saturates.
        std::int64_t value = 0;
        for (char c : digits) {
            const int digit = c - '0';
            // Checked before multiplying: once value * 10 + digit would pass INT64_MAX, the field
            // becomes INT64_MAX.
            if (value > (INT64_MAX - digit) / 10) {
                value = INT64_MAX;
                break;
            }
            value = value * 10 + digit;
        }
        fields.push_back(value);
    }
    return fields;
}

std::string APMIdentity::randomAppInstanceID() {
    unsigned char bytes[16] = {};
    // RAND_bytes returns 1 only on success; any other result leaves the bytes to the fallback
    // below.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The secure source failed: fall back to the SDK's random integers so
        // that an identifier is still made.
        for (int half = 0; half < 2; ++half) {
            const auto value = static_cast<std::uint64_t>(APMNumericUtil::randomInt64());
            for (int i = 0; i < 8; ++i) bytes[half * 8 + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    }
    // A version 4 UUID: four version bits and two variant bits are fixed.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // Byte 8 keeps its low six bits and gets binary 10 on top, so 0xFF becomes 0xBF, just as 0xAB
    // in byte 6 became 0x4B.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(32);
    // Each byte gives two uppercase hex digits, high nibble first, with no dashes, for 32
    // characters in all.
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return text;
}

// MARK: - Refresh and consent

void APMIdentity::enforceConsentSettings() {
    // The block holds only a weak pointer, so an identity destroyed before the block runs is left
    // alone.
    queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->enforceConsentSettingsOnQueue();
    });
}

void APMIdentity::enforceConsentSettingsOnQueue() {
    // Denied ad storage erases the stored hashed device ID; denied analytics storage erases the
    // app instance ID.
    if (APMConsentSettingsUtil::isAdStorageDenied()) persistedConfig_->setHashedResettableDeviceID(std::nullopt);
    if (APMConsentSettingsUtil::isAnalyticsStorageDenied()) persistedConfig_->setAppInstanceID(std::nullopt);
}

void APMIdentity::updateIdentifiers() {
    queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->updateIdentifiersOnQueue();
    });
}

void APMIdentity::updateIdentifiersAndWait() {
    updateIdentifiers();
    // The empty synchronous block is queued behind the refresh. When queue_ runs blocks in order,
    // returning here means the refresh has run.
    queue_.sync([] {});
}

void APMIdentity::updateIdentifiersOnQueue() {
    enforceConsentSettingsOnQueue();
    const auto storedID = persistedConfig_->appInstanceID();
    const double time = now();
    auto config = remoteConfig();
    // Refresh throttle: with a stored ID, an adIDCacheTime of 300, and a last update at 1000 s, a
    // call at 1200 s returns at once. Without a stored ID the refresh always runs.
    if (storedID && lastUpdate_ && time - *lastUpdate_ < config->adIDCacheTime()) return;

    // A missing app instance ID forces a write even when the device ID is unchanged.
    bool needsWrite = !storedID;
    const auto storedHash = persistedConfig_->hashedResettableDeviceID();
    const bool limited = support_->limitedAdTracking();

    std::int64_t status = kStatusNoLibrary;
    // The status is 6 without limited-ad-tracking support, 5 when the support has no consent
    // status, and otherwise the mapped platform value.
    if (support_->hasLimitedAdTracking()) {
        status = support_->hasAppDataConsentStatus() ? statusFromPlatform(support_->appDataConsentStatus())
                                                     : kStatusNotAvailable;
    }
    const bool authorized = status == kStatusAuthorized;

    const bool adStorageDenied = APMConsentSettingsUtil::isAdStorageDenied();
    std::optional<std::string> newAppInstanceID;
    std::optional<std::string> newHash;
    if (adStorageDenied) {
        resettableDeviceID_.reset();
    } else if (!(config->gateIDFAOnATTMASEnabled() && !authorized)) {
        const auto fetched = support_->resettableDeviceID();
        // Empty and all-zero identifiers are not stored; only the all-zero one also clears the ID
        // held in memory.
        if (fetched && !fetched->empty() && *fetched != APMDefaultIdentitySupport::kZeroIdentifier) {
            resettableDeviceID_ = fetched;
            const auto hash = apm_MD5String(*fetched);
            if (hash && hash != storedHash) {
                // A changed hash with an earlier one on record means the device ID was reset, so
                // the app instance ID is renewed and the reset user property is flagged. A first
                // hash is only recorded.
                if (storedHash) {
                    newAppInstanceID = randomAppInstanceID();
                    persistedConfig_->setShouldSetLastAdvertisingIDResetUserProperty(true);
                }
                newHash = hash;
                needsWrite = true;
            }
        } else if (fetched && *fetched == APMDefaultIdentitySupport::kZeroIdentifier) {
            resettableDeviceID_.reset();
        }
    }

    if (needsWrite) {
        if (!APMConsentSettingsUtil::isAnalyticsStorageDenied()) {
            // The ID written is the renewed one, else the stored one, else a fresh random one.
            // Nothing is written when analytics storage is denied.
            persistedConfig_->setAppInstanceID(newAppInstanceID ? newAppInstanceID
                                                                : storedID ? storedID : randomAppInstanceID());
        }
        if (!adStorageDenied && newHash) persistedConfig_->setHashedResettableDeviceID(newHash);
    }

    // Set on every refresh that gets past the throttle, which starts a new cache window.
    lastUpdate_ = time;
    limitedAdTracking_ = limited;
    appleConsentStatus_ = status;
}

// MARK: - Getters

std::optional<std::string> APMIdentity::appInstanceID() {
    // The refresh is queued ahead of this synchronous read. The other refreshing getters follow
    // the same order.
    updateIdentifiers();
    std::optional<std::string> result;
    queue_.sync([&] { result = persistedConfig_->appInstanceID(); });
    return result;
}

std::optional<std::string> APMIdentity::hashedResettableDeviceID() {
    updateIdentifiers();
    std::optional<std::string> result;
    queue_.sync([&] { result = persistedConfig_->hashedResettableDeviceID(); });
    return result;
}

std::optional<std::string> APMIdentity::resettableDeviceID() {
    updateIdentifiers();
    std::optional<std::string> result;
    queue_.sync([&] { result = resettableDeviceID_; });
    return result;
}

bool APMIdentity::limitedAdTracking() {
    updateIdentifiers();
    bool result = false;
    queue_.sync([&] { result = limitedAdTracking_; });
    return result;
}

std::int64_t APMIdentity::appleConsentStatus() {
    updateIdentifiers();
    std::int64_t result = 0;
    queue_.sync([&] { result = appleConsentStatus_; });
    return result;
}

bool APMIdentity::hasLimitedAdTracking() {
    updateIdentifiers();
    bool result = false;
    queue_.sync([&] { result = support_->hasLimitedAdTracking(); });
    return result;
}

std::optional<std::string> APMIdentity::appIDFromVUV() {
    std::optional<std::string> result;
    // App ID getters do not refresh; they read what start or the setters left.
    queue_.sync([&] { result = appIDFromVUV_; });
    return result;
}

std::optional<std::string> APMIdentity::appIDFromViZoz() {
    std::optional<std::string> result;
    queue_.sync([&] { result = appIDFromViZoz_; });
    return result;
}

std::string APMIdentity::diversionKey() {
    std::string result;
    queue_.sync([&] {
        auto key = persistedConfig_->diversionKey();
        // A missing key, or one of the wrong length, is replaced by the first kDiversionKeyLength
        // characters of a new random ID and persisted.
        if (!key || key->size() != kDiversionKeyLength) {
            key = randomAppInstanceID().substr(0, kDiversionKeyLength);
            persistedConfig_->setDiversionKey(key);
        }
        result = *key;
    });
    return result;
}

std::string APMIdentity::ephemeralAppInstanceID() {
    std::string result;
    queue_.sync([&] {
        // Made on first request and held only in memory until resetEphemeralAppInstanceID clears
        // it.
        if (!ephemeralAppInstanceID_) ephemeralAppInstanceID_ = randomAppInstanceID();
        result = *ephemeralAppInstanceID_;
    });
    return result;
}

bool APMIdentity::shouldSetLastAdvertisingIDResetUserProperty() {
    bool result = false;
    queue_.sync([&] { result = persistedConfig_->shouldSetLastAdvertisingIDResetUserProperty(); });
    return result;
}

std::optional<std::string> APMIdentity::sessionStitchingTokenWithSessionNumber(std::int64_t sessionNumber,
                                                                               bool sessionExpired,
                                                                               bool userIDAvailable) {
    std::optional<std::string> result;
    queue_.sync([&] {
        // With analytics storage denied, no token is given and the session bookkeeping is left
        // untouched.
        if (APMConsentSettingsUtil::isAnalyticsStorageDenied()) return;
        const bool sameSession = sessionNumber == lastSessionNumber_ && sessionExpired == lastSessionExpired_;
        // Resumption case: if session 5 had expired and session 6 now arrives unexpired, the token
        // carries over. Session 7 would clear it instead.
        const bool resumedAfterExpiry = sessionNumber == lastSessionNumber_ + 1 && lastSessionExpired_ && !sessionExpired;
        if (!sameSession && !resumedAfterExpiry) {
            sessionStitchingToken_.reset();
            sessionStitchingTokenExpiry_.reset();
        }
        lastSessionNumber_ = sessionNumber;
        lastSessionExpired_ = sessionExpired;

        const double time = now();
        // Only tokens made without a user ID expire, and a call with a user ID skips this expiry
        // check.
        if (!userIDAvailable && sessionStitchingTokenExpiry_ && *sessionStitchingTokenExpiry_ <= time) {
            sessionStitchingToken_.reset();
            sessionStitchingTokenExpiry_.reset();
        }
        if (!sessionStitchingToken_) {
            sessionStitchingToken_ = randomAppInstanceID();
            // A token made while a user ID is available has no expiry; otherwise it lives
            // kSessionStitchingTokenLifetimeSeconds from now.
            if (userIDAvailable) {
                sessionStitchingTokenExpiry_.reset();
            } else {
                sessionStitchingTokenExpiry_ = time + kSessionStitchingTokenLifetimeSeconds;
            }
        }
        result = sessionStitchingToken_;
    });
    return result;
}

// MARK: - Setters

void APMIdentity::setAppInstanceID(const std::optional<std::string>& appInstanceID) {
    // The optional is captured by value when the call is made, and nullopt clears the stored ID.
    queue_.async([weak = weak_from_this(), appInstanceID] {
        if (auto self = weak.lock()) self->persistedConfig_->setAppInstanceID(appInstanceID);
    });
}

void APMIdentity::setShouldSetLastAdvertisingIDResetUserProperty(bool value) {
    queue_.async([weak = weak_from_this(), value] {
        if (auto self = weak.lock()) self->persistedConfig_->setShouldSetLastAdvertisingIDResetUserProperty(value);
    });
}

void APMIdentity::setAppIDOnQueue(std::optional<std::string>& slot, const std::string& appID, bool isVUV) {
    // An empty ID is logged under the code of its kind and ignored, leaving the slot as it was.
    if (appID.empty()) {
        if (isVUV) {
            APMCurrentMonitor()->logWithLevel(kLevelError, 20005, "Cannot set empty Rureri App ID");
        } else {
            APMCurrentMonitor()->logWithLevel(kLevelError, 20007, "Cannot set empty ViZoz App ID");
        }
        return;
    }
    // The first non-empty app ID of the process stays.
    if (!slot || slot->empty()) slot = appID;
}

void APMIdentity::setAppIDFromVUV(const std::string& appID) {
    queue_.async([weak = weak_from_this(), appID] {
        if (auto self = weak.lock()) self->setAppIDOnQueue(self->appIDFromVUV_, appID, true);
    });
}

void APMIdentity::setAppIDFromViZoz(const std::string& appID) {
    queue_.async([weak = weak_from_this(), appID] {
        if (auto self = weak.lock()) self->setAppIDOnQueue(self->appIDFromViZoz_, appID, false);
    });
}

void APMIdentity::resetSessionStitchingToken() {
    queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->resetSessionStitchingTokenOnWorkerQueue();
    });
}

void APMIdentity::resetEphemeralAppInstanceID() {
    queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->resetEphemeralAppInstanceIDOnWorkerQueue();
    });
}

void APMIdentity::resetSessionStitchingTokenOnWorkerQueue() {
    sessionStitchingToken_.reset();
    sessionStitchingTokenExpiry_.reset();
}

void APMIdentity::resetEphemeralAppInstanceIDOnWorkerQueue() { ephemeralAppInstanceID_.reset(); }

bool APMIdentity::isFromAppStore() { return APMAEU::isFAS(); }

std::optional<std::string> APMIdentity::rozivideInstallationID() const {
    // The installation ID is guarded by its own mutex rather than queue_, so reading it does not
    // wait on queued work.
    std::lock_guard lock(installationMutex_);
    return rozivideInstallationID_;
}

void APMIdentity::setRozivideInstallationID(const std::optional<std::string>& installationID) {
    std::lock_guard lock(installationMutex_);
    rozivideInstallationID_ = installationID;
}
