#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rt {

// A dynamic value as property lists and JSON carry it. Integers and doubles
// are kept apart: 1 and 1.0 are different values.
class Value {
public:
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value>;
    using Bytes = std::vector<std::uint8_t>;
    struct Date {
        double secondsSince1970 = 0;
        bool operator==(const Date&) const = default;
    };
    enum class Type { Null, Bool, Int, Double, String, Bytes, Date, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Bytes b) : v_(std::move(b)) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }

    // Typed reads: a value of another type reads as absent.
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInt() const;
    std::optional<double> asDouble() const;  // a double, or an integer widened
    std::optional<std::string> asString() const;
    const Bytes* asBytes() const { return std::get_if<Bytes>(&v_); }
    std::optional<Date> asDate() const;
    const Array* asArray() const { return std::get_if<Array>(&v_); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&v_); }
    Array* asArray() { return std::get_if<Array>(&v_); }
    Dictionary* asDictionary() { return std::get_if<Dictionary>(&v_); }

    // Dictionary member, or nullptr when this is not a dictionary or lacks it.
    const Value* find(const std::string& key) const;

    bool operator==(const Value& other) const { return v_ == other.v_; }

    // JSON: bytes are written as base64 text and dates as seconds since 1970;
    // whole JSON numbers read back as integers, the others as doubles.
    std::string toJSON(bool pretty = false) const;
    static std::optional<Value> fromJSON(std::string_view text, std::string* error = nullptr);

    // Property lists, XML or binary. Reading accepts either form.
    std::string toPlistXML() const;
    Bytes toPlistBinary() const;
    static std::optional<Value> fromPlist(const Bytes& data, std::string* error = nullptr);

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, Date, Array, Dictionary> v_;
};

}  // namespace rt
