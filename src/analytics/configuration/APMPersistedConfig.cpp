/*
 * Persists the SDK's key-value state. APMConfigStore layers typed reads and writes over two
 * primitives, objectForKey and setObject. APMPersistentDictionary keeps a mutex-guarded dictionary
 * in memory and writes it as a binary property list on its own queue about a second after a burst
 * of changes. APMUserDefaults passes values through to the runtime's preferences, either for a
 * suite or for the application. APMPersistedConfig owns a persistent dictionary named after its
 * suite and runs every store access on a private serial queue. Its named properties are
 * key-prefixed getter and setter pairs. Shared instances live in per-runtime slots guarded by
 * their own mutexes.
 */
#include "analytics/configuration/APMPersistedConfig.h"

#include <filesystem>
#include <random>
#include <string_view>

#include "analytics/foundation/APMASLLogger.h"
#include "analytics/foundation/APMFileUtil.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "runtime/LocalFile.h"
#include "runtime/Runtime.h"

namespace fs = std::filesystem;

namespace {

// Every property key is this prefix plus a short name, e.g. key("session_number") gives
// "/rureri/measurement/session_number".
constexpr const char* kKeyPrefix = "/rureri/measurement/";

std::string key(const char* name) { return std::string(kKeyPrefix) + name; }

// The stores log straight to the console, not through the monitor.
void consoleLog(std::int64_t level, std::int64_t code, const std::string& message) {
    // Nothing is logged when no monitor, or no logger on it, is current; the message is then
    // dropped.
    auto monitor = APMCurrentMonitor();
    if (monitor && monitor->logger()) monitor->logger()->logMessage(message, APMMonitor::kDefaultLogTag, code, level);
}
constexpr std::int64_t kErrorLevel = 1;
constexpr std::int64_t kWarningLevel = 4;

// Bool counts as a number, so a stored true reads as 1 through integerForKey and doubleForKey.
bool isNumber(const rt::Value& value) {
    const auto type = value.type();
    return type == rt::Value::Type::Int || type == rt::Value::Type::Double || type == rt::Value::Type::Bool;
}

// Builds the value text for refusal messages. A string appears without quotes, null appears as
// "(null)" and anything else appears as its JSON.
std::string describe(const rt::Value& value) {
    switch (value.type()) {
        case rt::Value::Type::Null: return "(null)";
        case rt::Value::Type::String: return *value.asString();
        default: return value.toJSON();
    }
}

// made records that creation was attempted, so a failed initWithSuiteName leaves a null instance
// that is returned, not retried, on later calls.
struct SharedConfigSlot {
    std::mutex mutex;
    bool made = false;
    std::shared_ptr<APMPersistedConfig> instance;
};

// Unlike the config slot, this one has no made flag. Construction cannot fail, so a null instance
// only means none was made yet.
struct SharedDefaultsSlot {
    std::mutex mutex;
    std::shared_ptr<APMUserDefaults> instance;
};

}  // namespace

// MARK: - APMConfigStore

bool APMConfigStore::isPropertyListValue(const rt::Value& value) {
    // Recurses through arrays and dictionaries, so one null anywhere, as in [1, null], rejects the
    // whole value. Empty arrays and dictionaries, and every non-null scalar, pass.
    switch (value.type()) {
        case rt::Value::Type::Null:
            return false;
        case rt::Value::Type::Array:
            for (const auto& item : *value.asArray()) {
                if (!isPropertyListValue(item)) return false;
            }
            return true;
        case rt::Value::Type::Dictionary:
            for (const auto& [name, item] : *value.asDictionary()) {
                if (!isPropertyListValue(item)) return false;
            }
            return true;
        default:
            return true;
    }
}

// Checks Int first, then Bool, then truncates a Double toward zero, so 2.9 gives 2 and -2.9 gives
// -2. A string such as "5" is not a number and gives 0.
std::int64_t APMConfigStore::integerForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value || !isNumber(*value)) return 0;
    if (auto i = value->asInt()) return *i;
    if (auto b = value->asBool()) return *b ? 1 : 0;
    return static_cast<std::int64_t>(value->asDouble().value_or(0));
}

// Narrows the double answer, so absent and non-numeric values give 0 here too.
float APMConfigStore::floatForKey(const std::string& key) const { return static_cast<float>(doubleForKey(key)); }

// Bool maps to 1 or 0 before asDouble is tried. Int values rely on asDouble to convert, and 0 is
// the answer when it gives nothing.
double APMConfigStore::doubleForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value || !isNumber(*value)) return 0;
    if (auto b = value->asBool()) return *b ? 1 : 0;
    return value->asDouble().value_or(0);
}

// Any nonzero number is true, so 0.5 gives true. A string, absent key or 0 gives false.
bool APMConfigStore::boolForKey(const std::string& key) const { return doubleForKey(key) != 0; }

std::optional<std::string> APMConfigStore::stringForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value ? value->asString() : std::nullopt;
}

// Returns the stored value unchanged, keeping its Int, Double or Bool type, and nothing for any
// other type.
std::optional<rt::Value> APMConfigStore::numberForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value || !isNumber(*value)) return std::nullopt;
    return value;
}

// Copies the stored array out, so later edits to the result do not reach the store.
std::optional<rt::Value::Array> APMConfigStore::arrayForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value || !value->asArray()) return std::nullopt;
    return *value->asArray();
}

std::optional<rt::Value::Dictionary> APMConfigStore::dictionaryForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value || !value->asDictionary()) return std::nullopt;
    return *value->asDictionary();
}

// MARK: - APMPersistentDictionary

APMPersistentDictionary::APMPersistentDictionary(std::string path)
    : path_(std::move(path)), queue_(rt::Runtime::current().makeSerialQueue("APMPersistentDictionary")) {}

// The answer is null for an empty name, a name with no plist path, or a folder that cannot be
// made. Otherwise the file is loaded before the store is handed out.
std::shared_ptr<APMPersistentDictionary> APMPersistentDictionary::initWithFileName(const std::string& fileName) {
    if (fileName.empty()) return nullptr;
    auto path = APMMeasurementPlistPath(fileName);
    if (!path) return nullptr;
    // makePrivateFolder yields a truthy result on failure, so entering this branch means the
    // folder is missing.
    if (rt::localfile::makePrivateFolder(fs::path(*path).parent_path())) {
        consoleLog(kErrorLevel, 43004, "Cannot create subdirectories for config plist files.");
        return nullptr;
    }
    // Built with new because the constructor is private and make_shared cannot reach it.
    std::shared_ptr<APMPersistentDictionary> store(new APMPersistentDictionary(*path));
    // load fills contents_ without taking the mutex. This is sound only because no other thread
    // holds the pointer yet.
    store->load();
    return store;
}

void APMPersistentDictionary::load() {
    // A missing file starts empty. Something that cannot be read (a folder, a
    // FIFO, a file without permission) is left alone and the store lives in
    // memory; a file that is not a property list holding a dictionary is
    // kept aside and the store starts afresh. Either is said in one line.
    const auto read = rt::localfile::read(path_);
    // persistent_ stays true, so the first write creates the file.
    if (read.status == rt::localfile::ReadResult::Status::Missing) return;
    // With persistent_ false, persistToDisk returns without touching the path, so whatever sits
    // there is never overwritten.
    if (read.status == rt::localfile::ReadResult::Status::Failed) {
        consoleLog(kErrorLevel, 43005,
                   "Cannot read config plist file " + path_ + " (" + read.error + "). Configs are kept in memory only");
        persistent_ = false;
        return;
    }
    // Written by an older version, readable by everyone.
    rt::localfile::makePrivate(path_);
    // Only a dictionary at the root is accepted; an array or scalar root takes the keep-aside path
    // below like unparseable bytes.
    const auto value = rt::Value::fromPlist(rt::Value::Bytes(read.bytes.begin(), read.bytes.end()));
    if (value && value->asDictionary()) {
        contents_ = *value->asDictionary();
        return;
    }
    // The kept-aside name is computed before the move so the log can name where the file went.
    const auto kept = rt::localfile::keptAsidePath(path_);
    // keepAside yields an error text on failure. The store then turns memory-only so the invalid
    // file is not replaced by later writes.
    if (auto error = rt::localfile::keepAside(path_)) {
        consoleLog(kErrorLevel, 43006,
                   "Config plist file " + path_ + " is not a valid property list and cannot be kept aside (" + *error +
                       "). Configs are kept in memory only");
        persistent_ = false;
        return;
    }
    // On success contents_ stays empty and persistent_ stays true, so the next write creates a
    // fresh file at path_.
    consoleLog(kErrorLevel, 43006,
               "Config plist file " + path_ + " is not a valid property list. It was kept as " + kept.string() +
                   " and configs start afresh");
}

// The scheduled write holds only a weak pointer and finds nothing once this runs, so a pending
// write is flushed here.
APMPersistentDictionary::~APMPersistentDictionary() {
    bool pending;
    {
        std::lock_guard lock(mutex_);
        // The flag is read under the lock but the write runs after it is released, because
        // persistToDisk takes the same non-recursive mutex.
        pending = writePending_;
    }
    if (pending) persistToDisk();
}

// Returns a copy taken under the lock; an empty key is refused with a warning.
std::optional<rt::Value> APMPersistentDictionary::objectForKey(const std::string& key) const {
    if (key.empty()) {
        consoleLog(kWarningLevel, 43001, "Cannot get object for invalid config key.");
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    auto it = contents_.find(key);
    if (it == contents_.end()) return std::nullopt;
    return it->second;
}

// A null value removes the key and schedules a write only when something was actually erased.
void APMPersistentDictionary::setObject(const std::optional<rt::Value>& value, const std::string& key) {
    if (key.empty()) {
        consoleLog(kWarningLevel, 43002, "Cannot set object for invalid config key.");
        return;
    }
    if (!value) {
        bool removed;
        {
            std::lock_guard lock(mutex_);
            removed = contents_.erase(key) > 0;
        }
        if (removed) schedulePersistToDisk();
        return;
    }
    // Checked all the way down: one value a property list cannot hold would
    // make every later write of the whole file fail.
    if (!isPropertyListValue(*value)) {
        consoleLog(kWarningLevel, 43003,
                   "Cannot set invalid object to config. Must be a string, number, array, dictionary, date, or data. "
                   "Value " + describe(*value));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        auto it = contents_.find(key);
        // Writing an equal value changes nothing and schedules no write.
        if (it != contents_.end() && it->second == *value) return;
        contents_[key] = *value;
    }
    schedulePersistToDisk();
}

// Clearing an already empty store schedules no write.
void APMPersistentDictionary::clearAllData() {
    {
        std::lock_guard lock(mutex_);
        if (contents_.empty()) return;
        contents_.clear();
    }
    schedulePersistToDisk();
}

// Coalesces writes: while writePending_ is set, later changes only update memory and ride along.
// Changes at 0, 0.3 and 0.8 seconds give one write at about 1.0 seconds holding all three.
void APMPersistentDictionary::schedulePersistToDisk() {
    {
        std::lock_guard lock(mutex_);
        if (writePending_) return;
        writePending_ = true;
    }
    // The weak pointer keeps the queued block from extending the store's life; the destructor
    // covers the final flush.
    std::weak_ptr<APMPersistentDictionary> weakSelf = weak_from_this();
    queue_->asyncAfter(kPersistDelaySeconds, [weakSelf] {
        if (auto self = weakSelf.lock()) self->persistToDisk();
    });
}

// Snapshots the contents under the lock and does the file work outside it, so reads and sets are
// not blocked by disk I/O.
bool APMPersistentDictionary::persistToDisk() {
    rt::Value::Dictionary copy;
    std::string path;
    {
        std::lock_guard lock(mutex_);
        copy = contents_;
        path = path_;
        // Cleared before writing, so a change made during the write schedules another write
        // instead of being lost.
        writePending_ = false;
    }
    // Memory-only stores still clear writePending_ above, so scheduling keeps working and each
    // burst ends here.
    if (!persistent_) return false;
    const auto bytes = rt::Value(std::move(copy)).toPlistBinary();
    // writeWhole yields a truthy result on failure; the data stays in memory and is rewritten with
    // the next change.
    if (rt::localfile::writeWhole(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        consoleLog(kErrorLevel, 43000, "Cannot persist configs to disk");
        return false;
    }
    return true;
}

// MARK: - APMUserDefaults

std::shared_ptr<APMUserDefaults> APMUserDefaults::sharedUserDefaults() {
    // The application's preferences have no suite, so they are flagged as excluded at creation.
    // isPreferenceFileExcluded then reports true for them.
    auto slot = rt::Runtime::current().shared<SharedDefaultsSlot>();
    std::lock_guard lock(slot->mutex);
    if (!slot->instance) {
        slot->instance = std::make_shared<APMUserDefaults>();
        // Set under the slot mutex before the pointer is returned, so no caller sees the flag
        // false.
        slot->instance->isPreferenceFileExcluded_ = true;
    }
    return slot->instance;
}

APMUserDefaults::APMUserDefaults() = default;

APMUserDefaults::APMUserDefaults(std::string suiteName) : suiteName_(std::move(suiteName)) {}

namespace {
// A suite name selects that suite's preferences, and no name selects the standard ones. Each call
// asks the current runtime again.
rt::UserDefaults& preferencesOf(const std::optional<std::string>& suite) {
    auto& runtime = rt::Runtime::current();
    return suite ? runtime.userDefaults(*suite) : runtime.standardUserDefaults();
}
}  // namespace

// Reads through to the preferences on each call; nothing is cached here.
std::optional<rt::Value> APMUserDefaults::objectForKey(const std::string& key) const {
    if (key.empty()) {
        consoleLog(kWarningLevel, 41001, "Cannot get object for invalid user default key.");
        return std::nullopt;
    }
    return preferencesOf(suiteName_).object(key);
}

// Unlike APMPersistentDictionary, this class has no equality check. Every accepted value is passed
// on to the preferences.
void APMUserDefaults::setObject(const std::optional<rt::Value>& value, const std::string& key) {
    if (key.empty()) {
        consoleLog(kWarningLevel, 41002, "Cannot set object for invalid user default key.");
        return;
    }
    if (!value) {
        preferencesOf(suiteName_).remove(key);
        return;
    }
    if (!isPropertyListValue(*value)) {
        consoleLog(kWarningLevel, 41003,
                   "Cannot set invalid object to user defaults. Must be a string or number or an array. Value " +
                       describe(*value));
        return;
    }
    preferencesOf(suiteName_).set(key, *value);
}

// Removes each key the preferences list, one by one.
void APMUserDefaults::clearAllData() {
    auto& preferences = preferencesOf(suiteName_);
    for (const auto& [name, value] : preferences.dictionaryRepresentation()) preferences.remove(name);
}

void APMUserDefaults::synchronize() {
    // The preferences write themselves through at every change; what is
    // left is keeping the suite's file out of backups, once.
    std::lock_guard lock(mutex_);
    // Returns at once after one successful exclusion, and always for the application's own
    // preferences.
    if (isPreferenceFileExcluded_ || !suiteName_) return;
    auto path = APMPreferencesPlistPath(*suiteName_);
    // A suite file that does not exist yet is skipped, and the next synchronize tries again.
    if (!path || !fs::exists(*path)) return;
    APMError error;
    // This call returns true on success, unlike the localfile helpers above. On failure the flag
    // stays false, so each later synchronize retries.
    if (APMExcludeFileFromBackup(*path, &error)) {
        isPreferenceFileExcluded_ = true;
    } else {
        consoleLog(kWarningLevel, 41000,
                   "Failed to exclude preferences file from backup. Error code " + std::to_string(error.code));
    }
}

bool APMUserDefaults::isPreferenceFileExcluded() const {
    std::lock_guard lock(mutex_);
    return isPreferenceFileExcluded_;
}

// MARK: - APMPersistedConfig

APMPersistedConfig::APMPersistedConfig(std::string suiteName)
    : suiteName_(std::move(suiteName)), queue_(rt::Runtime::current().makeSerialQueue("APMPersistedConfig")) {}

// Setting the pending flag makes a queued synchronize block return even if it still runs.
APMPersistedConfig::~APMPersistedConfig() { cancelScheduledSynchronize(); }

// made is set before initWithSuiteName runs, so a null result is logged once and then returned on
// every later call.
std::shared_ptr<APMPersistedConfig> APMPersistedConfig::sharedInstance() {
    auto slot = rt::Runtime::current().shared<SharedConfigSlot>();
    std::lock_guard lock(slot->mutex);
    if (!slot->made) {
        slot->made = true;
        slot->instance = initWithSuiteName(kSDKSuiteName);
        if (!slot->instance) {
            APMCurrentMonitor()->logWithLevel(kLevelCritical, 27001, "PersistedConfig's shared instance is nil");
        }
    }
    return slot->instance;
}

// The migration runs before the store reads its file. store_ may still be null, for example when
// the folder cannot be made. Every accessor then answers the empty value and every setter does
// nothing.
std::shared_ptr<APMPersistedConfig> APMPersistedConfig::initWithSuiteName(const std::string& suiteName) {
    if (suiteName.empty()) return nullptr;
    std::shared_ptr<APMPersistedConfig> config(new APMPersistedConfig(suiteName));
    APMMigrateUserDefaultsSuite(suiteName);
    config->store_ = APMPersistentDictionary::initWithFileName(suiteName);
    return config;
}

// Running inline when already on the queue avoids a deadlock from a sync dispatch onto the serial
// queue a block is running on.
void APMPersistedConfig::onQueue(const std::function<void()>& block) const {
    if (queue_->isCurrent()) {
        block();
    } else {
        queue_->sync(block);
    }
}

// Gives nothing for an empty key or a missing store, and otherwise the stored value of any type.
std::optional<rt::Value> APMPersistedConfig::rawObject(const std::string& key) const {
    if (key.empty()) return std::nullopt;
    std::optional<rt::Value> value;
    onQueue([&] {
        if (store_) value = store_->objectForKey(key);
    });
    return value;
}

// The store schedules its own file write on setObject. schedule only adds a delayed
// synchronizeToDisk call, and only after the value is in.
void APMPersistedConfig::setRawObject(const std::optional<rt::Value>& value, const std::string& key, bool schedule) {
    onQueue([&] {
        if (store_) store_->setObject(value, key);
    });
    if (schedule) scheduleSynchronizeToDisk();
}

// Any nonzero number counts as true, by APMConfigStore::boolForKey. A missing store gives false.
bool APMPersistedConfig::boolForKey(const std::string& key) const {
    bool answer = false;
    if (key.empty()) return answer;
    onQueue([&] { answer = store_ && store_->boolForKey(key); });
    return answer;
}

std::int64_t APMPersistedConfig::int64ForKey(const std::string& key) const { return int64ForKey(key, store_.get()); }

// Lets a store other than store_ be read, such as the shared preferences. The read still runs on
// this configuration's queue.
std::int64_t APMPersistedConfig::int64ForKey(const std::string& key, const APMConfigStore* store) const {
    std::int64_t answer = 0;
    if (key.empty() || !store) return answer;
    onQueue([&] { answer = store->integerForKey(key); });
    return answer;
}

double APMPersistedConfig::doubleForKey(const std::string& key) const {
    double answer = 0;
    if (key.empty()) return answer;
    onQueue([&] { answer = store_ ? store_->doubleForKey(key) : 0; });
    return answer;
}

std::optional<std::string> APMPersistedConfig::stringForKey(const std::string& key) const {
    std::optional<std::string> answer;
    if (key.empty()) return answer;
    onQueue([&] {
        if (store_) answer = store_->stringForKey(key);
    });
    return answer;
}

std::optional<rt::Value::Dictionary> APMPersistedConfig::dictionaryForKey(const std::string& key) const {
    std::optional<rt::Value::Dictionary> answer;
    if (key.empty()) return answer;
    onQueue([&] {
        if (store_) answer = store_->dictionaryForKey(key);
    });
    return answer;
}

// Returns whatever is stored, number or not. previousFirstOpenCount applies the number check
// itself.
std::optional<rt::Value> APMPersistedConfig::numberForKey(const std::string& key) const { return rawObject(key); }

void APMPersistedConfig::setBool(bool value, const std::string& key) { setRawObject(rt::Value(value), key, true); }
// Widened to long long to match the Value constructor, as setInteger does.
void APMPersistedConfig::setInt64(std::int64_t value, const std::string& key) {
    setRawObject(rt::Value(static_cast<long long>(value)), key, true);
}
void APMPersistedConfig::setDouble(double value, const std::string& key) { setRawObject(rt::Value(value), key, true); }
// A null string removes the key instead of storing anything.
void APMPersistedConfig::setString(const std::optional<std::string>& value, const std::string& key) {
    setRawObject(value ? std::optional<rt::Value>(rt::Value(*value)) : std::nullopt, key, true);
}
// Refusing here logs at the critical level through the monitor and returns before the store's own
// warning is reached.
void APMPersistedConfig::setDictionary(const std::optional<rt::Value::Dictionary>& value, const std::string& key) {
    // The store refuses (and logs) a dictionary holding a value a property
    // list cannot hold.
    if (value && !APMConfigStore::isPropertyListValue(rt::Value(*value))) {
        APMCurrentMonitor()->logWithLevel(kLevelCritical, 27002, "Unsupported value passed in dictionary");
        return;
    }
    setRawObject(value ? std::optional<rt::Value>(rt::Value(*value)) : std::nullopt, key, true);
}
// No type check: any property-list value is stored, and a null value removes the key.
void APMPersistedConfig::setNumber(const std::optional<rt::Value>& value, const std::string& key) {
    setRawObject(value, key, true);
}

// No synchronize is scheduled. The store's clearAllData schedules its own write only when
// something was removed.
void APMPersistedConfig::clearValues() {
    onQueue([&] {
        if (store_) store_->clearAllData();
    });
}

// Debounces: each call cancels the previously queued block through its flag, so only the last one
// runs. Calls at 0 and 0.5 seconds give one synchronize at about 1.5 seconds.
void APMPersistedConfig::scheduleSynchronizeToDisk() {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(pendingMutex_);
        if (pendingSynchronize_) *pendingSynchronize_ = true;
        pendingSynchronize_ = cancelled;
    }
    std::weak_ptr<APMPersistedConfig> weakSelf = weak_from_this();
    // The block runs on queue_, checks the cancel flag first, and does nothing if the
    // configuration is gone.
    queue_->asyncAfter(kSynchronizeDelaySeconds, [weakSelf, cancelled] {
        if (*cancelled) return;
        if (auto self = weakSelf.lock()) self->synchronizeToDisk();
    });
}

// The queued block is not removed; its flag makes it return when it runs.
void APMPersistedConfig::cancelScheduledSynchronize() {
    std::lock_guard lock(pendingMutex_);
    if (pendingSynchronize_) *pendingSynchronize_ = true;
    pendingSynchronize_.reset();
}

// On the main thread of a non-virtual runtime the work is deferred, through a new delayed
// schedule, to the configuration's queue. A virtual runtime runs it inline.
void APMPersistedConfig::synchronizeToDisk() {
    if (rt::Runtime::current().isMainThread() && !rt::Runtime::current().isVirtual()) {
        scheduleSynchronizeToDisk();
        return;
    }
    if (store_) store_->synchronize();
}

// MARK: - Properties

#define APM_DOUBLE_PROPERTY(getter, setter, name)                                     \
    double APMPersistedConfig::getter() const { return doubleForKey(key(name)); }     \
    void APMPersistedConfig::setter(double value) { setDouble(value, key(name)); }
// An absent key or a non-numeric value reads as 0, through APMConfigStore::integerForKey.
#define APM_INT64_PROPERTY(getter, setter, name)                                          \
    std::int64_t APMPersistedConfig::getter() const { return int64ForKey(key(name)); }   \
    void APMPersistedConfig::setter(std::int64_t value) { setInt64(value, key(name)); }
// The getter gives whatever asString yields for the stored value. Setting nothing removes the key.
#define APM_STRING_PROPERTY(getter, setter, name)                                                                  \
    std::optional<std::string> APMPersistedConfig::getter() const { return stringForKey(key(name)); }             \
    void APMPersistedConfig::setter(const std::optional<std::string>& value) { setString(value, key(name)); }
// Flags are stored as the integers 1 and 0, not as Bool. A stored true still reads back as set,
// because integerForKey maps it to 1.
#define APM_FLAG_PROPERTY(getter, setter, name)                                            \
    bool APMPersistedConfig::getter() const { return int64ForKey(key(name)) != 0; }       \
    void APMPersistedConfig::setter(bool value) { setInt64(value ? 1 : 0, key(name)); }

// Each line defines one getter and setter pair on a prefixed key. For example, sessionNumber reads
// "/rureri/measurement/session_number" as an int64, and 0 when absent.
APM_DOUBLE_PROPERTY(lastDeleteStaleBundlesTimestamp, setLastDeleteStaleBundlesTimestamp, "last_delete_stale")
APM_DOUBLE_PROPERTY(lastSearchAdLookUpTimestamp, setLastSearchAdLookUpTimestamp, "search_ad_last_attempt_timestamp")
APM_INT64_PROPERTY(searchAdRetryCount, setSearchAdRetryCount, "search_ad_number_of_retries")
APM_STRING_PROPERTY(appInstanceID, setAppInstanceID, "app_instance_id")
APM_STRING_PROPERTY(appIDFromVUV, setAppIDFromVUV, "vuv_app_id")
APM_STRING_PROPERTY(appIDFromViZoz, setAppIDFromViZoz, "vizoz_app_id")
APM_STRING_PROPERTY(hashedResettableDeviceID, setHashedResettableDeviceID, "hashed_idfa")
APM_STRING_PROPERTY(diversionKey, setDiversionKey, "diversion_key")
APM_DOUBLE_PROPERTY(lastBackoffTimestamp, setLastBackoffTimestamp, "last_backoff")
APM_DOUBLE_PROPERTY(lastSuccessfulUploadTimestamp, setLastSuccessfulUploadTimestamp, "last_successful_upload")
APM_DOUBLE_PROPERTY(lastFailedUploadTimestamp, setLastFailedUploadTimestamp, "last_failed_upload")
APM_STRING_PROPERTY(appVersion, setAppVersion, "app_version")
APM_STRING_PROPERTY(osVersion, setOsVersion, "os_version")
APM_DOUBLE_PROPERTY(lastMonitorDataSampledTimestamp, setLastMonitorDataSampledTimestamp,
                    "last_monitor_data_sampled_timestamp")
APM_STRING_PROPERTY(configServerETag, setConfigServerETag, "config_etag")
APM_INT64_PROPERTY(firstOpenTimestampMilliseconds, setFirstOpenTimestampMilliseconds, "first_open_timestamp_ms")
APM_STRING_PROPERTY(rozivideFeatureRollouts, setRozivideFeatureRollouts, "rozivide_feature_rollouts")
APM_INT64_PROPERTY(deferredDeepLinkRetryCount, setDeferredDeepLinkRetryCount, "deep_link_retry_count")
APM_FLAG_PROPERTY(shouldSetLastAdvertisingIDResetUserProperty, setShouldSetLastAdvertisingIDResetUserProperty,
                  "set_last_advertising_id_reset")
APM_FLAG_PROPERTY(unmatchedFirstOpenWithoutIDFA, setUnmatchedFirstOpenWithoutIDFA, "unmatched_first_open")
APM_DOUBLE_PROPERTY(lastSessionActivityClockTime, setLastSessionActivityClockTime, "last_engagement_end")
APM_INT64_PROPERTY(sessionNumber, setSessionNumber, "session_number")
APM_INT64_PROPERTY(lastUploadedEventTimestampMillis, setLastUploadedEventTimestampMillis, "last_uploaded_event_millis")
APM_INT64_PROPERTY(SKANEvaluationEventTimeMillis, setSKANEvaluationEventTimeMillis, "skan_evaluation_event_time_millis")
APM_INT64_PROPERTY(SKANEvaluationUpdateBackoffMillis, setSKANEvaluationUpdateBackoffMillis,
                   "skan_evaluation_update_backoff_millis")

std::optional<rt::Value> APMPersistedConfig::previousFirstOpenCount() const {
    // A stored non-number is treated as absent.
    auto value = rawObject(key("previous_first_open_count"));
    if (!value || !isNumber(*value)) return std::nullopt;
    return value;
}
void APMPersistedConfig::setPreviousFirstOpenCount(const std::optional<rt::Value>& value) {
    setNumber(value, key("previous_first_open_count"));
}

std::optional<rt::Value::Dictionary> APMPersistedConfig::defaultEventParameters() const {
    return dictionaryForKey(key("default_event_parameters"));
}
void APMPersistedConfig::setDefaultEventParameters(const std::optional<rt::Value::Dictionary>& value) {
    setDictionary(value, key("default_event_parameters"));
}

// Read directly, not on the queue; only a number is stored.
std::optional<rt::Value> APMPersistedConfig::searchAdCampaignValue() const {
    // With no store the answer is nothing. The read takes only the store's own mutex.
    if (!store_) return std::nullopt;
    auto value = store_->objectForKey(key("is_search_ad_campaign"));
    if (!value || !isNumber(*value)) return std::nullopt;
    return value;
}
void APMPersistedConfig::setSearchAdCampaignValue(const std::optional<rt::Value>& value) {
    // Null and non-numeric values are dropped without a log, so this setter cannot remove the key.
    // It also schedules no synchronize.
    if (!store_ || !value || !isNumber(*value)) return;
    store_->setObject(value, key("is_search_ad_campaign"));
}

// The raw stored objects, read on the queue.
std::optional<rt::Value> APMPersistedConfig::configServerLastModifiedString() const {
    // Gives the raw stored value, although the setter only ever writes a string.
    return rawObject(key("last_modified_since_key"));
}
void APMPersistedConfig::setConfigServerLastModifiedString(const std::optional<std::string>& value) {
    setString(value, key("last_modified_since_key"));
}
std::optional<rt::Value> APMPersistedConfig::loadTimestampValue() const { return rawObject(key("load_timestamp")); }
void APMPersistedConfig::setLoadTimestampValue(const std::optional<rt::Value>& value) {
    // Schedules no synchronize, like the other raw setters below. The store's own delayed write
    // still persists the value.
    setRawObject(value, key("load_timestamp"), false);
}
std::optional<rt::Value> APMPersistedConfig::allowPersonalizedAds() const {
    return rawObject(key("allow_personalized_ads"));
}
void APMPersistedConfig::setAllowPersonalizedAds(const std::optional<rt::Value>& value) {
    setRawObject(value, key("allow_personalized_ads"), false);
}
std::optional<rt::Value> APMPersistedConfig::deferredDeepLinkRetrievalComplete() const {
    return rawObject(key("deep_link_retrieval_complete"));
}
void APMPersistedConfig::setDeferredDeepLinkRetrievalComplete(const std::optional<rt::Value>& value) {
    setRawObject(value, key("deep_link_retrieval_complete"), false);
}

// In the application's own preferences, so that it outlives the SDK's file.
std::int64_t APMPersistedConfig::measurementEnabledState() const {
    // Same prefixed key, but in the application's preferences instead of the suite's plist store.
    auto defaults = APMUserDefaults::sharedUserDefaults();
    return int64ForKey(key("measurement_enabled_state"), defaults.get());
}
void APMPersistedConfig::setMeasurementEnabledState(std::int64_t value) {
    auto defaults = APMUserDefaults::sharedUserDefaults();
    // Write and synchronize run together on the queue. For the shared preferences, synchronize
    // returns at once, since they are already flagged excluded and have no suite.
    onQueue([&] {
        defaults->setInteger(value, key("measurement_enabled_state"));
        defaults->synchronize();
    });
}

double APMPersistedConfig::midnightOffset() const {
    auto stored = rawObject(key("midnight_offset"));
    // Any stored number wins. An Int relies on asDouble, and 0 is the answer when that gives
    // nothing.
    if (stored && isNumber(*stored)) return stored->asDouble().value_or(0);
    // Drawn once per install, to the millisecond, and kept.
    std::random_device device;
    // Milliseconds from 0 to 86399999, so the offset lies in [0, 86399.999] seconds.
    std::uniform_int_distribution<std::int64_t> draw(0, 86400000 - 1);
    // For example, a draw of 43200500 gives an offset of 43200.5 seconds.
    const double offset = static_cast<double>(draw(device)) / 1000.0;
    // The getter is const but stores its first draw, so later reads return the same offset.
    const_cast<APMPersistedConfig*>(this)->setDouble(offset, key("midnight_offset"));
    return offset;
}
// Overrides the drawn offset. The next read returns this value instead.
void APMPersistedConfig::setMidnightOffset(double value) { setDouble(value, key("midnight_offset")); }
