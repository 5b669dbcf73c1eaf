#pragma once

#include <set>
#include <string>

// The classes "looked up by name" in the process: the SDK asks whether a
// class of another library (an older analytics library, the public
// interface, the ad library, the tag manager) is linked in. A library that is
// present registers its class name here; nothing is registered by default,
// so a process without those libraries takes their "absent" paths. One
// registry per runtime.
class APMClassRegistry {
public:
    static void registerClassName(const std::string& className);
    static void unregisterClassName(const std::string& className);
    static bool isClassPresent(const std::string& className);
    static std::set<std::string> registeredClassNames();
};
