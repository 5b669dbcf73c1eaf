#pragma once

#include <filesystem>
#include <optional>

namespace rt {

// The platform's per-user folders, mapped onto the XDG base directories:
// the "Library" folder and its "Logs" live under the state folder, "Application
// Support" under the data folder, preferences under the configuration folder.
// Each honours its XDG variable when it is an absolute path, else the usual
// default under HOME. Without HOME and without the variable there is no folder.
class Paths {
public:
    static std::optional<std::filesystem::path> home();
    static std::optional<std::filesystem::path> dataHome();    // $XDG_DATA_HOME or ~/.local/share
    static std::optional<std::filesystem::path> stateHome();   // $XDG_STATE_HOME or ~/.local/state
    static std::optional<std::filesystem::path> configHome();  // $XDG_CONFIG_HOME or ~/.config

    // The macOS folders the application names.
    static std::optional<std::filesystem::path> libraryDirectory();             // the state folder
    static std::optional<std::filesystem::path> applicationSupportDirectory();  // the data folder
    static std::optional<std::filesystem::path> preferencesDirectory();         // configuration/stereovane
};

}  // namespace rt
