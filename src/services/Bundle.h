#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The application's bundle: its identifier, its Info values and its
// resources folder (the project's resources/ folder): the folder named by
// STEREOVANE_RESOURCES when that is set (runs from a build tree), otherwise
// "resources" beside the program or "../share/stereovane/resources" from it
// (an installed tree).
class Bundle {
public:
    static constexpr const char* kBundleIdentifier = "com.quorix.Stereovane";
    static constexpr const char* kResourcesVariable = "STEREOVANE_RESOURCES";

    // "CFBundleShortVersionString", "QXBundleVersion"; none for other keys.
    static std::optional<std::string> infoValue(const std::string& key);

    static std::optional<std::filesystem::path> resourcesDirectory();
    // The resource "name.extension" (a file or a folder), when it exists.
    static std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& extension);

    // Tests point the bundle at a resources folder of their own; an empty
    // path restores the search.
    static void setResourcesDirectoryForTesting(const std::filesystem::path& directory);
};
