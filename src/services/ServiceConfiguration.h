#pragma once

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

    static std::string appServiceBase();
    static std::string cloudServiceBase();
    static std::string staticFileHost();
    static std::string chinaFileHost();
};
