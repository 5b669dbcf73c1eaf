/*
 * Finds the package's resource bundle once. It loads each language's Localizable.strings on first
 * request and caches it, then looks a key up first in the interface language and then in English.
 */
#include "hotkeys/PackageBundle.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "services/Bundle.h"
#include "services/Localization.h"
#include "services/StringsTable.h"

namespace HotKeys {

namespace {

constexpr const char* kBundleName = "HotKeys_HotKeys";

// Resolved on the first call only, and the static initialisation is thread-safe. Every text lookup
// goes through it.
const std::filesystem::path& bundlePath() {
    static const std::filesystem::path path = [] {
        auto found = Bundle::pathForResource(kBundleName, "bundle");
        if (!found) {
            std::fprintf(stderr, "Fatal error: unable to find bundle named HotKeys_HotKeys\n");
            std::abort();
        }
        return *found;
    }();
    return path;
}

// Failures are cached too: a language whose table fails to load stores nullopt and is never tried
// again. The mutex guards the map, and the table is returned as a copy.
std::optional<StringsTable> tableFor(const std::string& language) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<StringsTable>> tables;
    std::lock_guard lock(mutex);
    auto found = tables.find(language);
    if (found != tables.end()) return found->second;
    auto table = StringsTable::load(bundlePath() / (language + ".lproj") / "Localizable.strings");
    tables[language] = table;
    return table;
}

}  // namespace

std::string localized(const std::string& key) {
    // When the interface language is English, the same table is searched twice.
    for (const std::string& language : {interfaceLanguage(), std::string("en")}) {
        if (auto table = tableFor(language)) {
            if (auto text = table->lookup(key)) return *text;
        }
    }
    return "";
}

// Only the first placeholder is replaced, with %@ tried before %s. Example: "Press %@" with "F5"
// gives "Press F5".
std::string localized(const std::string& key, const std::string& argument) {
    std::string text = localized(key);
    for (const char* placeholder : {"%@", "%s"}) {
        auto at = text.find(placeholder);
        if (at != std::string::npos) return text.replace(at, 2, argument);
    }
    return text;
}

}  // namespace HotKeys
