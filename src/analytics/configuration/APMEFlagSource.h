#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/Value.h"

// The experiment client's flag source for one SDK: flags by name, snapshot
// activation and the configuration as its delegate.
class APMEFlagSource {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void clientDidReceiveNewSnapshot() = 0;
        virtual void clientDidReceiveFetchError(const std::string& error) = 0;
        virtual bool shouldFetchExperiments() = 0;
    };
    virtual ~APMEFlagSource() = default;
    virtual std::optional<rt::Value> flag(const std::string& name) const = 0;
    // false with the error text when the snapshot cannot be activated.
    virtual bool activateLatestSnapshot(std::string* error) = 0;
    // Held weakly.
    virtual void setDelegate(std::weak_ptr<Delegate> delegate) = 0;
};
