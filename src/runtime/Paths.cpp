#include "runtime/Paths.h"

#include <cstdlib>

namespace rt {

namespace {

std::optional<std::filesystem::path> xdg(const char* variable, const char* fallbackUnderHome) {
    if (const char* v = std::getenv(variable); v && *v && v[0] == '/') return std::filesystem::path(v);
    auto h = Paths::home();
    if (!h) return std::nullopt;
    return *h / fallbackUnderHome;
}

}  // namespace

std::optional<std::filesystem::path> Paths::home() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
    return std::nullopt;
}

std::optional<std::filesystem::path> Paths::dataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> Paths::stateHome() { return xdg("XDG_STATE_HOME", ".local/state"); }
std::optional<std::filesystem::path> Paths::configHome() { return xdg("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> Paths::libraryDirectory() { return stateHome(); }
std::optional<std::filesystem::path> Paths::applicationSupportDirectory() { return dataHome(); }

std::optional<std::filesystem::path> Paths::preferencesDirectory() {
    auto c = configHome();
    if (!c) return std::nullopt;
    return *c / "stereovane";
}

}  // namespace rt
