#pragma once

#include <exception>
#include <string>
#include <vector>

// An exception raised inside the SDK, with the call-stack symbols captured
// where it was raised (when the raiser had them). The worker queue and the
// monitor turn any std::exception into one of these to log it.
class APMException : public std::exception {
public:
    APMException(std::string name, std::string reason, std::vector<std::string> callStackSymbols = {})
        : name_(std::move(name)), reason_(std::move(reason)), callStackSymbols_(std::move(callStackSymbols)) {}

    // Wraps an exception caught by a queue: a C++ exception carries no call
    // stack, so the answer has only a name (its type) and a reason.
    static APMException fromStdException(const std::exception& exception);

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const std::vector<std::string>& callStackSymbols() const { return callStackSymbols_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string name_;
    std::string reason_;
    std::vector<std::string> callStackSymbols_;
};
