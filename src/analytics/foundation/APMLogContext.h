#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "analytics/foundation/APMError.h"
#include "analytics/foundation/APMException.h"

// One context object of a monitor report. The monitor prints contexts in
// full on the console but keeps only coarse codes of them in its samples, so
// it needs to know what kind of object each one is.
class APMLogContext {
public:
    // An object of some other kind: printed by its description, sampled as "?".
    struct Other {
        std::string description;
    };

    APMLogContext() = default;  // the null object
    APMLogContext(std::nullptr_t) {}
    APMLogContext(const char* text) : v_(std::string(text)) {}
    APMLogContext(std::string text) : v_(std::move(text)) {}
    APMLogContext(int n) : v_(static_cast<std::int64_t>(n)) {}
    APMLogContext(long n) : v_(static_cast<std::int64_t>(n)) {}
    APMLogContext(long long n) : v_(static_cast<std::int64_t>(n)) {}
    APMLogContext(unsigned n) : v_(static_cast<std::int64_t>(n)) {}
    APMLogContext(bool b) : v_(static_cast<std::int64_t>(b)) {}
    APMLogContext(double d) : v_(d) {}
    APMLogContext(APMError error) : v_(std::move(error)) {}
    APMLogContext(APMException exception) : v_(std::move(exception)) {}
    APMLogContext(Other other) : v_(std::move(other)) {}

    static APMLogContext other(std::string description) { return APMLogContext(Other{std::move(description)}); }

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&v_); }
    const double* floating() const { return std::get_if<double>(&v_); }
    const APMError* error() const { return std::get_if<APMError>(&v_); }
    const APMException* exception() const { return std::get_if<APMException>(&v_); }
    const Other* otherObject() const { return std::get_if<Other>(&v_); }

    // The object's own description, as a log line shows it.
    std::string description() const;

private:
    std::variant<std::monostate, std::string, std::int64_t, double, APMError, APMException, Other> v_;
};
