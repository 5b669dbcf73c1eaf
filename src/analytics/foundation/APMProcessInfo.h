#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

// What the SDK learns about its own process: the launch arguments (the debug
// switches are launch arguments) and which optional classes are present in
// the program. Classes the SDK only looks up by name register themselves
// here when they are linked in, so the lookup answers as it would for a
// class loaded into the process. One per runtime.
class APMProcessInfo {
public:
    APMProcessInfo();  // reads the arguments of the running process

    static APMProcessInfo& current();

    std::vector<std::string> arguments() const;
    void setArguments(std::vector<std::string> arguments);
    bool hasArgument(const std::string& argument) const;

    bool classExists(const std::string& className) const;
    void registerClass(const std::string& className);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> arguments_;
    std::set<std::string> classes_;
};
