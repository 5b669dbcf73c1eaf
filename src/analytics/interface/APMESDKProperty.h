#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class APMESDKProperty;
class APMPBClientProperty;

// Adds custom properties worked out at the time of each request.
class APMESDKPropertyProviderDelegate {
public:
    virtual ~APMESDKPropertyProviderDelegate() = default;
    virtual std::optional<std::map<std::string, std::string>> dynamicCustomPropertiesForSDKProperty(
        const APMESDKProperty& property) = 0;
};

// What an SDK tells the experiment service about itself. Filled in before it
// is registered; the request builder reads it on the experiment worker queue.
class APMESDKProperty {
public:
    static std::shared_ptr<APMESDKProperty> initWithName(const std::string& name);

    const std::string& name() const { return name_; }
    std::int64_t version() const { return version_; }
    void setVersion(std::int64_t version) { version_ = version; }
    const std::string& appID() const { return appID_; }
    void setAppID(std::string appID) { appID_ = std::move(appID); }
    // Empty: the installation's own diversion key is sent.
    const std::string& diversionKey() const { return diversionKey_; }
    void setDiversionKey(std::string diversionKey) { diversionKey_ = std::move(diversionKey); }
    const std::map<std::string, std::string>& customProperties() const { return customProperties_; }
    void setCustomProperties(std::map<std::string, std::string> properties) {
        customProperties_ = std::move(properties);
    }
    // Held weakly.
    void setDelegate(std::weak_ptr<APMESDKPropertyProviderDelegate> delegate) { delegate_ = std::move(delegate); }

    // The client property of the request; nothing (logged) when no diversion
    // key is known, which leaves the SDK out of the request.
    std::unique_ptr<APMPBClientProperty> proto() const;

private:
    explicit APMESDKProperty(std::string name) : name_(std::move(name)) {}

    std::string name_;
    std::int64_t version_ = 0;
    std::string appID_;
    std::string diversionKey_;
    std::map<std::string, std::string> customProperties_;
    std::weak_ptr<APMESDKPropertyProviderDelegate> delegate_;
};
