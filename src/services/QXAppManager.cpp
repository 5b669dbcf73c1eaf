/*
 * Runs the update check and picks the alert that follows it. checkForUpdate fetches the start-up
 * configuration, skipping every cache, and hands the answer, delivered on the main queue, to
 * handleAppStartConfig. That method compares the published version with the bundle's own and
 * chooses an alert. Every path through it ends by posting the finish notification. Alerts are
 * queued on the main queue and shown modally with the dialogs taken at construction, and the skip
 * button persists newVersion through the user defaults.
 */
#include "services/QXAppManager.h"

#include <cstdio>

#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/Bundle.h"
#include "services/Dialogs.h"
#include "services/Localization.h"
#include "services/QXNetwork.h"
#include "services/ServiceConfiguration.h"

namespace {

constexpr const char* kVersionInfoKey = "CFBundleShortVersionString";
constexpr const char* kNewVersionKey = "macNewVersion";
constexpr const char* kURLKey = "url";

// These values are the indexes of the buttons in showUpdateAlert's list, in that order; runModal's
// answer is matched against them, so the list and this enum must change together.
enum UpdateButton : std::size_t { download = 0, skipThisVersion = 1, showMeNextTime = 2 };

}  // namespace

std::shared_ptr<QXAppManager> QXAppManager::shared() { return rt::Runtime::current().shared<QXAppManager>(); }

QXAppManager::QXAppManager() : dialogs_(platform::use<Dialogs>()) {}

std::string QXAppManager::skippedVersion() const {
    // Gives an empty string when no version was ever skipped.
    return rt::Runtime::current().standardUserDefaults().string(kSkippedVersionKey).value_or("");
}

void QXAppManager::setSkippedVersion(const std::string& version) {
    rt::Runtime::current().standardUserDefaults().set(kSkippedVersionKey, version);
}

std::string QXAppManager::appStartConfigURL() {
    std::string host =
        systemRegion() == regionType::cn ? ServiceConfiguration::chinaFileHost() : ServiceConfiguration::staticFileHost();
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host + kConfigPath;
}

void QXAppManager::checkForUpdate(bool isManual) {
    // The region is remembered from the first configuration fetch on.
    QXLocalManager::shared();
    // The weak pointer lets the answer be dropped if the shared instance is gone by then; in that
    // case no finish notification is posted.
    std::weak_ptr<QXAppManager> weak = shared();
    QXNetwork::request(appStartConfigURL(), URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData,
                       [weak, isManual](QXResponse response) {
                           if (auto self = weak.lock()) self->handleAppStartConfig(response, isManual);
                       });
}

void QXAppManager::handleAppStartConfig(const QXResponse& response, bool isManual) {
    auto finish = [] { rt::Runtime::current().notificationCenter().post(kFinishNotification); };

    // A transport failure is printed to standard output; only a check the user asked for shows an
    // alert.
    if (const auto* error = response.result.error()) {
        std::printf("%s\n", error->errorDescription().value_or("").c_str());
        std::fflush(stdout);
        if (isManual) showCheckFailedAlert(QXNetwork::failureReason(response).value_or(""));
        finish();
        return;
    }
    // A success with no body carries no value, so both lookups stay null and the unreadable-answer
    // branch is taken.
    const auto& value = *response.result.value();
    const rt::Value* published = value ? value->find(kNewVersionKey) : nullptr;
    const rt::Value* url = value ? value->find(kURLKey) : nullptr;
    const auto current = Bundle::infoValue(kVersionInfoKey);
    if (!published || !published->asString() || !url || !url->asString() || !current) {
        if (isManual)
            showCheckFailedAlert(QXNetwork::failureReason(response).value_or(
                localizedString("The update information from the server could not be read.")));
        finish();
        return;
    }
    const std::string newest = *published->asString();
    // Only equality counts: a published version lower than ours is offered too.
    if (newest == *current) {
        if (isManual) showUpToDateAlert();
    } else if (!(newest == skippedVersion() && !isManual)) {
        showUpdateAlert(*url->asString());
    }
    // newVersion is stored whatever was shown, because the skip button reads it later.
    newVersion = newest;
    finish();
}

void QXAppManager::showUpdateAlert(const std::string& url) {
    std::weak_ptr<QXAppManager> weak = shared();
    // The copied dialogs pointer keeps the dialogs alive for the queued block even if the manager
    // is gone.
    rt::Runtime::current().main().async([weak, url, dialogs = dialogs_] {
        Alert alert;
        alert.messageText = kNewVersionText;
        alert.style = AlertStyle::informational;
        alert.buttons = {kDownloadButton, kSkipButton, kNextTimeButton};
        const auto chosen = dialogs->runModal(alert);
        // A dialog closed without a button choice does nothing.
        if (!chosen) return;
        switch (*chosen) {
            case download: openWebAddress(*dialogs, url); break;
            case skipThisVersion:
                // The skip stores newVersion as it is at the moment of the click.
                if (auto self = weak.lock(); self && self->newVersion) self->setSkippedVersion(*self->newVersion);
                break;
            // "Show Me Next Time" stores nothing, so the next automatic check offers the version
            // again.
            default: break;
        }
    });
}

void QXAppManager::showUpToDateAlert() {
    rt::Runtime::current().main().async([dialogs = dialogs_] {
        Alert alert;
        alert.messageText = kUpToDateText;
        alert.style = AlertStyle::informational;
        alert.buttons = {kOKButton};
        dialogs->runModal(alert);
    });
}

void QXAppManager::showCheckFailedAlert(const std::string& reason) {
    rt::Runtime::current().main().async([dialogs = dialogs_, reason] {
        // The localized heading comes first, and the reason is carried as the alert's second text.
        dialogs->runModal(Alert{localizedString(kCheckFailedText), reason, AlertStyle::warning, {localizedString(kOKButton)}});
    });
}
