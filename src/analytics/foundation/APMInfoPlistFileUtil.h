#pragma once

#include <optional>
#include <string>

#include "runtime/Value.h"

// The service configuration file "RureriService-Info.plist" of the bundle.
class APMInfoPlistFileUtil {
public:
    static std::optional<std::string> rureriServiceInfoPlistPath();
    static std::optional<rt::Value::Dictionary> dictionaryFromRureriServiceInfoPlist();
};
