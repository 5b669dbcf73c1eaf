#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analytics/configuration/APMEFlagSource.h"
#include "runtime/Value.h"

// The experiment manager the remote configuration registers its SDK with, as
// this layer sees it; the interface layer's APMEManager is the one the
// program installs.
class APMEManagerSeam {
public:
    virtual ~APMEManagerSeam() = default;
    virtual std::shared_ptr<APMEFlagSource> registerSDKProperty(const std::string& name, std::int64_t version,
                                                               const std::map<std::string, rt::Value>& defaultFlags) = 0;
    virtual std::vector<std::int64_t> experimentIDs() const = 0;
    virtual void reset() = 0;
};
