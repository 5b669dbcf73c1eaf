/*
 * Keeps the runtime's consent state (the current settings, their source, the version, the
 * Info-dictionary defaults, delegations, regional defaults and a per-type diagnostic code) in one
 * ConsentState held by a per-runtime store. That state is only touched on the store's queue:
 * getters run a reader there with sync and wait for its result, while setters queue a writer with
 * async and return at once. Statuses are compared as lower-cased text, and a stored "default"
 * resolves to the regional default or a fixed fallback. The state is also encoded as the short
 * signal and diagnostic strings and as a readable description.
 */
#include "analytics/engine/APMConsentSettingsUtil.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "analytics/engine/APMOrderedSerialQueue.h"
#include "analytics/foundation/APMMainBundle.h"
#include "runtime/Runtime.h"

namespace {

// The order fixes the numbering in APMConsentTypeName (1 is ad storage, 4 is ad personalization)
// and the order of the digits in consentDiagnostics.
constexpr std::array<const char*, 4> kTypeNames = {kAPMConsentTypeAdStorage, kAPMConsentTypeAnalyticsStorage,
                                                   kAPMConsentTypeAdUserData, kAPMConsentTypeAdPersonalization};

// The Info dictionary's consent defaults, by type.
struct PlistDefault {
    const char* key;
    const char* type;
    bool stringOnly;  // a value of another type is ignored
};
// Only the ad-personalization key insists on text; the other three also take a bool or a number
// from the Info dictionary.
constexpr std::array<PlistDefault, 4> kPlistDefaults = {{
    {"RURERI_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", kAPMConsentTypeAdStorage, false},
    {"RURERI_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", kAPMConsentTypeAnalyticsStorage, false},
    {"RURERI_ANALYTICS_DEFAULT_ALLOW_AD_USER_DATA", kAPMConsentTypeAdUserData, false},
    {"RURERI_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS", kAPMConsentTypeAdPersonalization, true},
}};

// Takes the text by value and lower-cases the copy byte by byte; the cast to unsigned char keeps
// bytes above 127 valid input for tolower.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only text values take part in comparisons, lower-cased.
std::optional<std::string> statusText(const APMValue& value) {
    // A status stored as a non-text value yields nothing, so it never equals granted, denied or
    // "default".
    if (!value.isString()) return std::nullopt;
    auto text = value.value().asString();
    if (!text) return std::nullopt;
    return lowercased(*text);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The truth value of a text as the platform reads one: after blanks, a sign
// and leading zeros, "Y", "y", "T", "t" or a digit 1 to 9 means YES.
bool textBoolValue(const std::string& text) {
    // Example: " +007" skips the blank, the sign and both zeros and stops at '7', so it is true;
    // "0" and "" run out of characters and are false; "-1" is true because the sign is only
    // skipped.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// A bool is used as is, a number is true when non-zero, and text goes through textBoolValue; any
// other kind gives nothing, so the Info entry is skipped.
std::optional<bool> objectBoolValue(const rt::Value& value) {
    if (auto b = value.asBool()) return *b;
    if (auto d = value.asDouble()) return *d != 0;
    if (auto s = value.asString()) return textBoolValue(*s);
    return std::nullopt;
}

// An absent map is kept apart from an empty one: getters hand back the optional as stored, and
// refreshDiagnostics tests whether defaults and delegations are present.
struct ConsentState {
    std::optional<APMConsentSettings> consent;
    std::int64_t source = kAPMConsentSourceNone;
    std::int64_t version = APMConsentSettingsUtil::kInitialVersion;
    std::optional<APMConsentStatusMap> defaults;
    std::optional<APMConsentStatusMap> delegated;
    std::optional<APMConsentStatusMap> regional;
    std::optional<std::map<std::string, std::int64_t>> diagnostics;

    std::optional<std::string> value(const std::string& type) const {
        if (!consent) return std::nullopt;
        auto found = consent->find(type);
        if (found == consent->end()) return std::nullopt;
        return statusText(found->second);
    }
    bool holds(const std::string& type) const { return consent && consent->count(type) > 0; }

    // A regional entry wins, lower-cased. Without one, ad_user_data and ad_personalization fall
    // back to denied and both storage types to granted.
    std::string regionalDefault(const std::string& type) const {
        if (regional) {
            if (auto found = regional->find(type); found != regional->end()) return lowercased(found->second);
        }
        const bool deniedByDefault = type == kAPMConsentTypeAdUserData || type == kAPMConsentTypeAdPersonalization;
        return deniedByDefault ? kAPMConsentStatusDenied : kAPMConsentStatusGranted;
    }

    // The type's value with "default" replaced by the regional default.
    std::optional<std::string> resolved(const std::string& type) const {
        auto v = value(type);
        if (v && *v == kAPMConsentValueDefault) return regionalDefault(type);
        return v;
    }

    std::optional<std::string> defaultSetting(const std::string& type) const {
        if (!defaults) return std::nullopt;
        auto found = defaults->find(type);
        if (found == defaults->end()) return std::nullopt;
        return lowercased(found->second);
    }

    // Built on first use with every type set to Unknown, so callers can index it without checking
    // for an absent table.
    std::map<std::string, std::int64_t>& diagnosticTable() {
        if (!diagnostics) resetDiagnostics();
        return *diagnostics;
    }
    void resetDiagnostics() {
        diagnostics.emplace();
        for (const auto* type : kTypeNames) (*diagnostics)[type] = kAPMConsentDiagnosticUnknown;
    }

    // A held type gets its source's code when useSource is set, otherwise it keeps its current
    // code, and a held "default" always gets the default-value code. An unheld type gets Delegated
    // (ad_user_data only), then DefaultSettings (types not ending in "_storage"), else NotSet.
    void refreshDiagnostics(bool useSource) {
        auto& table = diagnosticTable();
        for (const auto* name : kTypeNames) {
            const std::string type = name;
            if (holds(type)) {
                std::int64_t code = useSource ? APMConsentSettingsUtil::diagnosticCodeForSource(source) : table[type];
                if (value(type) == std::optional<std::string>(kAPMConsentValueDefault)) {
                    code = kAPMConsentDiagnosticDefaultValue;
                }
                table[type] = code;
            } else if (type == kAPMConsentTypeAdUserData && delegated && delegated->count(type)) {
                table[type] = kAPMConsentDiagnosticDelegated;
            } else if (defaults && defaults->count(type) && !endsWith(type, "_storage")) {
                table[type] = kAPMConsentDiagnosticDefaultSettings;
            } else {
                table[type] = kAPMConsentDiagnosticNotSet;
            }
        }
    }

    // Overwrites each given type and keeps the others, creating the map when none is held yet.
    void merge(const APMConsentSettings& settings) {
        if (!consent) consent.emplace();
        for (const auto& [type, status] : settings) consent->insert_or_assign(type, status);
    }
};

struct ConsentStore {
    APMOrderedSerialQueue queue{APMConsentSettingsUtil::kQueueLabel, rt::QoS::Utility};
    ConsentState state;  // consent queue only
};

// The store is shared per runtime, so every call in the same runtime uses one queue and one state.
std::shared_ptr<ConsentStore> store() { return rt::Runtime::current().shared<ConsentStore>(); }

template <class Result>
Result read(Result (*reader)(const ConsentState&)) {
    auto s = store();
    Result result{};
    s->queue.sync([&] { result = reader(s->state); });
    return result;
}

template <class Writer>
void write(Writer writer) {
    auto s = store();
    // The writer holds only a weak pointer, so a write that runs after the store is gone does
    // nothing instead of keeping the store alive.
    s->queue.async([weak = std::weak_ptr<ConsentStore>(s), writer = std::move(writer)]() mutable {
        if (auto strong = weak.lock()) writer(strong->state);
    });
}

}  // namespace

std::optional<std::string> APMConsentTypeName(std::int64_t type) {
    // Numbering starts at 1: for example 0 or 5 gives nothing, and 2 gives the analytics-storage
    // name.
    if (type < 1 || type > static_cast<std::int64_t>(kTypeNames.size())) return std::nullopt;
    return kTypeNames[static_cast<std::size_t>(type - 1)];
}

std::optional<std::string> APMConsentStatusName(std::int64_t status) {
    switch (status) {
        case 1: return kAPMConsentStatusGranted;
        case 2: return kAPMConsentStatusDenied;
        default: return std::nullopt;
    }
}

const std::vector<std::string>& APMConsentTypes() {
    static const std::vector<std::string> types(kTypeNames.begin(), kTypeNames.end());
    return types;
}

// Third-party and API sources share the API diagnostic code; any unlisted source maps to Unknown.
std::int64_t APMConsentSettingsUtil::diagnosticCodeForSource(std::int64_t source) {
    switch (source) {
        case kAPMConsentSourceTCF: return kAPMConsentDiagnosticTCF;
        case kAPMConsentSourceThirdParty:
        case kAPMConsentSourceAPI: return kAPMConsentDiagnosticAPI;
        case kAPMConsentSourceInfoPlist: return kAPMConsentDiagnosticInfoPlist;
        case kAPMConsentSourceStart: return kAPMConsentDiagnosticStart;
        default: return kAPMConsentDiagnosticUnknown;
    }
}

std::shared_ptr<rt::Queue> APMConsentSettingsUtil::serialQueue() { return store()->queue.queue(); }

std::optional<APMConsentSettings> APMConsentSettingsUtil::consentSettings() {
    return read(+[](const ConsentState& s) { return s.consent; });
}
std::optional<APMConsentStatusMap> APMConsentSettingsUtil::defaultSettings() {
    return read(+[](const ConsentState& s) { return s.defaults; });
}
std::optional<APMConsentStatusMap> APMConsentSettingsUtil::delegatedSettings() {
    return read(+[](const ConsentState& s) { return s.delegated; });
}
std::optional<APMConsentStatusMap> APMConsentSettingsUtil::regionalDefaults() {
    return read(+[](const ConsentState& s) { return s.regional; });
}
std::int64_t APMConsentSettingsUtil::consentSource() {
    return read(+[](const ConsentState& s) { return s.source; });
}
std::int64_t APMConsentSettingsUtil::version() {
    return read(+[](const ConsentState& s) { return s.version; });
}

// Only clearing the settings also resets the source to None and recomputes diagnostics from it; a
// new non-empty map leaves source and diagnostics as they were.
void APMConsentSettingsUtil::setConsentSettings(std::optional<APMConsentSettings> settings) {
    write([settings = std::move(settings)](ConsentState& s) {
        s.consent = settings;
        if (!settings) {
            s.source = kAPMConsentSourceNone;
            s.refreshDiagnostics(true);
        }
    });
}
void APMConsentSettingsUtil::setDefaultSettings(std::optional<APMConsentStatusMap> settings) {
    write([settings = std::move(settings)](ConsentState& s) { s.defaults = settings; });
}
void APMConsentSettingsUtil::setDelegatedSettings(std::optional<APMConsentStatusMap> settings) {
    write([settings = std::move(settings)](ConsentState& s) { s.delegated = settings; });
}
void APMConsentSettingsUtil::setRegionalDefaults(std::optional<APMConsentStatusMap> settings) {
    write([settings = std::move(settings)](ConsentState& s) { s.regional = settings; });
}
void APMConsentSettingsUtil::setConsentSource(std::int64_t source) {
    write([source](ConsentState& s) {
        s.source = source;
        s.refreshDiagnostics(true);
    });
}
void APMConsentSettingsUtil::setVersion(std::int64_t version) {
    // Any version other than 1 or 2 is dropped without queuing a write.
    if (version != 1 && version != 2) return;
    write([version](ConsentState& s) { s.version = version; });
}

void APMConsentSettingsUtil::updateSettings(const APMConsentSettings& settings) {
    write([settings](ConsentState& s) { s.merge(settings); });
}

// Besides merging, records the source and gives each updated type that is already in the table
// that source's code; names outside the table get no code.
void APMConsentSettingsUtil::updateSettings(const APMConsentSettings& settings, std::int64_t consentSource) {
    write([settings, consentSource](ConsentState& s) {
        s.merge(settings);
        s.source = consentSource;
        auto& table = s.diagnosticTable();
        for (const auto& [type, status] : settings) {
            if (table.count(type)) table[type] = diagnosticCodeForSource(consentSource);
        }
    });
}

bool APMConsentSettingsUtil::isAdStorageDenied() {
    return read(+[](const ConsentState& s) { return s.resolved(kAPMConsentTypeAdStorage) == kAPMConsentStatusDenied; });
}

bool APMConsentSettingsUtil::isAnalyticsStorageDenied() {
    return read(
        +[](const ConsentState& s) { return s.resolved(kAPMConsentTypeAnalyticsStorage) == kAPMConsentStatusDenied; });
}

// Order of decision: the type's own resolved value; if that is missing, the delegated type's
// resolved value when that type is held; then the default setting. Only a denied outcome returns
// true.
bool APMConsentSettingsUtil::isAdUserDataDenied() {
    return read(+[](const ConsentState& s) {
        auto v = s.resolved(kAPMConsentTypeAdUserData);
        if (!v && s.delegated) {
            if (auto to = s.delegated->find(kAPMConsentTypeAdUserData); to != s.delegated->end()) {
                // The followed type's "default" means its regional default
                // here too, so that ad_user_data is never granted while the
                // type it follows is denied.
                if (s.holds(to->second)) return s.resolved(to->second) == kAPMConsentStatusDenied;
            }
        }
        if (!v) v = s.defaultSetting(kAPMConsentTypeAdUserData);
        return v == kAPMConsentStatusDenied;
    });
}

// Gives 0 for denied and 1 for granted, from the set value or else the default setting; anything
// else, unset included, gives nothing.
std::optional<std::int64_t> APMConsentSettingsUtil::adPersonalization() {
    return read(+[](const ConsentState& s) -> std::optional<std::int64_t> {
        auto v = s.resolved(kAPMConsentTypeAdPersonalization);
        if (!v) v = s.defaultSetting(kAPMConsentTypeAdPersonalization);
        if (v == kAPMConsentStatusDenied) return 0;
        if (v == kAPMConsentStatusGranted) return 1;
        return std::nullopt;
    });
}

// TCF and third-party sources count as equal to each other as well as to themselves.
bool APMConsentSettingsUtil::isConsentSourceEqualPriority(std::int64_t source) {
    const auto current = consentSource();
    const bool tcfOrThirdParty = (source == kAPMConsentSourceTCF && current == kAPMConsentSourceThirdParty) ||
                                 (source == kAPMConsentSourceThirdParty && current == kAPMConsentSourceTCF);
    return source == current || tcfOrThirdParty;
}

// Also true whenever the current source number is at least the given one.
bool APMConsentSettingsUtil::isConsentSourceHigherPriority(std::int64_t source) {
    return isConsentSourceEqualPriority(source) || consentSource() >= source;
}

// False when nothing is set now or the settings are unchanged. Otherwise true only when
// ad_user_data was not granted before (absent counts) and is granted now.
bool APMConsentSettingsUtil::didTransitionAdUserDataToConsented(const std::optional<APMConsentSettings>& previous) {
    const auto current = consentSettings();
    if (!current || current == previous) return false;
    auto statusIn = [](const std::optional<APMConsentSettings>& settings) -> std::optional<std::string> {
        if (!settings) return std::nullopt;
        auto found = settings->find(kAPMConsentTypeAdUserData);
        return found == settings->end() ? std::nullopt : statusText(found->second);
    };
    return statusIn(previous) != kAPMConsentStatusGranted && statusIn(current) == kAPMConsentStatusGranted;
}

// Keeps only the four known types; any other key in the dictionary is dropped.
APMConsentSettings APMConsentSettingsUtil::consentSettingsFromDictionary(const APMConsentSettings& dictionary) {
    APMConsentSettings settings;
    for (const auto* type : kTypeNames) {
        if (auto found = dictionary.find(type); found != dictionary.end()) settings.emplace(type, found->second);
    }
    return settings;
}

// Example: a string "YES" passes textBoolValue on 'Y' and becomes granted, the number 0 becomes
// denied, and "Default" in any case is stored as "default". An entry with no bool reading, or a
// non-text ad-personalization entry, is left out.
APMConsentSettings APMConsentSettingsUtil::consentSettingsFromPlist() {
    const auto info = APMMainBundle::current().infoDictionary();
    APMConsentSettings settings;
    for (const auto& entry : kPlistDefaults) {
        auto found = info.find(entry.key);
        if (found == info.end()) continue;
        const auto& object = found->second;
        const auto text = object.asString();
        if (entry.stringOnly && !text) continue;
        std::optional<std::string> status;
        if (text && lowercased(*text) == kAPMConsentValueDefault) {
            status = kAPMConsentValueDefault;
        } else if (auto yes = objectBoolValue(object)) {
            status = *yes ? kAPMConsentStatusGranted : kAPMConsentStatusDenied;
        }
        if (status) settings.emplace(entry.type, *APMValue::initWithString(rt::Value(*status)));
    }
    return settings;
}

// "G1" followed by one character for ad storage and one for analytics storage: '0' when denied,
// '1' when granted, '-' otherwise. For example, ad storage denied and analytics unset give "G10-".
std::string APMConsentSettingsUtil::consentSignals() {
    return read(+[](const ConsentState& s) {
        auto signal = [&](const char* type) {
            const auto v = s.resolved(type);
            if (v == kAPMConsentStatusDenied) return '0';
            if (v == kAPMConsentStatusGranted) return '1';
            return '-';
        };
        std::string text = "G1";
        text += signal(kAPMConsentTypeAdStorage);
        text += signal(kAPMConsentTypeAnalyticsStorage);
        return text;
    });
}

// Runs its own sync block because it changes the table before reading it; refreshing without the
// source keeps the codes already set for held types. The result is "1" then one code per type in
// kTypeNames order. When there are no defaults and no delegations, every unheld type reads NotSet.
std::string APMConsentSettingsUtil::consentDiagnostics() {
    auto s = store();
    std::string text;
    s->queue.sync([&] {
        auto& state = s->state;
        state.refreshDiagnostics(false);
        const bool noDefaultsOrDelegations = !state.defaults && !state.delegated;
        text = "1";
        for (const auto* type : kTypeNames) {
            const auto code = noDefaultsOrDelegations && !state.holds(type) ? std::int64_t{kAPMConsentDiagnosticNotSet}
                                                                          : state.diagnosticTable()[type];
            text += std::to_string(code);
        }
    });
    return text;
}

// An unset storage type is shown as granted, while ad_user_data and ad_personalization appear only
// when held. "default" is shown as the regional default followed by " (default)". Other values are
// shown as text, else through the value's description.
std::string APMConsentSettingsUtil::description() {
    return read(+[](const ConsentState& s) {
        auto shown = [&](const char* type, bool isStorage) -> std::string {
            const auto v = s.value(type);
            if (!v) return isStorage ? kAPMConsentStatusGranted : "";
            if (*v == kAPMConsentValueDefault) return s.regionalDefault(type) + " (default)";
            const auto& stored = s.consent->at(type);
            return stored.stringValue().value_or(stored.description());
        };
        std::string text;
        text += std::string(kAPMConsentTypeAdStorage) + " is " + shown(kAPMConsentTypeAdStorage, true) + ". ";
        text += std::string(kAPMConsentTypeAnalyticsStorage) + " is " + shown(kAPMConsentTypeAnalyticsStorage, true) +
                ".";
        for (const char* type : {kAPMConsentTypeAdUserData, kAPMConsentTypeAdPersonalization}) {
            if (s.holds(type)) text += std::string(" ") + type + " is " + shown(type, false) + ".";
        }
        return text;
    });
}

// Writes the code under any type name, including names outside kTypeNames.
void APMConsentSettingsUtil::setDiagnosticSource(std::int64_t code, const std::string& consentType) {
    write([code, consentType](ConsentState& s) { s.diagnosticTable()[consentType] = code; });
}

void APMConsentSettingsUtil::resetDiagnosticSources() {
    write([](ConsentState& s) { s.resetDiagnostics(); });
}

void APMConsentSettingsUtil::refreshDiagnosticSources(bool useSource) {
    write([useSource](ConsentState& s) { s.refreshDiagnostics(useSource); });
}

// Removes the held ad-personalization value and marks its diagnostic Unknown; the default setting
// for it stays.
void APMConsentSettingsUtil::unsetAdPersonalization() {
    write([](ConsentState& s) {
        if (s.consent) s.consent->erase(kAPMConsentTypeAdPersonalization);
        s.diagnosticTable()[kAPMConsentTypeAdPersonalization] = kAPMConsentDiagnosticUnknown;
    });
}

// Everything but the version returns to its starting state, and the diagnostics go back to Unknown
// for every type.
void APMConsentSettingsUtil::clearAllSettings() {
    write([](ConsentState& s) {
        s.source = kAPMConsentSourceNone;
        s.consent.reset();
        s.defaults.reset();
        s.delegated.reset();
        s.regional.reset();
        s.resetDiagnostics();
    });
}
