#pragma once

#include <set>
#include <string>

#include "runtime/Value.h"

// The fixed rules that decide what the other SDKs of the process may do
// through the interop connector: which origins may log and listen, which
// events, parameters and user properties they may touch, and which events
// they never see. All operations are pure.
class RIDConnectorUtils {
public:
    static const std::set<std::string>& allowedListenerOrigins();
    static const std::set<std::string>& blocklistedOrigins();
    static const std::set<std::string>& blocklistedEventNames();
    static const std::set<std::string>& blocklistedParameters();
    static const std::set<std::string>& blocklistedUserProperties();
    static const std::set<std::string>& hiddenEventNames();

    static bool isOriginAllowed(const std::string& origin);
    // "app" and any "app+..." origin.
    static bool isAppOrigin(const std::string& origin);
    static bool isListenerOriginAllowed(const std::string& origin);
    static bool isEventNameAllowedForListeners(const std::string& name);
    static bool shouldLogEventWithName(const std::string& name, const rt::Value::Dictionary& parameters);
    static bool isUserPropertyAllowed(const std::string& name, const std::string& origin);
    static bool isUserPropertyAllowedForQuery(const std::string& name);
};
