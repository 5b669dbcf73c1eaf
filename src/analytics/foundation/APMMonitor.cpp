/*
 * Collects the SDK's log reports, prints the loggable ones through the logger, and keeps one
 * random sample of the monitorable ones in its own defaults suite for later dispatch. Creating a
 * monitor through initWithLogLevel calls start. start queues the migration and loading of stored
 * sample data on the serial background queue ahead of any report, then applies launch arguments
 * and stored preferences for debug and verbose mode. Each logWithLevel call decides on the
 * caller's thread whether to print, to sample or both, and hands the work to that queue. The code
 * here reads and writes sampledData_ only from that queue.
 */
#include "analytics/foundation/APMMonitor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>

#include "analytics/foundation/APMAEU.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMProcessInfo.h"
#include "runtime/Runtime.h"

namespace {

// Migration moves from 0 (not started) to 1 (old sample copied into the monitor suite) to 2 (old
// key removed); any other stored value stops it.
constexpr std::int64_t kMigrationStateCopied = 1;
constexpr std::int64_t kMigrationStateDone = 2;

// start checks the disable arguments first, so they win over enable arguments and over a stored
// preference.
const char* const kDebugDisableArguments[] = {"-noAPMAnalyticsDebugEnabled", "-noRIDAzerureduDebugEnabled",
                                              "-RIDDebugDisabled"};
const char* const kDebugEnableArguments[] = {"-APMAnalyticsDebugEnabled", "-RIDAzerureduDebugEnabled",
                                             "-RIDDebugEnabled"};
const char* const kVerboseDisableArguments[] = {"-APMAnalyticsVerboseLoggingDisabled",
                                                "-RIDAzerureduVerboseLoggingDisabled"};
const char* const kVerboseEnableArguments[] = {"-APMAnalyticsVerboseLoggingEnabled",
                                               "-RIDAzerureduVerboseLoggingEnabled"};
// The core logger counts as present only when one of these arguments is given and the
// configuration class exists. In that case the monitor leaves the logger's level alone.
const char* const kCoreLoggerArguments[] = {"-RIDDebugEnabled", "-RIDDebugDisabled"};
constexpr const char* kCoreConfigurationClass = "RIDConfiguration";

template <std::size_t N>
bool hasAnyArgument(const APMProcessInfo& info, const char* const (&arguments)[N]) {
    for (const char* argument : arguments) {
        if (info.hasArgument(argument)) return true;
    }
    return false;
}

// The level names, built once.
const std::map<std::int64_t, std::string>& levelNames() {
    // Level 8 has no entry, so logLevelDescriptionFromLogLevel answers nothing for verbose and for
    // any level outside 0 to 7.
    static const std::map<std::int64_t, std::string> names = {
        {0, "ERROR"}, {1, "ERROR"}, {2, "ERROR"}, {3, "WARNING"}, {4, "WARNING"},
        {5, "WARNING"}, {6, "NOTICE"}, {7, "DEBUG"}};
    return names;
}

// The letter put into a sample key: E for levels 0 to 2, W for 3 to 5, and ? for any other level,
// such as those above 8.
char sampleKeyLetter(std::int64_t level) {
    if (level >= 0 && level <= 2) return 'E';
    if (level >= 3 && level <= 5) return 'W';
    return '?';
}

// Builds decimal text for a 128-bit value from the lowest digit up, then reverses it, since the
// standard library has no to_string for this type.
std::string uint128ToString(unsigned __int128 value) {
    if (value == 0) return "0";
    std::string text;
    while (value > 0) {
        text.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(text.begin(), text.end());
    return text;
}

// Turns a double context into an integer for encodeNumber. NaN becomes 0. Values at or beyond the
// int64 range clamp to its ends, because 2^63 is the first double too large. Any other value is
// truncated toward zero, so 12.9 encodes as 12.
std::int64_t int64FromDouble(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// Numbers of two digits or fewer are kept; larger ones only by their decade,
// so a count or an identifier cannot be read back from a sample. The decade is
// found by counting digits in 128 bits, which neither rounds near a power of
// ten nor overflows for the largest 64-bit values.
std::string encodeNumber(std::int64_t n) {
    // Values from -99 to 99 print exactly.
    if (n > -100 && n < 100) return std::to_string(n);
    // The magnitude is taken in __int128, so INT64_MIN negates without overflow. Example: for
    // 4321, p climbs 1, 10, 100, 1000 and stops there, so top is 9999 and the text is
    // "1000...9999"; for -150 the text is "-999...-100".
    const unsigned __int128 magnitude =
        n < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(n)) : static_cast<unsigned __int128>(n);
    unsigned __int128 p = 1;
    while (p * 10 <= magnitude) p *= 10;
    const unsigned __int128 top = p * 10 - 1;
    if (n > 0) return uint128ToString(p) + "..." + uint128ToString(top);
    return "-" + uint128ToString(top) + "...-" + uint128ToString(p);
}

// Used to find "APM" in stack symbols in any letter case; comparison lowercases single bytes as
// ASCII.
bool containsIgnoringCase(const std::string& text, const std::string& part) {
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

}  // namespace

// Uses the default level and a fresh logger, and returns a monitor that has already been started.
std::shared_ptr<APMMonitor> APMMonitor::initWithLibraryVersion(std::int64_t libraryVersion) {
    return initWithLogLevel(kDefaultLogLevel, std::make_shared<APMASLLogger>(), libraryVersion);
}

std::shared_ptr<APMMonitor> APMMonitor::initWithLogLevel(std::int64_t logLevel, std::shared_ptr<APMASLLogger> logger,
                                                         std::int64_t libraryVersion) {
    // start calls shared_from_this, so it cannot run inside the constructor; creating the monitor
    // here gives it a shared_ptr owner first.
    auto monitor = std::make_shared<APMMonitor>(logLevel, std::move(logger), libraryVersion);
    monitor->start();
    return monitor;
}

APMMonitor::APMMonitor(std::int64_t logLevel, std::shared_ptr<APMASLLogger> logger, std::int64_t libraryVersion)
    : logLevel_(logLevel),
      logger_(logger ? std::move(logger) : std::make_shared<APMASLLogger>()),
      libraryVersion_(libraryVersion),
      runtime_(rt::Runtime::current()),
      monitorDefaults_(rt::Runtime::current().userDefaults(kMonitorSuiteName)),
      random_(std::random_device{}()) {
    // The queue is serial, so migration, loading, saving and printing run one at a time in the
    // order they were queued.
    monitorQueue_ = runtime_.makeSerialQueue("APMMonitorQueue", rt::QoS::Background);
}

APMMonitor::~APMMonitor() = default;

rt::UserDefaults& APMMonitor::appPreferences() { return runtime_.standardUserDefaults(); }

void APMMonitor::start() {
    // The queued work holds only a weak reference, so a monitor released before the queue reaches
    // the work is skipped rather than kept alive.
    std::weak_ptr<APMMonitor> weak = shared_from_this();
    monitorQueue_->async([weak] {
        if (auto self = weak.lock()) {
            // Migration must finish before loading, because loading reads the key that migration
            // may have just copied in.
            self->migrateMonitorDataOnMonitorQueue();
            self->loadSampledDataOnMonitorQueue();
        }
    });
    // Under APMAEU::isFAS the argument and preference switches are not applied at all.
    if (APMAEU::isFAS()) return;

    const APMProcessInfo& info = APMProcessInfo::current();
    coreLogger_ = hasAnyArgument(info, kCoreLoggerArguments) && info.classExists(kCoreConfigurationClass);

    if (hasAnyArgument(info, kDebugDisableArguments)) {
        setDebugModeEnabled(false);
    } else if (appPreferences().boolean(kDebugModeKey).value_or(false) || hasAnyArgument(info, kDebugEnableArguments)) {
        setDebugModeEnabled(true);
    }
    if (hasAnyArgument(info, kVerboseDisableArguments)) {
        setVerboseLoggingEnabled(false);
    } else if (appPreferences().boolean(kVerboseLoggingKey).value_or(false) ||
               hasAnyArgument(info, kVerboseEnableArguments)) {
        setVerboseLoggingEnabled(true);
    }
}

// The short forms wrap their contexts in a vector and pass them to the general overload.
void APMMonitor::logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message) {
    logWithLevel(level, messageCode, message, std::vector<APMLogContext>{});
}

void APMMonitor::logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                              const APMLogContext& context) {
    logWithLevel(level, messageCode, message, std::vector<APMLogContext>{context});
}

void APMMonitor::logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                              const APMLogContext& context1, const APMLogContext& context2) {
    logWithLevel(level, messageCode, message, std::vector<APMLogContext>{context1, context2});
}

void APMMonitor::logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                              const APMLogContext& context1, const APMLogContext& context2,
                              const APMLogContext& context3) {
    logWithLevel(level, messageCode, message, std::vector<APMLogContext>{context1, context2, context3});
}

// A level is reported when it would be printed or sampled. A level at or above kVerboseLogLevel
// also needs verbose logging to be on.
bool APMMonitor::isReportedLevel(std::int64_t level) const {
    const bool loggable =
        logger_->isLoggableLevel(APMASLLogger::RULLoggerLevelFromLogLevel(level)) && !isSilentLevel(level);
    if (!loggable && !isMonitorableLevel(level)) return false;
    return level < kVerboseLogLevel || isVerboseLoggingEnabled();
}

void APMMonitor::logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                              const std::vector<APMLogContext>& contexts) {
    if (!isReportedLevel(level)) return;
    const bool loggable =
        logger_->isLoggableLevel(APMASLLogger::RULLoggerLevelFromLogLevel(level)) && !isSilentLevel(level);
    const bool monitorable = isMonitorableLevel(level);

    // Uses weak_from_this: for a monitor not owned by a shared_ptr the weak pointer is empty, and
    // both queued tasks then do nothing.
    std::weak_ptr<APMMonitor> weak = weak_from_this();
    if (loggable) {
        // The printed text and tag are fixed now, on the caller's thread, so later changes to the
        // tag or the contexts do not alter this line. encodeContexts() picks coded contexts over
        // full descriptions.
        std::string text = stringWithLogMessage(message, level, contexts, encodeContexts());
        std::string tag = logTag();
        // The logger is copied into the task so it stays alive, but the task still skips once the
        // monitor itself is gone.
        auto logger = logger_;
        monitorQueue_->async([weak, logger, text = std::move(text), tag = std::move(tag), messageCode, level] {
            if (weak.expired()) return;
            logger->logMessage(text, tag, messageCode, level);
        });
    }
    if (monitorable) {
        // Samples keep only coded contexts joined without spaces. Example: the contexts "file.txt"
        // and 4321 encode as "-,1000...9999". An error of kAPMErrorDomain shows first as its
        // domain, and its monitorContext is then appended after all contexts.
        std::string encoded = encodedStringWithContextArray(contexts, false);
        std::string errorContexts;
        for (const auto& context : contexts) {
            const APMError* error = context.error();
            if (!error || error->domain != kAPMErrorDomain || error->monitorContext.empty()) continue;
            if (!errorContexts.empty()) errorContexts += ",";
            errorContexts += error->monitorContext;
        }
        if (!errorContexts.empty()) encoded += "," + errorContexts;
        // Example: level 1, library version 30100 and message "Bad" give the key "1E_30100:Bad".
        std::string key = monitoringDataKeyWithMessage(message, level, libraryVersion_);
        monitorQueue_->async([weak, key = std::move(key), encoded = std::move(encoded)] {
            if (auto self = weak.lock()) self->insertOrUpdateSampledDataWithKey(key, encoded);
        });
    }
}

std::string APMMonitor::logTag() const {
    std::lock_guard lock(tagMutex_);
    return logTag_;
}

void APMMonitor::setLogTag(const std::string& tag) {
    std::lock_guard lock(tagMutex_);
    logTag_ = tag;
}

// Switching debug mode sets the monitor's level, the logger's level (unless the core logger owns
// it) and the preference that start reads. The confirmation is logged before debugModeEnabled_
// changes. A request to enable under APMAEU::isFAS takes the off branch.
void APMMonitor::setDebugModeEnabled(bool enabled) {
    if (enabled && !APMAEU::isFAS()) {
        logLevel_ = kDebugLogLevel;
        if (!coreLogger_) logger_->setLoggerLevel(RULLoggerLevel::Debug);
        appPreferences().set(kDebugModeKey, rt::Value(true));
        logWithLevel(kLevelDebug, 24000, "Debug mode is on");
        debugModeEnabled_ = true;
    } else {
        logLevel_ = kDefaultLogLevel;
        if (!coreLogger_) logger_->setLoggerLevel(RULLoggerLevel::Notice);
        appPreferences().remove(kDebugModeKey);
        logWithLevel(kLevelDebug, 24001, "Debug mode is off");
        debugModeEnabled_ = false;
    }
}

// Works the same way for verbose logging, and an enable request under APMAEU::isFAS also takes the
// off branch here.
void APMMonitor::setVerboseLoggingEnabled(bool enabled) {
    if (enabled && !APMAEU::isFAS()) {
        logLevel_ = kVerboseLogLevel;
        if (!coreLogger_) logger_->setLoggerLevel(RULLoggerLevel::Debug);
        appPreferences().set(kVerboseLoggingKey, rt::Value(true));
        logWithLevel(kLevelVerbose, 24003, "Verbose logging is on");
        verboseLoggingEnabled_ = true;
    } else {
        // Turning verbose logging off falls back to the debug level while debug mode is still on,
        // rather than straight to the default.
        const bool debug = isDebugModeEnabled();
        logLevel_ = debug ? kDebugLogLevel : kDefaultLogLevel;
        // The console follows the level that is left, as switching debug
        // mode off does.
        if (!coreLogger_) logger_->setLoggerLevel(debug ? RULLoggerLevel::Debug : RULLoggerLevel::Notice);
        appPreferences().remove(kVerboseLoggingKey);
        logWithLevel(kLevelVerbose, 24004, "Verbose logging is off");
        verboseLoggingEnabled_ = false;
    }
}

void APMMonitor::migrateMonitorDataOnMonitorQueue() {
    const std::int64_t state = monitorDefaults_.integer(kMigrationStateKey).value_or(0);
    // State 2 means migration is done; an unknown state is left alone rather than redone.
    if (state != 0 && state != kMigrationStateCopied) return;
    if (state == 0) {
        auto old = appPreferences().object(kHealthMonitorKey);
        // Old data is copied only when it is an array and the monitor suite holds none of its own,
        // so an existing sample is never overwritten.
        if (old && old->asArray() && !monitorDefaults_.object(kHealthMonitorKey)) {
            monitorDefaults_.set(kHealthMonitorKey, *old);
        }
        monitorDefaults_.set(kMigrationStateKey, rt::Value(static_cast<long long>(kMigrationStateCopied)));
    }
    // Reached from state 0 or 1. A run stopped after the copy resumes here without copying again.
    appPreferences().remove(kHealthMonitorKey);
    monitorDefaults_.set(kMigrationStateKey, rt::Value(static_cast<long long>(kMigrationStateDone)));
}

void APMMonitor::loadSampledDataOnMonitorQueue() {
    auto stored = monitorDefaults_.object(kHealthMonitorKey);
    // No stored value leaves no sample; a stored value yields a sample only if
    // fromUserDefaultsArray accepts it.
    sampledData_ = stored ? APMMonitoringSampledData::fromUserDefaultsArray(*stored) : std::nullopt;
}

void APMMonitor::saveSampledDataOnMonitorQueue() {
    // Saved after every change so the sample survives a relaunch; with no sample the key is
    // removed.
    if (sampledData_) {
        monitorDefaults_.set(kHealthMonitorKey, sampledData_->userDefaultsArray());
    } else {
        monitorDefaults_.remove(kHealthMonitorKey);
    }
}

void APMMonitor::insertOrUpdateSampledDataWithKey(const std::string& key, const std::string& encodedContext) {
    if (!sampledData_) {
        // The first report starts the sample period: population 1, and firstTimestamp is set now
        // and is not moved by later replacements.
        sampledData_ = APMMonitoringSampledData{encodedContext, 1, key, runtime_.clock().now()};
    } else {
        sampledData_->population += 1;
        // A reservoir of one: each of the n reports seen keeps the place with
        // probability 1/n.
        std::uniform_int_distribution<std::int64_t> draw(0, sampledData_->population - 1);
        if (draw(random_) == 0) {
            sampledData_->key = key;
            sampledData_->encodedContext = encodedContext;
        }
    }
    saveSampledDataOnMonitorQueue();
}

std::optional<std::string> APMMonitor::monitoringDataForDispatchWithSamplePeriod(double samplePeriod,
                                                                                 double lastSampledTimestamp) {
    std::optional<std::string> answer;
    // sync makes the caller wait until every report queued before this call has been sampled.
    monitorQueue_->sync([&] {
        const double now = runtime_.clock().now();
        if (!sampledData_) {
            // With no reports, "0:" is answered once the last dispatch lies more than a sample
            // period away in either direction. A lastSampledTimestamp of 0 or less answers
            // nothing.
            if (lastSampledTimestamp > 0 && std::fabs(lastSampledTimestamp - now) > samplePeriod) answer = "0:";
        } else if (sampledData_->firstTimestamp < now - samplePeriod) {
            // A sample is sent only once its first report is more than samplePeriod old. The
            // answer is "population:key", plus ":context" when there is one, for example
            // "3:1E_30100:Bad:-", and the sample is then dropped.
            std::string text = std::to_string(sampledData_->population) + ":" + sampledData_->key;
            if (!sampledData_->encodedContext.empty()) text += ":" + sampledData_->encodedContext;
            answer = text;
            sampledData_.reset();
        }
        // Saving after an answer clears the dispatched sample from the store as well.
        if (answer) saveSampledDataOnMonitorQueue();
    });
    return answer;
}

// Removes the debug preference and all stored sample data, then reloads so the in-memory sample
// matches the emptied store.
void APMMonitor::clearMonitoringData() {
    monitorQueue_->sync([&] {
        appPreferences().remove(kDebugModeKey);
        appPreferences().remove(kHealthMonitorKey);
        monitorDefaults_.remove(kHealthMonitorKey);
        loadSampledDataOnMonitorQueue();
    });
}

std::optional<std::string> APMMonitor::logLevelDescriptionFromLogLevel(std::int64_t level) {
    const auto& names = levelNames();
    auto it = names.find(level);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

// Levels 2 and 5 and every level above 8 are never printed; isMonitorableLevel accepts them, so
// they are only sampled.
bool APMMonitor::isSilentLevel(std::int64_t level) { return level == 2 || level == 5 || level > 8; }

// Levels 0, 3, 6, 7 and 8 are never sampled, only printed.
bool APMMonitor::isMonitorableLevel(std::int64_t level) {
    return level == 1 || level == 2 || level == 4 || level == 5 || level > 8;
}

// Reduces a context to a code that carries no user text: null gives an empty field and strings
// give "-". Numbers keep only their size class, exceptions give an APM stack symbol or their name,
// and errors give their domain. Any other object gives "?".
std::string APMMonitor::encodedStringWithContextObject(const APMLogContext& context) {
    if (context.isNull()) return "";
    if (context.string()) return "-";
    if (auto* i = context.integer()) return encodeNumber(*i);
    if (auto* d = context.floating()) return encodeNumber(int64FromDouble(*d));
    if (auto* x = context.exception()) {
        std::string symbol = lastAPMSymbolFromException(*x);
        return symbol.empty() ? "-" : symbol;
    }
    if (auto* e = context.error()) return e->domain.empty() ? "-" : e->domain;
    return "?";
}

std::string APMMonitor::encodedStringWithContextArray(const std::vector<APMLogContext>& contexts,
                                                      bool insertSpaces) {
    std::string text;
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        if (i > 0) text += insertSpaces ? ", " : ",";
        text += encodedStringWithContextObject(contexts[i]);
    }
    return text;
}

std::string APMMonitor::stringWithLogMessage(const std::optional<std::string>& message, std::int64_t level,
                                             const std::vector<APMLogContext>& contexts, bool encodeContexts) {
    // A missing message and an empty message are told apart in the printed text.
    std::string text = !message ? "(Message was nil)" : message->empty() ? "(Message was empty)" : *message;
    if (contexts.empty()) return text;
    if (encodeContexts) return text + ": " + encodedStringWithContextArray(contexts, true);
    std::string joined;
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        if (i > 0) joined += ", ";
        const APMLogContext& context = contexts[i];
        // An exception prints as "symbol: description" when a symbol is found, and otherwise as
        // its description alone.
        if (auto* x = context.exception()) {
            std::string symbol = lastAPMSymbolFromException(*x);
            joined += symbol.empty() ? context.description() : symbol + ": " + context.description();
        } else if (context.isNull()) {
            joined += "(nil)";
        } else {
            joined += context.description();
        }
    }
    return text + ": " + joined;
}

// Splits each stack line on whitespace and reads fields 3 and 4. Example: "2 App 0x1000 -[APMFoo
// bar] + 12" gives "-[APMFoo bar]" because field 4 is "bar]". In "3 App 0x2000 apm_fn + 8" field 4
// is "+", so the symbol is "apm_fn", which also matches.
std::string APMMonitor::lastAPMSymbolFromException(const APMException& exception) {
    const auto& lines = exception.callStackSymbols();
    if (lines.size() >= 2) {
        // The first two frames are skipped. Lines with fewer than five fields are ignored.
        for (std::size_t i = 2; i < lines.size(); ++i) {
            std::istringstream in(lines[i]);
            std::vector<std::string> parts;
            for (std::string part; in >> part;) parts.push_back(part);
            if (parts.size() < 5) continue;
            const std::string symbol = parts[4] == "+" ? parts[3] : parts[3] + " " + parts[4];
            if (containsIgnoringCase(symbol, "APM")) return symbol;
        }
    }
    // With no matching frame, the exception's name stands in as the symbol.
    return exception.name();
}

std::string APMMonitor::monitoringDataKeyWithMessage(const std::string& message, std::int64_t level,
                                                     std::int64_t libraryVersion) {
    // The key joins a leading "1", the level letter, the library version and the full message.
    return std::string("1") + sampleKeyLetter(level) + "_" + std::to_string(libraryVersion) + ":" + message;
}
