/*
 * Works out where the SDK's files live under the platform's Application Support and preferences
 * directories. It deletes files and folders, marks paths to be left out of backups through an
 * extended attribute, and moves a preferences suite into the SDK's folder. File-system failures
 * come back as APMError values whose code is the system error number. They are written only when
 * the caller gave an error slot.
 */
#include "analytics/foundation/APMFileUtil.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "runtime/Paths.h"

namespace fs = std::filesystem;

namespace {

// The shared-metadata attribute backup tools on this platform read to leave
// a file out.
constexpr const char* kBackupAttribute = "user.xdg.robots.backup";
constexpr const char* kBackupExcluded = "false";

std::optional<fs::path> measurementFolder() {
    auto support = rt::Paths::applicationSupportDirectory();
    // A missing or empty base directory is logged and gives no path, so callers get nothing rather
    // than a relative path.
    if (!support || support->empty()) {
        APMCurrentMonitor()->logWithLevel(kLevelError, 19001, "NSSearchPath for ApplicationSupport directory is empty");
        return std::nullopt;
    }
    return *support / kAPMMeasurementFolder;
}

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool exists(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symbolic link still counts as present
    // and can be deleted.
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

}  // namespace

APMError APMPOSIXError(int errorNumber) {
    APMError error;
    error.domain = kAPMPOSIXErrorDomain;
    error.code = errorNumber;
    error.description = std::strerror(errorNumber);
    return error;
}

bool APMExcludeFileFromBackup(const std::string& path, APMError* outError) {
    // Flag 0 creates the attribute or replaces an existing value.
    if (setxattr(path.c_str(), kBackupAttribute, kBackupExcluded, std::strlen(kBackupExcluded), 0) != 0) {
        if (outError) *outError = APMPOSIXError(errno);
        return false;
    }
    return true;
}

std::optional<std::string> APMPreferencesPlistPath(const std::string& suiteName) {
    if (suiteName.empty()) return std::nullopt;
    auto preferences = rt::Paths::preferencesDirectory();
    if (!preferences || preferences->empty()) {
        APMCurrentMonitor()->logWithLevel(kLevelError, 19000, "NSSearchPath for Library directory is empty");
        return std::nullopt;
    }
    return (*preferences / (suiteName + ".plist")).string();
}

std::optional<std::string> APMMeasurementDataPath(const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto folder = measurementFolder();
    if (!folder) return std::nullopt;
    return (*folder / name).string();
}

std::optional<std::string> APMMeasurementPlistPath(const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto folder = measurementFolder();
    if (!folder) return std::nullopt;
    fs::path file = *folder / name;
    // "prefs" becomes "prefs.plist", "prefs.plist" stays as it is, and "a.b" becomes "a.b.plist".
    if (file.extension() != ".plist") file += ".plist";
    return file.string();
}

bool APMDeleteFileAtPath(const std::string& path, APMError* outError) {
    if (path.empty()) {
        APMSetError(outError, 1, "Received empty path for deleting file");
        return false;
    }
    std::error_code ec;
    // A missing path is a failure with ENOENT, not a silent success.
    if (!exists(path)) {
        if (outError) *outError = APMPOSIXError(ENOENT);
        return false;
    }
    // remove_all deletes a folder together with everything under it.
    fs::remove_all(path, ec);
    if (ec) {
        if (outError) *outError = APMPOSIXError(ec.value());
        return false;
    }
    return true;
}

bool APMMigrateUserDefaultsSuite(const std::string& suiteName) {
    if (suiteName.empty()) return false;
    auto oldPath = APMPreferencesPlistPath(suiteName);
    auto newPath = APMMeasurementPlistPath(suiteName);
    if (!oldPath || !newPath) return false;
    // This platform keeps no list of suites an application searches, so
    // dropping the suite from the application's preferences has nothing to do
    // beyond the file itself.
    if (!exists(*oldPath)) return true;
    if (isDirectory(*oldPath)) return false;
    // With no file at the new place, the SDK folder is created and the old file is renamed into
    // it. A rename that the file system refuses, such as one across devices, answers NO.
    if (!exists(*newPath)) {
        std::error_code ec;
        fs::create_directories(fs::path(*newPath).parent_path(), ec);
        if (ec) return false;
        fs::rename(*oldPath, *newPath, ec);
        return !ec;
    }
    if (isDirectory(*newPath)) return false;
    // When the new file already exists it is kept, and the old file is only deleted.
    return APMDeleteFileAtPath(*oldPath, nullptr);
}
