#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A screen of the app: its name, class name and instance ID, and how it came
// to be the current one. A copy keeps only the name, class name and
// instance ID.
class APMScreen {
public:
    APMScreen(std::optional<std::string> name, std::optional<std::string> className, std::int64_t instanceID)
        : name_(std::move(name)), className_(std::move(className)), instanceID_(instanceID) {}
    static APMScreen initWithName(std::optional<std::string> name, std::optional<std::string> className,
                                  std::int64_t instanceID) {
        return APMScreen(std::move(name), std::move(className), instanceID);
    }
    APMScreen copy() const { return APMScreen(name_, className_, instanceID_); }

    bool isManuallySet = false;
    // A screen the app logged through "screen_view".
    bool isManuallyTracked = false;
    // Seconds since 1970 of the screen-view call.
    double eventTimestamp = 0;

    const std::optional<std::string>& name() const { return name_; }
    const std::optional<std::string>& className() const { return className_; }
    std::int64_t instanceID() const { return instanceID_; }

private:
    std::optional<std::string> name_;
    std::optional<std::string> className_;
    std::int64_t instanceID_;
};
