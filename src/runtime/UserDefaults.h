#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/Value.h"

namespace rt {

// One suite of user defaults: a dictionary of values under text keys, kept in
// memory and, when the suite has a file, written through at every change (to
// a temporary file that is then renamed over the old one, so a crash never
// leaves half a file). Typed reads yield nothing for a missing key and for a
// value of another type.
class UserDefaults {
public:
    // In memory only.
    explicit UserDefaults(std::string suiteName);
    // Backed by a property-list file. Something at the path that is not a
    // regular file, or cannot be read, is left alone and the suite lives in
    // memory; a file that is not a property list is kept as <name>.corrupt
    // and the suite starts empty. Either is said once on standard error.
    UserDefaults(std::string suiteName, std::filesystem::path file);

    const std::string& suiteName() const { return suite_; }

    std::optional<Value> object(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;  // integer or double
    std::optional<std::string> string(const std::string& key) const;

    void set(const std::string& key, Value value);
    void remove(const std::string& key);
    Value::Dictionary dictionaryRepresentation() const;

    // Default values of registered keys answer reads while the key is absent.
    void registerDefaults(const Value::Dictionary& defaults);

private:
    void load();
    void persistLocked() const;

    std::string suite_;
    std::optional<std::filesystem::path> file_;
    mutable std::mutex mutex_;
    Value::Dictionary values_;
    Value::Dictionary registered_;
};

}  // namespace rt
