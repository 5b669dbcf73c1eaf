#include "analytics/interface/RIDApp.h"

#include <cstdio>
#include <mutex>

#include "analytics/foundation/APMInfoPlistFileUtil.h"
#include "analytics/interface/RIDAzeruredu.h"
#include "runtime/Runtime.h"

namespace {

struct DefaultApp {
    std::mutex mutex;
    bool configured = false;
    std::map<std::string, std::string> libraries;
};

DefaultApp& defaultApp() { return *rt::Runtime::current().shared<DefaultApp>(); }

}  // namespace

void RIDApp::configure(bool collectionDeactivated) {
    auto& app = defaultApp();
    {
        std::lock_guard lock(app.mutex);
        if (app.configured) return;
    }
    auto options = defaultOptions();
    if (!options) {
        std::fprintf(stderr,
                     "[RIDApp] The default app was not configured: RureriService-Info.plist is missing or names no "
                     "%s; analytics stays off.\n",
                     kAppIDKey);
        return;
    }
    {
        std::lock_guard lock(app.mutex);
        if (app.configured) return;
        app.configured = true;
    }
    options->isAnalyticsCollectionDeactivated = collectionDeactivated;
    // Without a configuration object of the host's: nothing posts a change of
    // the collection switch, the app's own calls are the only ones.
    RIDAzeruredu::startWithConfiguration(nullptr, *options);
}

bool RIDApp::isDefaultAppConfigured() {
    auto& app = defaultApp();
    std::lock_guard lock(app.mutex);
    return app.configured;
}

std::optional<RIDOptions> RIDApp::defaultOptions() {
    auto info = APMInfoPlistFileUtil::dictionaryFromRureriServiceInfoPlist();
    if (!info) return std::nullopt;
    auto it = info->find(kAppIDKey);
    if (it == info->end()) return std::nullopt;
    auto appID = it->second.asString();
    if (!appID || appID->empty()) return std::nullopt;
    RIDOptions options;
    options.rureriAppID = *appID;
    return options;
}

void RIDApp::registerInternalLibrary(const std::string& name, const std::string& version) {
    auto& app = defaultApp();
    std::lock_guard lock(app.mutex);
    app.libraries[name] = version;
}

std::map<std::string, std::string> RIDApp::registeredLibraries() {
    auto& app = defaultApp();
    std::lock_guard lock(app.mutex);
    return app.libraries;
}
