#include "services/Bundle.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#ifndef STEREOVANE_VERSION
#define STEREOVANE_VERSION "0.0.0"
#endif
#ifndef STEREOVANE_GIT_VERSION
#define STEREOVANE_GIT_VERSION ""
#endif

namespace {

std::mutex gMutex;
std::filesystem::path gOverride;

std::optional<std::filesystem::path> executableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

}  // namespace

std::optional<std::string> Bundle::infoValue(const std::string& key) {
    if (key == "CFBundleShortVersionString") return std::string(STEREOVANE_VERSION);
    if (key == "QXBundleVersion") {
        std::string git = STEREOVANE_GIT_VERSION;
        if (git.empty()) return std::nullopt;
        return git;
    }
    if (key == "CFBundleIdentifier") return std::string(kBundleIdentifier);
    return std::nullopt;
}

std::optional<std::filesystem::path> Bundle::resourcesDirectory() {
    {
        std::lock_guard lock(gMutex);
        if (!gOverride.empty()) return gOverride;
    }
    std::error_code ec;
    // Named explicitly (a run from a build tree names the source tree's
    // folder): that folder and no other, so a wrong name shows as a missing
    // resource instead of quietly using an installed copy.
    if (const char* named = std::getenv(kResourcesVariable); named && *named) {
        std::filesystem::path dir(named);
        if (std::filesystem::is_directory(dir, ec)) return dir;
        return std::nullopt;
    }
    // Otherwise only relative to the program itself, so the same binary
    // works from any prefix and carries no path of the machine it was built on.
    if (auto dir = executableDirectory()) {
        for (auto candidate : {*dir / "resources", *dir / "../share/stereovane/resources"}) {
            if (std::filesystem::is_directory(candidate, ec)) return candidate.lexically_normal();
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> Bundle::pathForResource(const std::string& name, const std::string& extension) {
    auto dir = resourcesDirectory();
    if (!dir) return std::nullopt;
    auto path = *dir / (extension.empty() ? name : name + "." + extension);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    return path;
}

void Bundle::setResourcesDirectoryForTesting(const std::filesystem::path& directory) {
    std::lock_guard lock(gMutex);
    gOverride = directory;
}
