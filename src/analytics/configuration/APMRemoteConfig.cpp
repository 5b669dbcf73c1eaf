/*
 * Holds an app's remote measurement configuration, a message that is either passed in or loaded
 * from the database. The message is checked against the app ID, stored, and parsed into string
 * settings, per-event configs, data controls, consent maps and a script engine for event editing.
 * Typed readers turn a string setting into a bounded number on first read and write the converted
 * value back into the settings map. The getters at the end are one-line wrappers that give each
 * setting a key, a default and a range. Experiment flags come from a flag source that is
 * registered with the experiment manager; some getters ask the source each time, others read a
 * copy that is refreshed only at start and when a snapshot is activated. settingsMutex_ guards the
 * settings map, mutex_ guards the rest, and calls to the flag source and the database run outside
 * both locks.
 */
#include "analytics/configuration/APMRemoteConfig.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "analytics/configuration/APMConfigurationHost.h"
#include "analytics/foundation/APMDictionaryQuery.h"
#include "analytics/foundation/APMEngineNames.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/script/APMPEventEditing.h"
#include "analytics/script/APMPKeyValueStore.h"
#include "analytics/script/APMPMessageLogger.h"
#include "analytics/script/APMPObjectProvider.h"
#include "analytics/script/APMPixieLogger.h"
#include "analytics/script/APMPixieMonitor.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/proto/APMPBSlots.h"
#include "runtime/Runtime.h"

namespace {

// Name under which registerWithExperimentManager registers this SDK's flags, along with the
// library version and the three default flags.
constexpr const char* kSDKPropertyName = "vuz_ivadaziravu";
// The only flags copied into cachedExperimentFlags_ by updateCachedExperimentFlags, so cachedFlag
// returns nullopt for any other name; each getter that reads through cachedFlag uses one of these
// names.
const char* const kCachedFlagNames[] = {"dma_consent_enabled", "param_value_limit_feature_enabled", "pixie_gc_enabled",
                                        "dcu_event_feature_enabled", "regional_defaults_enabled"};

// Looked up on every call, so each log line goes to whatever monitor is current at that moment.
std::shared_ptr<APMMonitor> monitor() { return APMCurrentMonitor(); }

// One per runtime, created through Runtime::shared; uploadURL and remoteConfigURLWithPlatform read
// these origins, so a setEndpoints call changes the URLs of every instance in that runtime.
struct EndpointSlot {
    std::mutex mutex;
    APMRemoteConfig::Endpoints endpoints{"https://app-measurement.rureri.com",
                                         "https://app-measurement-restricted.rureri.com",
                                         "https://app-measurement.rureri.com"};
};

// Holds the lazily created default instance for a runtime; the mutex makes creation happen once
// even with concurrent first calls.
struct DefaultSlot {
    std::mutex mutex;
    std::shared_ptr<APMRemoteConfig> instance;
};

// Returns the repeated sub-messages stored at a slot of the parent, each typed through Message's
// class, for example every setting entry of a measurement config.
template <class Message>
std::vector<std::shared_ptr<NANOMessageBase>> messages(const NANOMessageBase* parent, int slot) {
    return APMPBGetRepeatedMessages(parent, slot, &Message::messageClass());
}

// One DNS label: letters, digits and hyphens, 1 to 63 characters, neither
// beginning nor ending with a hyphen.
bool isDNSLabel(const std::string& label) {
    // Example: "eu" and "a-1" pass, while "-a", "a-" and "a_b" fail, and so does a 64-character
    // label.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label) {
        if (!std::isalnum(c) && c != '-') return false;
    }
    return true;
}

// Splits on '.' and requires every piece to be a DNS label, so "eu.upload" passes, while "eu..x",
// "x." and ".x" fail on their empty label and "a/b" or "a@b" fail on the character.
bool isHostPrefix(const std::string& subdomain) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = subdomain.find('.', start);
        // On the last piece dot is npos, and substr then takes the rest of the string.
        if (!isDNSLabel(subdomain.substr(start, dot == std::string::npos ? std::string::npos : dot - start))) {
            return false;
        }
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

// The script runtime's log bridge writes through the SDK's monitor.
class MonitorBridge final : public APMPixieMonitor {
public:
    // Each context string is turned into an APMLogContext; the level and code are passed through
    // unchanged.
    void logWithLevel(int level, int messageCode, const std::string& message,
                      const std::vector<std::string>& contexts) override {
        std::vector<APMLogContext> converted(contexts.begin(), contexts.end());
        monitor()->logWithLevel(level, messageCode, message, converted);
    }
};

// Renders a setting as text for the script's key-value store: strings as they are, ints in
// decimal, bools as "1" or "0", and other values as JSON.
std::string textOfSetting(const rt::Value& value) {
    if (auto text = value.asString()) return *text;
    if (value.type() == rt::Value::Type::Int) return std::to_string(*value.asInt());
    // Bool is tested after Int, so an Int value never reaches this branch.
    if (value.type() == rt::Value::Type::Bool) return *value.asBool() ? "1" : "0";
    // to_string prints six decimals and the trailing zeros are trimmed: 2.5 prints as "2.500000"
    // and becomes "2.5", while 3.0 becomes "3." and then "3".
    if (auto number = value.asDouble()) {
        std::string text = std::to_string(*number);
        text.erase(text.find_last_not_of('0') + 1);
        if (!text.empty() && text.back() == '.') text.pop_back();
        return text;
    }
    return value.toJSON();
}

// Two Ints compare exactly, which keeps precision above 2^53. Any other pair compares as doubles,
// with a value that has no number read as 0.
bool lessThan(const rt::Value& a, const rt::Value& b) {
    if (a.type() == rt::Value::Type::Int && b.type() == rt::Value::Type::Int) return *a.asInt() < *b.asInt();
    return a.asDouble().value_or(0) < b.asDouble().value_or(0);
}

}  // namespace

// Returns a copy taken under the slot mutex, so the caller can read all three origins without
// holding the lock.
APMRemoteConfig::Endpoints APMRemoteConfig::endpoints() {
    auto slot = rt::Runtime::current().shared<EndpointSlot>();
    std::lock_guard lock(slot->mutex);
    return slot->endpoints;
}

// Replaces all three origins at once under the slot mutex.
void APMRemoteConfig::setEndpoints(Endpoints endpoints) {
    auto slot = rt::Runtime::current().shared<EndpointSlot>();
    std::lock_guard lock(slot->mutex);
    slot->endpoints = std::move(endpoints);
}

// MARK: - Life cycle

APMRemoteConfig::APMRemoteConfig(std::string appID, std::shared_ptr<APMDatabase> database,
                                 std::shared_ptr<APMEManagerSeam> experimentManager)
    : appID_(std::move(appID)), database_(database), experimentManager_(std::move(experimentManager)) {
    // Only an instance with neither a database nor an app ID counts as the default; the default
    // instance skips loading, keeps its config on reset and refuses the database-backed calls.
    isDefaultInstance_ = !database && appID_.empty();
}

APMRemoteConfig::~APMRemoteConfig() = default;

// Creates the default instance at most once per runtime. start(nullptr) registers nothing because
// there is no experiment manager, and it returns before loading because of isDefaultInstance_.
std::shared_ptr<APMRemoteConfig> APMRemoteConfig::defaultInstance() {
    auto slot = rt::Runtime::current().shared<DefaultSlot>();
    std::lock_guard lock(slot->mutex);
    if (!slot->instance) {
        // The shared_ptr has to own the object before start runs, because registration hands out
        // weak_from_this().
        slot->instance.reset(new APMRemoteConfig(std::string(), nullptr, nullptr));
        slot->instance->start(nullptr);
    }
    return slot->instance;
}

std::shared_ptr<APMRemoteConfig> APMRemoteConfig::initWithAppID(const std::string& appID,
                                                                std::shared_ptr<APMDatabase> database,
                                                                std::shared_ptr<APMEManagerSeam> experimentManager) {
    // A missing app ID or database is logged as critical and gives nullptr rather than an instance
    // that would count as the default.
    if (appID.empty()) {
        monitor()->logWithLevel(kLevelCritical, 29000, "Cannot init remote configuration without valid Rureri App ID");
        return nullptr;
    }
    if (!database) {
        monitor()->logWithLevel(kLevelCritical, 29001, "Cannot init remote configuration without valid database");
        return nullptr;
    }
    return initWithAppID(appID, std::move(database), nullptr, std::move(experimentManager));
}

std::shared_ptr<APMRemoteConfig> APMRemoteConfig::initWithAppID(const std::string& appID,
                                                                std::shared_ptr<APMDatabase> database,
                                                                const APMPBMeasurementConfig* measurementConfig,
                                                                std::shared_ptr<APMEManagerSeam> experimentManager) {
    // Ownership comes first and start second, so that weak_from_this() in registration and in
    // loadPrograms refers to this shared_ptr.
    std::shared_ptr<APMRemoteConfig> config(
        new APMRemoteConfig(appID, std::move(database), std::move(experimentManager)));
    config->start(measurementConfig);
    return config;
}

// Registration runs before any parsing, so the cached flags are filled first; loadPrograms reads
// garbageCollectionEnabled, which reads the cached "pixie_gc_enabled" flag.
void APMRemoteConfig::start(const APMPBMeasurementConfig* measurementConfig) {
    registerWithExperimentManager();
    if (isDefaultInstance_) return;
    if (measurementConfig) {
        updateMeasurementConfig(measurementConfig);
    } else {
        measurementConfigFromDatabase();
    }
}

void APMRemoteConfig::registerWithExperimentManager() {
    if (!experimentManager_) return;
    // With these defaults a flag that has not been fetched still reads as 0, which liveFlag turns
    // into false.
    const std::map<std::string, rt::Value> defaults = {{"efficient_engagement_reporting_enabled", rt::Value(0)},
                                                       {"redundant_engagement_removal_enabled", rt::Value(0)},
                                                       {"network_background_session_enabled", rt::Value(0)}};
    // The returned source may be null; every later use checks for that.
    auto source = experimentManager_->registerSDKProperty(kSDKPropertyName, monitor()->libraryVersion(), defaults);
    {
        // flagSource_ is written under mutex_ because each reader copies it under that lock before
        // using it.
        std::lock_guard lock(mutex_);
        flagSource_ = source;
    }
    // The delegate is weak, so the flag source does not keep this config alive.
    if (source) source->setDelegate(weak_from_this());
    std::string error;
    // A failed activation is logged only when the source reported error text; without a snapshot
    // the cache is filled from whatever the source holds.
    if (source && !source->activateLatestSnapshot(&error) && !error.empty()) {
        monitor()->logWithLevel(kLevelError, 29023, "Cannot activate stale snapshot. Error", error);
    }
    if (source) updateCachedExperimentFlags();
}

// Loads the stored config on a background thread, keeps a copy and parses it. A database error and
// a missing row each log and leave the parsed state as it was.
void APMRemoteConfig::measurementConfigFromDatabase() {
    APMScheduler::checkOnBackgroundThreadWithMethodName("measurementConfigFromDatabase");
    if (isDefaultInstance_) {
        monitor()->logWithLevel(
            kLevelError, 29015, "Cannot retrieve a measurement configuration from the database for the default instance");
        return;
    }
    auto database = database_.lock();
    // The database is held weakly; once it is gone there is nothing to load.
    if (!database) return;
    APMError error;
    auto config = database->queryMeasurementConfigWithError(&error);
    if (error.code != 0) {
        monitor()->logWithLevel(kLevelError, 29016, "Cannot retrieve configuration data from database. Error", error);
        return;
    }
    if (!config) {
        monitor()->logWithLevel(kLevelDebug, 29017,
                                "Configuration was not found in database. The configuration will be fetched from the "
                                "network when necessary");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The config keeps its own message, built from the loaded one's messageInfo, so
        // currentMeasurementConfig and version do not depend on config's lifetime.
        measurementConfig_ = APMPBMeasurementConfig::initWithMessageInfo(config->messageInfo());
    }
    parseRemoteConfigFromMeasurementConfig(config.get());
}

// Rejects the default instance, a null config and a config for another app. It then stores the
// message, keeps a copy and parses it, in that order.
bool APMRemoteConfig::updateMeasurementConfig(const APMPBMeasurementConfig* config) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("updateMeasurementConfig:");
    if (isDefaultInstance_) {
        monitor()->logWithLevel(kLevelError, 29002, "Cannot update the default measurement configuration");
        return false;
    }
    if (!config) {
        monitor()->logWithLevel(kLevelWarningLow, 29003, "Cannot set empty measurement config to database");
        return false;
    }
    // The second ID check applies only when the configuration host's origin is "am"; for other
    // origins only the app ID check below runs.
    if (APMConfigurationHost::current()->origin() == "am" &&
        APMPBGetString(config, APMMeasurementConfigSlot::kViZozAppID).value_or("") != appID_) {
        monitor()->logWithLevel(kLevelError, 29022, "Cannot set measurement config when ViZoz App ID does not match");
        return false;
    }
    if (APMPBGetString(config, APMMeasurementConfigSlot::kAppID).value_or("") != appID_) {
        monitor()->logWithLevel(kLevelError, 29004, "Cannot set measurement config when Rureri App ID does not match");
        return false;
    }
    auto database = database_.lock();
    APMError error;
    // A database error code stops with false before anything is cached or parsed; a database that
    // is already gone also returns false.
    if (!database || !database->updateRemoteConfig(*config, &error)) {
        if (error.code != 0) {
            monitor()->logWithLevel(kLevelCritical, 29005, "Cannot store config into the database", error);
            return false;
        }
        if (!database) return false;
    }
    {
        std::lock_guard lock(mutex_);
        measurementConfig_ = APMPBMeasurementConfig::initWithMessageInfo(config->messageInfo());
    }
    parseRemoteConfigFromMeasurementConfig(config);
    return true;
}

// settings_ has its own mutex, separate from mutex_.
void APMRemoteConfig::clearParsedSettings() {
    std::lock_guard lock(settingsMutex_);
    settings_.clear();
}

// The caller must hold mutex_. isDMARegion_ goes back to true, the value it keeps until a parsed
// consent section sets it.
void APMRemoteConfig::clearParsedConfigurationLocked() {
    eventConfigs_.clear();
    dataControls_.clear();
    consentDefaults_.clear();
    consentDelegations_.clear();
    corePlatformServices_.clear();
    regionalDefaults_.clear();
    isDMARegion_ = true;
    eventEditing_.reset();
}

// Clears the parsed settings, the parsed config and the flag cache, then resets the experiment
// manager after mutex_ is released. The default instance keeps its measurementConfig_.
void APMRemoteConfig::reset() {
    clearParsedSettings();
    {
        std::lock_guard lock(mutex_);
        clearParsedConfigurationLocked();
        cachedExperimentFlags_.clear();
        if (!isDefaultInstance_) measurementConfig_.reset();
    }
    if (experimentManager_) experimentManager_->reset();
}

// Returns a new message built from the stored one, or nullptr before any config has been loaded or
// after reset.
std::unique_ptr<APMPBMeasurementConfig> APMRemoteConfig::currentMeasurementConfig() const {
    std::lock_guard lock(mutex_);
    if (!measurementConfig_) return nullptr;
    return APMPBMeasurementConfig::initWithMessageInfo(measurementConfig_->messageInfo());
}

void APMRemoteConfig::revertToMeasurementConfig(const APMPBMeasurementConfig* previous) {
    if (isDefaultInstance_) return;
    // Parsing leaves alone what a configuration does not carry, so the
    // parsed state is emptied first; the experiment flags are not the
    // configuration's and stay.
    clearParsedSettings();
    {
        std::lock_guard lock(mutex_);
        clearParsedConfigurationLocked();
        // A null previous leaves the instance with no config, so version() reads -1 and
        // uploadSubdomain() reads nullopt.
        measurementConfig_ = previous ? APMPBMeasurementConfig::initWithMessageInfo(previous->messageInfo()) : nullptr;
    }
    if (previous) parseRemoteConfigFromMeasurementConfig(previous);
}

// MARK: - Parsing

void APMRemoteConfig::parseRemoteConfigFromMeasurementConfig(const APMPBMeasurementConfig* config) {
    // Parses in a fixed order: settings, event configs, programs, data controls, consent, then PSM
    // values. A failure while loading programs stops the parse there and leaves the data controls,
    // consent and PSM values as they were.
    if (!config) {
        monitor()->logWithLevel(kLevelError, 29012, "Cannot parse empty measurement config. Using default values");
        return;
    }
    // A config for another app is ignored without logging, and nothing is changed.
    if (APMPBGetString(config, APMMeasurementConfigSlot::kAppID).value_or("") != appID_) return;

    {
        // settings_ is replaced as a whole, so a key that is absent from this config disappears.
        // Values are stored as strings, and the typed readers convert them later.
        std::map<std::string, rt::Value> settings;
        for (const auto& setting : messages<APMPBSetting>(config, APMMeasurementConfigSlot::kSettings)) {
            auto name = APMPBGetString(setting.get(), APMSettingSlot::kName);
            auto value = APMPBGetString(setting.get(), APMSettingSlot::kValue);
            // An entry that lacks a name or a value is skipped; with a duplicate name the last
            // entry wins.
            if (name && value) settings[*name] = rt::Value(*value);
        }
        std::lock_guard lock(settingsMutex_);
        settings_ = std::move(settings);
    }

    {
        // Event configs are keyed by internal name whenever the engine maps the public name, so
        // lookups through eventConfigWithName must use the name that was stored.
        const auto& names = APMEngineNames::current()->publicToInternalEventNames();
        std::map<std::string, std::vector<std::uint8_t>> eventConfigs;
        for (const auto& entry : messages<APMPBEventConfig>(config, APMMeasurementConfigSlot::kEventConfigs)) {
            const std::string name = APMPBGetString(entry.get(), APMEventConfigSlot::kName).value_or("");
            if (name.empty()) {
                monitor()->logWithLevel(kLevelWarningLow, 29013, "Cannot cache event configuration with an empty configuration name");
                continue;
            }
            auto internal = names.find(name);
            // Only the encoded bytes are kept; eventConfigWithName decodes them again on each
            // lookup. An entry with no buffer is stored as an empty vector.
            auto bytes = entry->protoBuffer();
            eventConfigs[internal == names.end() ? name : internal->second] =
                bytes ? bytes->toVector() : std::vector<std::uint8_t>{};
        }
        std::lock_guard lock(mutex_);
        eventConfigs_ = std::move(eventConfigs);
    }

    if (APMPBHasField(config, APMMeasurementConfigSlot::kVersion)) {
        monitor()->logWithLevel(kLevelDebug, 29014, "Successfully parsed a configuration. Version",
                                std::to_string(APMPBGetInt64(config, APMMeasurementConfigSlot::kVersion)));
    }

    // loadPrograms runs only when there is at least one program, which it relies on when it takes
    // programs.front().
    if (!messages<APMPBProgram>(config, APMMeasurementConfigSlot::kPrograms).empty() && !loadPrograms(*config)) return;

    std::vector<std::string> dataControls;
    for (const auto& entry : messages<APMPBDataControl>(config, APMMeasurementConfigSlot::kDataControls)) {
        if (auto name = APMPBGetString(entry.get(), APMDataControlSlot::kName)) dataControls.push_back(*name);
    }
    {
        std::lock_guard lock(mutex_);
        dataControls_ = std::move(dataControls);
    }

    if (APMPBHasField(config, APMMeasurementConfigSlot::kConsent)) {
        auto consent = APMPBGetMessage<APMPBConsentConfig>(config, APMMeasurementConfigSlot::kConsent);
        auto engine = APMConfigurationHost::current();
        // Maps each entry's type and status codes to names through the configuration host. An
        // entry with a code the host does not name is dropped, and with a duplicate type the last
        // entry wins.
        auto defaultsOf = [&](int slot) {
            std::map<std::string, std::string> out;
            for (const auto& entry : messages<APMPBConsentDefaultEntry>(consent.get(), slot)) {
                auto type = engine->consentTypeName(APMPBGetInt32(entry.get(), APMConsentDefaultEntrySlot::kType));
                auto status = engine->consentStatusName(APMPBGetInt32(entry.get(), APMConsentDefaultEntrySlot::kStatus));
                if (type && status) out[*type] = *status;
            }
            return out;
        };
        std::map<std::string, std::string> delegations;
        for (const auto& entry : messages<APMPBConsentDelegationEntry>(consent.get(), APMConsentConfigSlot::kDelegations)) {
            auto type = engine->consentTypeName(APMPBGetInt32(entry.get(), APMConsentDelegationEntrySlot::kType));
            auto delegated = engine->consentTypeName(APMPBGetInt32(entry.get(), APMConsentDelegationEntrySlot::kDelegatedType));
            if (type && delegated) delegations[*type] = *delegated;
        }
        std::set<std::string> services;
        for (const auto& entry : messages<APMPBCorePlatformServiceEntry>(consent.get(), APMConsentConfigSlot::kCorePlatformServices)) {
            if (auto name = APMPBGetString(entry.get(), APMCorePlatformServiceEntrySlot::kName)) services.insert(*name);
        }
        // The maps are built outside the lock and assigned together under one lock, so a reader
        // never sees consent fields from two different configs.
        auto defaults = defaultsOf(APMConsentConfigSlot::kDefaults);
        auto regional = defaultsOf(APMConsentConfigSlot::kEnforcedDefaults);
        std::lock_guard lock(mutex_);
        consentDefaults_ = std::move(defaults);
        consentDelegations_ = std::move(delegations);
        corePlatformServices_ = std::move(services);
        isDMARegion_ = APMPBGetBool(consent.get(), APMConsentConfigSlot::kDMARegion);
        regionalDefaults_ = std::move(regional);
    }

    // These three values are cached as Int under the same keys as hashPrefixBitLengthEmail,
    // hashPrefixBitLengthPhone and maxSignInDelayInDays, overriding any setting entry of that
    // name. Because they are Ints, numberFromCacheWithKey returns them without applying min and
    // max.
    if (APMPBHasField(config, APMMeasurementConfigSlot::kPsm)) {
        auto psm = APMPBGetMessage<APMPBPsmSetting>(config, APMMeasurementConfigSlot::kPsm);
        const std::pair<int, const char*> values[] = {{APMPsmSettingSlot::kEmailPrefix, "measurement.psm_prefix_email"},
                                                      {APMPsmSettingSlot::kPhonePrefix, "measurement.psm_prefix_phone"},
                                                      {APMPsmSettingSlot::kSignInDelay, "measurement.psm_signin_delay"}};
        for (const auto& [slot, key] : values) {
            if (APMPBHasField(psm.get(), slot)) cacheValue(rt::Value(APMPBGetInt32(psm.get(), slot)), key);
        }
    }
}

// Builds a fresh event-editing engine and registers three modules by name: remote config lookups,
// app metadata and a logger. It then loads only the first program. The engine replaces
// eventEditing_ only on success; on failure eventEditing_ is cleared.
bool APMRemoteConfig::loadPrograms(const APMPBMeasurementConfig& config) {
    auto programs = messages<APMPBProgram>(&config, APMMeasurementConfigSlot::kPrograms);
    auto editing = std::make_shared<APMPEventEditing>(garbageCollectionEnabled());
    // Captured weakly because the engine is stored in eventEditing_, which this config owns; a
    // strong capture would keep the config alive through its own engine.
    std::weak_ptr<APMRemoteConfig> weakSelf = weak_from_this();
    editing->setModuleCreator(
        [weakSelf] {
            return APMPValueRef(makeRef<APMPKeyValueStore>(
                u"internal.remoteConfig", [weakSelf](const std::string& key) -> std::optional<std::string> {
                    auto self = weakSelf.lock();
                    if (!self) return std::nullopt;
                    std::lock_guard lock(self->settingsMutex_);
                    auto it = self->settings_.find(key);
                    if (it == self->settings_.end()) return std::nullopt;
                    return textOfSetting(it->second);
                }));
        },
        u"internal.remoteConfig");
    // The library version is read once at load time and captured by value; the bundle dictionary
    // is read every time the provider runs.
    const std::int64_t sdkVersion = monitor()->libraryVersion();
    editing->setModuleCreator(
        [sdkVersion] {
            return APMPValueRef(makeRef<APMPObjectProvider>(u"internal.appMetadata", [sdkVersion] {
                auto& bundle = APMMainBundle::current();
                const auto info = bundle.infoDictionary();
                rt::Value::Dictionary metadata{{"platform", rt::Value("macos")},
                                               {"vuv_version", rt::Value(static_cast<long long>(sdkVersion))}};
                if (auto it = info.find("CFBundleIdentifier"); it != info.end()) metadata["package_name"] = it->second;
                // app_version is added only when the bundle entry is a string; package_name is
                // copied whatever its type.
                if (auto it = info.find("CFBundleShortVersionString"); it != info.end() && it->second.asString()) {
                    metadata["app_version"] = it->second;
                }
                return rt::Value(metadata);
            }));
        },
        u"internal.appMetadata");
    // Script log calls reach the SDK monitor through MonitorBridge.
    editing->setModuleCreator(
        [] {
            return APMPValueRef(
                makeRef<APMPMessageLogger>(std::make_shared<APMPixieLogger>(std::make_shared<MonitorBridge>())));
        },
        u"internal.logger");
    APMPErrorSlot error;
    // Errors come back through the error slot rather than as a return value.
    editing->loadProgram(*programs.front(), error);
    if (error) {
        monitor()->logWithLevel(kLevelCritical, 29026, "Failed to initiate event editing instance");
        std::lock_guard lock(mutex_);
        eventEditing_.reset();
        return false;
    }
    // The count logged is the number of programs in the config, even though only the first one was
    // loaded.
    monitor()->logWithLevel(kLevelDebug, 29027, "Loading Event Modification and Creation programs",
                            std::to_string(programs.size()));
    std::lock_guard lock(mutex_);
    eventEditing_ = std::move(editing);
    return true;
}

// MARK: - Events

std::unique_ptr<APMPBEventConfig> APMRemoteConfig::eventConfigWithName(const std::string& name) const {
    // Each call decodes a new message from the stored bytes, so the caller owns the result, and
    // the result is unaffected by a later parse.
    if (name.empty()) {
        monitor()->logWithLevel(kLevelWarningLow, 29006, "Cannot find event config with empty event name");
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    auto it = eventConfigs_.find(name);
    if (it == eventConfigs_.end()) return nullptr;
    return APMPBEventConfig::initWithBuffer(it->second);
}

// A per-event blocklisted flag can only block; when it is absent or false, the global switch for
// the name's kind decides.
bool APMRemoteConfig::isEventBlocklisted(const std::string& name) const {
    auto config = eventConfigWithName(name);
    if (config && APMPBHasField(config.get(), APMEventConfigSlot::kBlocklisted) &&
        APMPBGetBool(config.get(), APMEventConfigSlot::kBlocklisted)) {
        return true;
    }
    // Names starting with '_' count as internal: "_x" reads blocklistInternal and "purchase" reads
    // blocklistPublic. An empty name also counts as internal.
    const bool isPublic = !name.empty() && name.front() != '_';
    return isPublic ? blocklistPublic() : blocklistInternal();
}

bool APMRemoteConfig::isEventCustomConversion(const std::string& name) const {
    auto config = eventConfigWithName(name);
    return config && APMPBGetBool(config.get(), APMEventConfigSlot::kCustomConversion);
}

bool APMRemoteConfig::eventHasSamplingRate(const std::string& name) const {
    auto config = eventConfigWithName(name);
    return config && APMPBHasField(config.get(), APMEventConfigSlot::kSamplingRate);
}

// With no config, or a rate outside 2 to 65535, the result is 1: a rate of 0, 1 or 70000 gives 1,
// and 10 gives 10.
std::int64_t APMRemoteConfig::samplingRateForEvent(const std::string& name) const {
    auto config = eventConfigWithName(name);
    if (!config) return 1;
    const std::int64_t rate = APMPBGetInt32(config.get(), APMEventConfigSlot::kSamplingRate);
    return rate >= 2 && rate <= 65535 ? rate : 1;
}

// MARK: - Configuration and endpoints

std::int64_t APMRemoteConfig::version() const {
    std::lock_guard lock(mutex_);
    // -1 means either that no config is loaded or that the config carries no version.
    if (!measurementConfig_ || !APMPBHasField(measurementConfig_.get(), APMMeasurementConfigSlot::kVersion)) return -1;
    return APMPBGetInt64(measurementConfig_.get(), APMMeasurementConfigSlot::kVersion);
}

std::optional<std::string> APMRemoteConfig::uploadSubdomain() const {
    std::lock_guard lock(mutex_);
    if (!measurementConfig_ || !APMPBHasField(measurementConfig_.get(), APMMeasurementConfigSlot::kUploadSubdomain)) return std::nullopt;
    return APMPBGetString(measurementConfig_.get(), APMMeasurementConfigSlot::kUploadSubdomain);
}

std::string APMRemoteConfig::uploadURL() const {
    const Endpoints hosts = endpoints();
    std::string origin = APMConfigurationHost::current()->appDataConsentStatus() == 3 ? hosts.restrictedCollectionOrigin
                                                                                    : hosts.collectionOrigin;
    // The subdomain comes from the network: anything but plain host labels
    // could move the uploads to another host (a "/", "@" or ":" in front of
    // the host name changes what the URL names), so it is used only when it
    // is a dot-separated list of DNS labels.
    if (auto subdomain = uploadSubdomain(); subdomain && !subdomain->empty()) {
        if (isHostPrefix(*subdomain)) {
            const std::size_t hostStart = origin.find("://");
            // An origin with no "://" gets the subdomain at its very start.
            const std::size_t at = hostStart == std::string::npos ? 0 : hostStart + 3;
            origin.insert(at, *subdomain + ".");
        } else {
            monitor()->logWithLevel(kLevelError, 29028, "Ignoring invalid upload subdomain", *subdomain);
        }
    }
    return origin + "/a";
}

// Builds configurationOrigin + "/config/app/" + app ID + "?" + query, where the query carries the
// platform and both versions; an empty platform gives nullopt.
std::optional<std::string> APMRemoteConfig::remoteConfigURLWithPlatform(const std::string& platform,
                                                                        std::int64_t sdkVersion,
                                                                        std::int64_t runtimeVersion) const {
    if (platform.empty()) {
        monitor()->logWithLevel(kLevelError, 29010, "Cannot create a URL to fetch a configuration with empty platform");
        return std::nullopt;
    }
    const rt::Value::Dictionary query{{"platform", rt::Value(platform)},
                                      {"vuv_version", rt::Value(static_cast<long long>(sdkVersion))},
                                      {"runtime_version", rt::Value(static_cast<long long>(runtimeVersion))}};
    return endpoints().configurationOrigin + "/config/app/" + appID_ + "?" + apm_queryString(query);
}

// Returns 0 for the default instance, when the database is gone and when no timestamp is stored. A
// query error is logged, and whatever timestamp came back is still used.
double APMRemoteConfig::lastRemoteConfigUpdateTimestamp() const {
    if (isDefaultInstance_) {
        monitor()->logWithLevel(kLevelError, 29008,
                                "Cannot fetch the last configuration update timestamp from the default instance");
        return 0;
    }
    auto database = database_.lock();
    if (!database) return 0;
    APMError error;
    auto timestamp = database->lastRemoteConfigUpdateTimestamp(&error);
    if (error.code != 0) {
        monitor()->logWithLevel(kLevelWarningHigh, 29009, "Failed to query last configuration update timestamp. Error", error);
    }
    return timestamp ? timestamp->asDouble().value_or(0) : 0;
}

// The default instance never expires. For the others the absolute difference is used, so a clock
// set back by more than the interval also counts as expired; with no stored timestamp (0) the
// config is expired.
bool APMRemoteConfig::isExpired() const {
    if (isDefaultInstance_) {
        monitor()->logWithLevel(kLevelError, 29007, "Cannot fetch the last update timestamp from the default configuration");
        return false;
    }
    const double now = rt::Runtime::current().clock().now();
    // remoteConfigCacheTimeInterval defaults to 3600 seconds: a config stored at t=1000 is expired
    // from t=4600.
    return std::fabs(now - lastRemoteConfigUpdateTimestamp()) >= remoteConfigCacheTimeInterval();
}

// These getters return copies taken under mutex_, so the caller may use them while a parse
// replaces the originals.
std::vector<std::string> APMRemoteConfig::dataControls() const {
    std::lock_guard lock(mutex_);
    return dataControls_;
}
std::map<std::string, std::string> APMRemoteConfig::consentDefaults() const {
    std::lock_guard lock(mutex_);
    return consentDefaults_;
}
std::map<std::string, std::string> APMRemoteConfig::consentDelegations() const {
    std::lock_guard lock(mutex_);
    return consentDelegations_;
}
std::set<std::string> APMRemoteConfig::corePlatformServices() const {
    std::lock_guard lock(mutex_);
    return corePlatformServices_;
}
bool APMRemoteConfig::isDMARegion() const {
    std::lock_guard lock(mutex_);
    return isDMARegion_;
}
// The override lasts until the next reset, revert or parsed consent section rewrites the value.
void APMRemoteConfig::setIsDMARegion(bool isDMARegion) {
    std::lock_guard lock(mutex_);
    isDMARegion_ = isDMARegion;
}
std::map<std::string, std::string> APMRemoteConfig::regionalDefaults() const {
    std::lock_guard lock(mutex_);
    return regionalDefaults_;
}
// Empty when there is no experiment manager; otherwise the manager's list is passed through.
std::vector<std::int64_t> APMRemoteConfig::experimentIDs() const {
    return experimentManager_ ? experimentManager_->experimentIDs() : std::vector<std::int64_t>{};
}
std::shared_ptr<APMPEventEditing> APMRemoteConfig::eventEditing() const {
    std::lock_guard lock(mutex_);
    return eventEditing_;
}

// MARK: - Experiments

void APMRemoteConfig::clientDidReceiveNewSnapshot() {
    std::lock_guard lock(mutex_);
    hasNewSnapshot_ = true;
}

void APMRemoteConfig::clientDidReceiveFetchError(const std::string& error) {
    monitor()->logWithLevel(kLevelError, 29025, "Cannot fetch experiment. Error", error);
}

// Experiments are fetched only while the configuration host reports that measurement exists and is
// enabled.
bool APMRemoteConfig::shouldFetchExperiments() {
    return APMConfigurationHost::current()->measurementExistsAndIsEnabled();
}

// The source is copied under the lock and activated outside it, because
// updateCachedExperimentFlags takes mutex_ itself.
bool APMRemoteConfig::activateNewSnapshot() {
    std::shared_ptr<APMEFlagSource> source;
    {
        std::lock_guard lock(mutex_);
        if (!hasNewSnapshot_) return false;
        source = flagSource_;
    }
    std::string error;
    // A missing source and a failed activation both return false and leave hasNewSnapshot_ set, so
    // a later call tries again.
    if (!source || !source->activateLatestSnapshot(&error)) {
        monitor()->logWithLevel(kLevelError, 29024, "Cannot activate snapshot. Error", error);
        return false;
    }
    updateCachedExperimentFlags();
    std::lock_guard lock(mutex_);
    hasNewSnapshot_ = false;
    return true;
}

// Copies the listed flags from the source into cachedExperimentFlags_. cachedFlag therefore
// changes only when this runs (at registration and after activation), while liveFlag asks the
// source on every call.
void APMRemoteConfig::updateCachedExperimentFlags() {
    std::shared_ptr<APMEFlagSource> source;
    {
        std::lock_guard lock(mutex_);
        source = flagSource_;
    }
    if (!source) return;
    std::map<std::string, rt::Value> flags;
    for (const char* name : kCachedFlagNames) {
        // A flag the source does not return is left out, so cachedFlag gives nullopt for it and
        // the getter falls back to the setting.
        if (auto value = source->flag(name)) flags[name] = *value;
    }
    std::lock_guard lock(mutex_);
    cachedExperimentFlags_ = std::move(flags);
}

// Bools are returned as they are and numbers map to true when non-zero, so 0 is false and 0.5 is
// true; any other type, such as a string, gives nullopt.
std::optional<bool> APMRemoteConfig::liveFlag(const std::string& name) const {
    std::shared_ptr<APMEFlagSource> source;
    {
        std::lock_guard lock(mutex_);
        source = flagSource_;
    }
    if (!source) return std::nullopt;
    auto value = source->flag(name);
    if (!value) return std::nullopt;
    if (auto b = value->asBool()) return *b;
    if (auto d = value->asDouble()) return *d != 0;
    return std::nullopt;
}

// Same conversion as liveFlag, applied to the copy made at the last refresh.
std::optional<bool> APMRemoteConfig::cachedFlag(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = cachedExperimentFlags_.find(name);
    if (it == cachedExperimentFlags_.end()) return std::nullopt;
    if (auto b = it->second.asBool()) return *b;
    if (auto d = it->second.asDouble()) return *d != 0;
    return std::nullopt;
}

// MARK: - Generic readers

void APMRemoteConfig::cacheValue(const std::optional<rt::Value>& value, const std::string& key) const {
    // A missing or null value and an empty key are logged and not stored, so the numeric readers
    // cannot cache an empty result.
    if (!value || value->isNull() || key.empty()) {
        monitor()->logWithLevel(kLevelWarningLow, 29019, "Cannot cache empty configuration value");
        return;
    }
    std::lock_guard lock(settingsMutex_);
    settings_[key] = *value;
}

// Accepts only a decimal number after trimming whitespace: " 42 " becomes Int 42 and "1.5" becomes
// Double 1.5, while "1.2.3", "-", "." and "1e3" give nullopt.
std::optional<rt::Value> APMRemoteConfig::numberFromString(const rt::Value& value) const {
    auto text = value.asString();
    if (!text) {
        monitor()->logWithLevel(kLevelError, 29018, "Cannot parse number from non-string");
        return std::nullopt;
    }
    // A decimal number: an optional sign, digits and at most one point.
    std::string t = *text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    std::size_t digits = 0;
    std::size_t points = 0;
    for (std::size_t j = i; j < t.size(); ++j) {
        if (std::isdigit(static_cast<unsigned char>(t[j]))) {
            ++digits;
        } else if (t[j] == '.' && ++points == 1) {
        } else {
            return std::nullopt;
        }
    }
    // A sign or a point with no digits is not a number.
    if (digits == 0) return std::nullopt;
    // Integers of at most 18 characters after the sign always fit in long long, so stoll cannot
    // overflow here; longer integers are read as doubles.
    if (points == 0 && t.size() - i <= 18) return rt::Value(static_cast<long long>(std::stoll(t)));
    const double number = std::strtod(t.c_str(), nullptr);
    // A long enough run of digits makes strtod return infinity, and that is rejected.
    if (!std::isfinite(number)) return std::nullopt;
    return rt::Value(number);
}

// A missing key caches and returns the default. A value that is already numeric is returned as it
// is, without transform or bounds. A string is parsed, transformed, bounded and then cached, so
// the next call takes the numeric path.
std::optional<rt::Value> APMRemoteConfig::numberFromCacheWithKey(
    const std::string& key, const rt::Value& defaultValue, const std::optional<rt::Value>& maxValue,
    const std::optional<rt::Value>& minValue, const std::function<rt::Value(const rt::Value&)>& block) const {
    if (key.empty()) {
        monitor()->logWithLevel(kLevelDebug, 29020, "Cannot get setting with empty key from cache");
        return std::nullopt;
    }
    std::optional<rt::Value> cached;
    {
        std::lock_guard lock(settingsMutex_);
        if (auto it = settings_.find(key); it != settings_.end()) cached = it->second;
    }
    if (!cached) {
        cacheValue(defaultValue, key);
        return defaultValue;
    }
    const auto type = cached->type();
    // Values cached by an earlier call, or PSM values stored as Int, take this path and skip both
    // the transform and the range check.
    if (type == rt::Value::Type::Int || type == rt::Value::Type::Double || type == rt::Value::Type::Bool) {
        return cached;
    }
    std::optional<rt::Value> result = numberFromString(*cached);
    // The transform runs before the bounds check, so for times the bounds apply to the converted
    // value.
    if (result && block) result = block(*result);
    // Both bounds are inclusive, and an unparsable string also falls back to the default. With max
    // 86400 and min 15, "7200000" for a time becomes 7200 and is kept, while "5000" becomes 5 and
    // is replaced by the default.
    if (!result || (minValue && lessThan(*result, *minValue)) || (maxValue && lessThan(*maxValue, *result))) {
        result = defaultValue;
    }
    // The result is written back, so a bad string is replaced in settings_ by the default it
    // produced.
    cacheValue(result, key);
    return result;
}

std::optional<rt::Value> APMRemoteConfig::numberFromCacheWithKey(const std::string& key,
                                                                 const rt::Value& defaultValue,
                                                                 const std::optional<rt::Value>& maxValue,
                                                                 const std::optional<rt::Value>& minValue) const {
    return numberFromCacheWithKey(key, defaultValue, maxValue, minValue, nullptr);
}

std::int32_t APMRemoteConfig::intValueFromCacheWithKey(const std::string& key, std::int32_t defaultValue,
                                                       std::int32_t maxValue, std::int32_t minValue) const {
    auto number = numberFromCacheWithKey(key, rt::Value(defaultValue), rt::Value(maxValue), rt::Value(minValue));
    // The value is read through asDouble and truncated, so the string "2.7" for an int setting
    // gives 2.
    return number ? static_cast<std::int32_t>(number->asDouble().value_or(defaultValue)) : 0;
}

std::int64_t APMRemoteConfig::int64ValueFromCacheWithKey(const std::string& key, std::int64_t defaultValue,
                                                         std::int64_t maxValue, std::int64_t minValue) const {
    // asInt is tried first so that values above 2^53 keep their precision; only non-integers go
    // through double.
    auto number = numberFromCacheWithKey(key, rt::Value(static_cast<long long>(defaultValue)),
                                         rt::Value(static_cast<long long>(maxValue)),
                                         rt::Value(static_cast<long long>(minValue)));
    if (!number) return 0;
    if (auto i = number->asInt()) return *i;
    return static_cast<std::int64_t>(number->asDouble().value_or(0));
}

std::int64_t APMRemoteConfig::int64ValueFromCacheWithKey(const std::string& key, std::int64_t defaultValue) const {
    // Without bounds, any parsed number is kept.
    auto number =
        numberFromCacheWithKey(key, rt::Value(static_cast<long long>(defaultValue)), std::nullopt, std::nullopt);
    if (!number) return 0;
    if (auto i = number->asInt()) return *i;
    return static_cast<std::int64_t>(number->asDouble().value_or(0));
}

// The stored string is a count of milliseconds: it is truncated to whole milliseconds and then
// divided by 1000, so "1500.9" gives 1.5. The default is already in seconds and is not divided.
double APMRemoteConfig::timeIntervalInSecondsFromCacheWithKey(const std::string& key, double defaultValue,
                                                              double maxValue, double minValue) const {
    // Delivered in milliseconds; the bounds apply to seconds.
    auto number = numberFromCacheWithKey(key, rt::Value(defaultValue), rt::Value(maxValue), rt::Value(minValue),
                                         [](const rt::Value& milliseconds) {
                                             const double value = milliseconds.asDouble().value_or(0);
                                             const auto whole = milliseconds.asInt()
                                                                    ? *milliseconds.asInt()
                                                                    : static_cast<std::int64_t>(value);
                                             return rt::Value(static_cast<double>(whole) / 1000.0);
                                         });
    return number ? number->asDouble().value_or(0) : 0;
}

bool APMRemoteConfig::boolValueFromCacheWithKey(const std::string& key, bool defaultValue) const {
    // Read as an int bounded to 0 and 1, so "1" is true and "0" is false, while "2" or "yes" falls
    // back to the default.
    return intValueFromCacheWithKey(key, defaultValue ? 1 : 0, 1, 0) == 1;
}

// MARK: - Settings

#define APM_INT_SETTING(getter, key, def, min, max) \
    std::int32_t APMRemoteConfig::getter() const { return intValueFromCacheWithKey(key, def, max, min); }
// The macro parameters list min before max, while the readers take max before min; each macro body
// swaps the order when it calls its reader.
#define APM_INT64_SETTING(getter, key, def, min, max) \
    std::int64_t APMRemoteConfig::getter() const { return int64ValueFromCacheWithKey(key, def, max, min); }
#define APM_TIME_SETTING(getter, key, def, min, max) \
    double APMRemoteConfig::getter() const { return timeIntervalInSecondsFromCacheWithKey(key, def, max, min); }
#define APM_BOOL_SETTING(getter, key, def) \
    bool APMRemoteConfig::getter() const { return boolValueFromCacheWithKey(key, def); }

// For example, a stored "-120" becomes Int -120, which is inside -900 to 900 and is kept, while
// "1000" falls back to 0.
APM_INT_SETTING(analyticsAccountTimeZoneOffsetMinutes, "measurement.account.time_zone_offset_minutes", 0, -900, 900)
APM_TIME_SETTING(adIDCacheTime, "measurement.ad_id_cache_time", 1, 0, 86400)
APM_BOOL_SETTING(isSessionIDEnabled, "measurement.api.session_id", true)
APM_BOOL_SETTING(gateIDFAOnATTMASEnabled, "measurement.attmas_gate", false)
APM_TIME_SETTING(attributionCacheTTLInterval, "measurement.attribution.cache.ttl", 604800, 86400, 2592000)
APM_INT_SETTING(maxFiltersPerAudience, "measurement.audience.filter_max_count_per_audience", 10, 0, 100)
APM_INT_SETTING(maxFilterResultCount, "measurement.audience.filter_result_max_count", 200, 0, 2000)
APM_INT_SETTING(maxAudienceCount, "measurement.audience.max_count", 100, 0, 500)
APM_INT_SETTING(maxParametersPerFilter, "measurement.audience.parameter_max_count_filter", 25, 0, 250)
APM_TIME_SETTING(remoteConfigCacheTimeInterval, "measurement.config.cache_time", 3600, 60, 86400)
APM_BOOL_SETTING(isDeferredDeepLinkEnabled, "measurement.ddl.enabled", true)
APM_INT_SETTING(maxDeferredDeepLinkRetryCount, "measurement.ddl.retry_count", 5, 0, 10)
APM_INT_SETTING(maxRealtimeDCUEventCountPerDay, "measurement.dma.dcu_event_max_realtime_daily_count", 1, 0, 10)
APM_BOOL_SETTING(isEventSamplingEnabled, "measurement.event_sampling_enabled", false)
APM_BOOL_SETTING(itemScopedCustomParameterEnabled, "measurement.item_scoped_custom_parameter_enabled", true)
APM_BOOL_SETTING(appBackgroundedEventEnabled, "measurement.lifecycle.app_backgrounded_tracking", false)
APM_BOOL_SETTING(appInBackgroundParameterEnabled, "measurement.lifecycle.app_in_background_parameter", true)
APM_INT_SETTING(maxTrackedCurrencies, "measurement.lifetimevalue.max_currency_tracked", 4, 1, 100)
APM_TIME_SETTING(monitoringSamplePeriod, "measurement.monitoring.sample_period_millis", 86400, 0, 604800)
APM_TIME_SETTING(networkTimeout, "measurement.network.network_timeout", 60, 30, 3600)
APM_BOOL_SETTING(PSMFeatureEnabled, "measurement.psm_enabled", true)
APM_INT_SETTING(hashPrefixBitLengthEmail, "measurement.psm_prefix_email", 14, 6, 20)
APM_INT_SETTING(hashPrefixBitLengthPhone, "measurement.psm_prefix_phone", 11, 6, 18)
APM_INT_SETTING(maxPSMRetryCount, "measurement.psm_retry_count", 5, 0, 10)
APM_TIME_SETTING(PSMRetryInterval, "measurement.psm_retry_interval", 300, 30, 1800)
APM_INT_SETTING(maxSignInDelayInDays, "measurement.psm_signin_delay", 60, 7, 90)
APM_BOOL_SETTING(checksumEnabled, "measurement.quality.checksum", false)
APM_TIME_SETTING(sessionDefaultMinimumInterval, "measurement.session.default_minimum_interval", 10, 0, 86400)
APM_TIME_SETTING(sessionDefaultTimeoutInterval, "measurement.session.default_timeout_interval", 1800, 0, 86400)
APM_TIME_SETTING(sessionEventUserEngagementInterval, "measurement.session.event_user_engagement_interval", 3600, 0,
                 86400)
APM_TIME_SETTING(SKANCVFetchRetryInterval, "measurement.skan.cv_fetch_retry_interval_sec", 120, 30, 3600)
APM_INT_SETTING(SKANCVFetchRetryLimit, "measurement.skan.cv_fetch_retry_limit", 4, 1, 10)
APM_TIME_SETTING(SKANFirstWindowCVFetchRetryInterval, "measurement.skan.first_window.cv_fetch_retry_interval_sec",
                 120, 30, 3600)
APM_INT_SETTING(SKANFirstWindowCVFetchRetryLimit, "measurement.skan.first_window.cv_fetch_retry_limit", 4, 1, 10)
APM_TIME_SETTING(SKANFirstWindowCVFetchDelay, "measurement.skan.first_window.initial_cv_fetch_delay_sec", 20, 1, 3600)
APM_TIME_SETTING(SKANFirstWindowUploadInterval, "measurement.skan.first_window.upload_interval_sec", 1800, 15, 86400)
APM_TIME_SETTING(SKANInitialCVFetchDelay, "measurement.skan.initial_cv_fetch_delay_sec", 120, 30, 3600)
APM_INT_SETTING(maxEventsStored, "measurement.store.max_stored_events_per_app", 100000, 0, 1000000)
APM_BOOL_SETTING(tcfFeatureEnabled, "measurement.tcf_enabled", true)
APM_TIME_SETTING(uploadingBackoffInterval, "measurement.upload.backoff_period", 43200, 3600, 604800)
APM_BOOL_SETTING(blocklistInternal, "measurement.upload.blacklist_internal", false)
APM_BOOL_SETTING(blocklistPublic, "measurement.upload.blacklist_public", false)
APM_TIME_SETTING(uploadingDebugModeInterval, "measurement.upload.debug_upload_interval", 1, 1, 15)
APM_TIME_SETTING(uploadingInitialDelayInterval, "measurement.upload.initial_upload_delay_time", 15, 1, 86400)
APM_TIME_SETTING(uploadingInterval, "measurement.upload.interval", 3600, 15, 86400)
APM_INT64_SETTING(uploadMaxSizeLimitBytes, "measurement.upload.max_batch_size", 65536, 0, 10485760)
APM_INT64_SETTING(uploadMaxBundlesLimit, "measurement.upload.max_bundles", 100, 1, 10000)
APM_INT_SETTING(maxConversionsPerDay, "measurement.upload.max_conversions_per_day", 10000, 0, 1000000)
APM_INT_SETTING(maxErrorEventsPerDay, "measurement.upload.max_error_events_per_day", 1000, 0, 1000000)
APM_INT_SETTING(maxEventNameCardinality, "measurement.upload.max_event_name_cardinality", 500, 500, 2000)
APM_INT64_SETTING(uploadMaxEventsPerBundle, "measurement.upload.max_events_per_bundle", 1000, 1, 1000000)
APM_INT_SETTING(maxEventsPerDay, "measurement.upload.max_events_per_day", 100000, 0, 1000000)
APM_INT_SETTING(maxItemScopedCustomParameters, "measurement.upload.max_item_scoped_custom_parameters", 27, 10, 35)
APM_INT_SETTING(maxPublicEventParams, "measurement.upload.max_public_event_params", 25, 25, 100)
APM_INT_SETTING(maxPublicEventsPerDay, "measurement.upload.max_public_events_per_day", 50000, 0, 1000000)
APM_INT_SETTING(maxPublicUserProperties, "measurement.upload.max_public_user_properties", 25, 25, 100)
APM_TIME_SETTING(maxQueueTime, "measurement.upload.max_queue_time", 2419200, 604800, 7862400)
APM_INT_SETTING(maxRealtimeEventCountPerDay, "measurement.upload.max_realtime_events_per_day", 10, 0, 10)
APM_TIME_SETTING(uploadingRealTimeInterval, "measurement.upload.realtime_upload_interval", 10, 10, 15)
APM_INT_SETTING(uploadingRetryCount, "measurement.upload.retry_count", 6, 1, 24)
APM_TIME_SETTING(uploadingRetryInterval, "measurement.upload.retry_time", 1800, 60, 86400)
APM_TIME_SETTING(databaseDeleteStaleBundlesInterval, "measurement.upload.stale_data_deletion_interval", 86400, 3600,
                 604800)

// Bool settings an experiment flag overrides when the flag is present.
#define APM_FLAGGED_SETTING(getter, key, def, lookup, flag) \
    bool APMRemoteConfig::getter() const {                  \
        if (auto value = lookup(flag)) return *value;       \
        return boolValueFromCacheWithKey(key, def);         \
    }

APM_FLAGGED_SETTING(isNetworkBackgroundSessionEnabled, "measurement.network.background_session_enabled", false,
                    liveFlag, "network_background_session_enabled")
APM_FLAGGED_SETTING(efficientEngagementReportingEnabled,
                    "measurement.collection.efficient_engagement_reporting_enabled", false, liveFlag,
                    "efficient_engagement_reporting_enabled")
APM_FLAGGED_SETTING(redundantEngagementRemovalEnabled, "measurement.collection.redundant_engagement_removal_enabled",
                    false, liveFlag, "redundant_engagement_removal_enabled")
APM_FLAGGED_SETTING(sessionStitchingTokenFeatureEnabled, "measurement.session_stitching_token_enabled", false,
                    liveFlag, "session_stitching_token_feature_enabled")
APM_FLAGGED_SETTING(SKANUpdateConversionValueEnabled, "measurement.skan.update_conversion_value_enabled", false,
                    liveFlag, "skan_update_conversion_value_feature_enabled")
APM_FLAGGED_SETTING(garbageCollectionEnabled, "measurement.ees.pixie_gc_enabled", true, cachedFlag, "pixie_gc_enabled")
APM_FLAGGED_SETTING(dcuEventFeatureEnabled, "measurement.dma.dcu_event_enabled", true, cachedFlag,
                    "dcu_event_feature_enabled")
APM_FLAGGED_SETTING(DMAConsentEnabled, "measurement.upload.dma_consent_enabled", true, cachedFlag,
                    "dma_consent_enabled")
APM_FLAGGED_SETTING(regionalDefaultsEnabled, "measurement.regional_defaults_enabled", true, cachedFlag,
                    "regional_defaults_enabled")

std::int64_t APMRemoteConfig::maxBundlesCreatedPerIteration() const {
    // A count, but read through the time reader: the delivered value is
    // divided by 1000 like a time in milliseconds, and the answer truncated.
    return static_cast<std::int64_t>(
        timeIntervalInSecondsFromCacheWithKey("measurement.upload.max_bundles_created_per_iteration", 100, 10000, 1));
}

// In debug mode the answer is 10 whatever the setting says.
std::int32_t APMRemoteConfig::maxPSMStartCount() const {
    if (monitor()->isDebugModeEnabled()) return 10;
    return intValueFromCacheWithKey("measurement.psm_start_count", 3, 10, 0);
}

// When the flag was not cached, the feature counts as enabled.
bool APMRemoteConfig::maxPublicEventParamValueLimitFeatureEnabled() const {
    return cachedFlag("param_value_limit_feature_enabled").value_or(true);
}

// With the feature off the limit is fixed at 100; with it on, the setting is bounded to 100
// through 500 and defaults to 100.
std::int32_t APMRemoteConfig::maxPublicEventParameterValueLength() const {
    if (!maxPublicEventParamValueLimitFeatureEnabled()) return 100;
    return intValueFromCacheWithKey("measurement.upload.max_event_parameter_value_length", 100, 500, 100);
}

// Never below 256: a public limit of 400 gives 400, while a public limit of 100 gives 256.
std::int32_t APMRemoteConfig::maxInternalEventParameterValueLength() const {
    if (!maxPublicEventParamValueLimitFeatureEnabled()) return 256;
    return std::max(maxPublicEventParameterValueLength(), 256);
}
