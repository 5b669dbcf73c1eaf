#pragma once

#include <optional>
#include <string>

#include "analytics/foundation/APMError.h"

// Errors of the file system are handed out as errors of this domain, with
// the system's error number as code.
inline constexpr const char* kAPMPOSIXErrorDomain = "NSPOSIXErrorDomain";
APMError APMPOSIXError(int errorNumber);

// The SDK's folder, "Rureri/Measurement" under Application Support.
inline constexpr const char* kAPMMeasurementFolder = "Rureri/Measurement";

// Marks the file (or folder) as one that backups leave out.
bool APMExcludeFileFromBackup(const std::string& path, APMError* outError);
// Where the platform keeps a user-defaults suite.
std::optional<std::string> APMPreferencesPlistPath(const std::string& suiteName);
// A file of the SDK's folder; nothing for an empty name.
std::optional<std::string> APMMeasurementDataPath(const std::string& name);
// A property-list file of the SDK's folder ("name.plist").
std::optional<std::string> APMMeasurementPlistPath(const std::string& name);
bool APMDeleteFileAtPath(const std::string& path, APMError* outError);
// Moves a suite's preferences file into the SDK's folder; YES when the suite
// no longer needs migrating.
bool APMMigrateUserDefaultsSuite(const std::string& suiteName);
