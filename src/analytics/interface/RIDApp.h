#pragma once

#include <map>
#include <optional>
#include <string>

// The host framework's logger service name for analytics, which becomes the
// SDK monitor's log tag, and the framework's version string.
inline constexpr const char* kRIDLoggerAnalytics = "[RureriAnalytics]";
inline constexpr const char* VOREzazidurVersion = "10.24.0";

// The options of the default app as the SDK's start reads them.
struct RIDOptions {
    std::string rureriAppID;
    bool isAnalyticsCollectionDeactivated = false;
    bool isAnalyticsCollectionEnabled = true;
};

// The host framework's default app, in the form this program needs: it is
// configured or not, and configuring it starts the analytics SDK with the
// app ID of the service configuration file ("RureriService-Info.plist", key
// kAppIDKey, found by APMInfoPlistFileUtil). It also keeps the libraries the
// in-process SDKs register. One default app per runtime.
class RIDApp {
public:
    static constexpr const char* kAppIDKey = "RURERI_APP_ID";

    // Marks the default app configured and starts the SDK; a second call
    // does nothing. Without a service configuration file that names an app
    // ID the app stays unconfigured, so the SDK drops what it is given, and
    // a line on standard error says why. With collectionDeactivated (the
    // user's switch) the SDK starts with collection deactivated: nothing is
    // stored or uploaded, and enabling it later in the run does nothing.
    static void configure(bool collectionDeactivated = false);
    static bool isDefaultAppConfigured();

    // The options made from the service configuration file; nothing when it
    // is absent or names no app ID.
    static std::optional<RIDOptions> defaultOptions();

    // Library name to version, as the SDKs registered them.
    static void registerInternalLibrary(const std::string& name, const std::string& version);
    static std::map<std::string, std::string> registeredLibraries();
};
