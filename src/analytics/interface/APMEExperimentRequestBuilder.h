#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

class APMESDKProperty;
class APMPBAppProperty;
class APMPBExperimentRequest;

// Builds the experiment request from the application's facts and the
// properties of every registered SDK. Properties are added on the manager's
// queue and read on the experiment worker queue, hence the lock. One per
// runtime.
class APMEExperimentRequestBuilder {
public:
    static std::shared_ptr<APMEExperimentRequestBuilder> sharedInstance();

    // A later property of the same name replaces the earlier one.
    void addSDKProperty(const std::shared_ptr<APMESDKProperty>& property);
    std::unique_ptr<APMPBAppProperty> appPropertyProto() const;
    std::unique_ptr<APMPBExperimentRequest> request() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<APMESDKProperty>> clientPropertyBySDKName_;
};
