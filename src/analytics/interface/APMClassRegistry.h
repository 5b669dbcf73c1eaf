#pragma once

#include <functional>
#include <map>
#include <string>

// The classes "looked up by name" in the process: the SDK asks whether a
// class of another library (an older analytics library, the public
// interface, the ad library, the tag manager) is linked in, and may send a
// present class a class message. A library that is present registers its
// class name here; nothing is registered by default, so a process without
// those libraries takes their "absent" paths. One registry per runtime.
class APMClassRegistry {
public:
    // The class messages a class answers, by name. An empty function stands
    // for a message the class answers but whose implementation cannot be
    // obtained.
    using ClassMessages = std::map<std::string, std::function<void()>>;

    static void registerClassName(const std::string& className, ClassMessages classMessages = {});
    static void unregisterClassName(const std::string& className);
    static bool isClassPresent(const std::string& className);
    static bool classRespondsToMessage(const std::string& className, const std::string& message);
    // Empty when the class is absent, does not answer the message or has no
    // implementation for it.
    static std::function<void()> classMessageImplementation(const std::string& className,
                                                            const std::string& message);
};
