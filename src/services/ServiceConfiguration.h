#pragma once

#include <atomic>
#include <string>

// Where the maker's service lives. Each address is an origin (scheme, host,
// optional port, no path) read from the standard user defaults at each use,
// with the built-in address when the key is absent; a test or a staging
// set-up points them elsewhere.
class ServiceConfiguration {
public:
    static constexpr const char* kAppServiceBaseKey = "QXAppServiceBaseURL";
    static constexpr const char* kCloudServiceBaseKey = "QXCloudServiceBaseURL";
    static constexpr const char* kStaticFileHostKey = "QXStaticFileHost";
    static constexpr const char* kChinaFileHostKey = "QXChinaFileHost";

    static constexpr const char* kDefaultAppServiceBase = "https://app-api.quorix.com";
    static constexpr const char* kDefaultCloudServiceBase = "https://cloud-api.quorix.com";
    static constexpr const char* kDefaultStaticFileHost = "https://static.quorix.com";
    static constexpr const char* kDefaultChinaFileHost = "https://static.quorix.com.cn";

    // Firmware images travel over https only. The tests' loopback server
    // speaks plain http: this one switch lets firmware downloads reach a
    // loopback host over http. Off unless a test turns it on; the program
    // never does.
    static void setPlainHttpToLoopbackAllowed(bool allowed);
    static bool plainHttpToLoopbackAllowed();

    static std::string appServiceBase();
    static std::string cloudServiceBase();
    static std::string staticFileHost();
    static std::string chinaFileHost();
};
