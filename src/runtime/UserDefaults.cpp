#include "runtime/UserDefaults.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace rt {

UserDefaults::UserDefaults(std::string suiteName) : suite_(std::move(suiteName)) {}

UserDefaults::UserDefaults(std::string suiteName, std::filesystem::path file)
    : suite_(std::move(suiteName)), file_(std::move(file)) {
    std::ifstream in(*file_, std::ios::binary);
    if (!in) return;
    Value::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto v = Value::fromPlist(data); v && v->asDictionary()) values_ = *v->asDictionary();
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
    std::error_code ec;
    std::filesystem::create_directories(file_->parent_path(), ec);
    auto tmp = *file_;
    tmp += ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        std::string xml = Value(values_).toPlistXML();
        out.write(xml.data(), static_cast<std::streamsize>(xml.size()));
        if (!out.flush()) {
            out.close();
            std::filesystem::remove(tmp, ec);
            return;
        }
    }
    std::filesystem::rename(tmp, *file_, ec);
    if (ec) std::filesystem::remove(tmp, ec);
}

}  // namespace rt
