#include "runtime/UserDefaults.h"

#include <cstdio>

#include "runtime/LocalFile.h"

namespace rt {

UserDefaults::UserDefaults(std::string suiteName) : suite_(std::move(suiteName)) {}

UserDefaults::UserDefaults(std::string suiteName, std::filesystem::path file)
    : suite_(std::move(suiteName)), file_(std::move(file)) {
    load();
}

void UserDefaults::load() {
    auto say = [](const std::string& line) {
        std::fprintf(stderr, "stereovane: %s\n", line.c_str());
        std::fflush(stderr);
    };
    const auto path = *file_;
    auto read = localfile::read(path);
    if (read.status == localfile::ReadResult::Status::Missing) return;
    if (read.status == localfile::ReadResult::Status::Failed) {
        // Whatever is there is left alone: the settings live in memory only.
        say("cannot read the settings file " + path.string() + " (" + read.error +
            "); running with default settings kept in memory only");
        file_.reset();
        return;
    }
    // Settings written by an older version were readable by everyone.
    localfile::makePrivate(path);
    localfile::makePrivateFolder(path.parent_path());
    // An empty file is no property list either: most likely a write cut
    // short, which the user should hear of.
    const Value::Bytes data(read.bytes.begin(), read.bytes.end());
    if (auto v = Value::fromPlist(data); v && v->asDictionary()) {
        values_ = *v->asDictionary();
        return;
    }
    // One stray write must not cost every setting for good: the bad file is
    // kept beside the new one (the newest only) for whoever wants it back.
    const auto kept = localfile::keptAsidePath(path);
    if (auto error = localfile::keepAside(path)) {
        say("the settings file " + path.string() + " is not a valid property list and cannot be kept aside (" +
            *error + "); running with default settings kept in memory only");
        file_.reset();
        return;
    }
    say("the settings file " + path.string() + " is not a valid property list; it was kept as " + kept.string() +
        " and the settings start from their defaults");
}

std::optional<Value> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    auto v = object(key);
    return v ? v->asBool() : std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    auto v = object(key);
    return v ? v->asInt() : std::nullopt;
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    auto v = object(key);
    return v ? v->asDouble() : std::nullopt;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = object(key);
    return v ? v->asString() : std::nullopt;
}

void UserDefaults::set(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(key, std::move(value));
    persistLocked();
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (values_.erase(key)) persistLocked();
}

Value::Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    Value::Dictionary all = registered_;
    for (const auto& [k, v] : values_) all.insert_or_assign(k, v);
    return all;
}

void UserDefaults::registerDefaults(const Value::Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : defaults) registered_.insert_or_assign(k, v);
}

void UserDefaults::persistLocked() const {
    if (!file_) return;
    // A failed write keeps the values in memory and the old file as it was.
    if (auto error = localfile::writeWhole(*file_, Value(values_).toPlistXML()))
        localfile::reportWriteFailure(*file_, *error);
}

}  // namespace rt
