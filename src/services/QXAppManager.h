#pragma once

#include <memory>
#include <optional>
#include <string>

#include "services/CommonResponse.h"

class Dialogs;

// The start-up configuration and the update check: at launch and on
// "Check For Updates" the configuration file is fetched, its newest version
// compared with ours, and the download offered in an alert. The shared
// instance shows its alerts with the dialogs of the runtime's world, taken
// when it is made.
class QXAppManager {
public:
    static constexpr const char* kConfigPath = "/external-file/macOS/appstart_stereovane_macos.txt";
    static constexpr const char* kSkippedVersionKey = "skippedVersion";
    static constexpr const char* kFinishNotification = "appstartconfigfinish";

    static constexpr const char* kUpToDateText = "Your version is already up to date.";
    static constexpr const char* kNewVersionText = "A new version is available for download.";
    static constexpr const char* kOKButton = "OK";
    static constexpr const char* kDownloadButton = "Download";
    static constexpr const char* kSkipButton = "Skip This Version";
    static constexpr const char* kNextTimeButton = "Show Me Next Time";
    static constexpr const char* kCheckFailedText = "Could not check for updates.";

    static std::shared_ptr<QXAppManager> shared();

    QXAppManager();

    // The address of the configuration file on the user region's file host.
    static std::string appStartConfigURL();

    void checkForUpdate(bool isManual);
    void handleAppStartConfig(const QXResponse& response, bool isManual);
    void showUpdateAlert(const std::string& url);
    void showUpToDateAlert();
    // A check the user asked for that came to nothing says why; one at
    // launch stays silent.
    void showCheckFailedAlert(const std::string& reason);

    // The version the user chose to skip; persisted.
    std::string skippedVersion() const;
    void setSkippedVersion(const std::string& version);
    // The newest version named by the last configuration read.
    std::optional<std::string> newVersion;

private:
    std::shared_ptr<Dialogs> dialogs_;
};
