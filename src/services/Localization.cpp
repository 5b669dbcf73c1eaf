#include "services/Localization.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/SystemInfo.h"
#include "runtime/Runtime.h"
#include "services/Bundle.h"
#include "services/ServiceLayer.h"
#include "services/StringsTable.h"

namespace {

constexpr const char* kLastLanguage = "LastLanguage";

std::vector<std::string> preferredLanguages() { return ServiceLayer::systemInfo()->preferredLanguages(); }

}  // namespace

const char* rawValue(LanguageType type) {
    switch (type) {
        case LanguageType::en: return "en";
        case LanguageType::cn: return "zh-Hans";
        case LanguageType::ja: return "ja";
    }
    return "en";
}

std::optional<LanguageType> languageTypeFromRaw(const std::string& raw) {
    for (auto type : {LanguageType::en, LanguageType::cn, LanguageType::ja}) {
        if (raw == rawValue(type)) return type;
    }
    return std::nullopt;
}

std::string interfaceLanguage() {
    const auto languages = preferredLanguages();
    if (languages.empty()) return "en";
    const std::string& first = languages.front();
    for (const char* candidate : {"zh-Hant", "zh-Hans", "ja", "th"}) {
        if (first.find(candidate) != std::string::npos) return candidate;
    }
    return "en";
}

std::string localizedString(const std::string& key) {
    auto folder = Bundle::pathForResource(interfaceLanguage(), "lproj");
    if (!folder) return key;
    auto table = StringsTable::load(*folder / "Localizable.strings");
    if (!table) return key;
    return table->lookup(key).value_or(key);
}

std::string localizedString(const std::string& key, const std::vector<std::string>& arguments) {
    const std::string text = localizedString(key);
    // "%s" is read as "%@"; each "%@" takes the next argument's text and
    // "%%" stands for one percent sign.
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            const char c = text[i + 1];
            if (c == '@' || c == 's') {
                if (next < arguments.size()) out += arguments[next++];
                ++i;
                continue;
            }
            if (c == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

regionType systemRegion() {
    const auto languages = preferredLanguages();
    if (languages.empty()) return regionType::en;
    const std::string& first = languages.front();
    if (first.find("ja") != std::string::npos) return regionType::ja;
    if (first.find("zh-Han") != std::string::npos) return regionType::cn;
    return regionType::en;
}

std::shared_ptr<QXLocalManager> QXLocalManager::shared() { return rt::Runtime::current().shared<QXLocalManager>(); }

QXLocalManager::QXLocalManager() {
    auto& defaults = rt::Runtime::current().standardUserDefaults();
    const std::string stored = defaults.string(kLastLanguage).value_or("");
    const std::string current = rawValue(systemRegion());
    if (!stored.empty() && stored != current) isLanguageChanged = true;
    defaults.set(kLastLanguage, current);
}
