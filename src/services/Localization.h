#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class LanguageType { en, cn, ja };
using regionType = LanguageType;

// "en", "zh-Hans", "ja"; and back, exactly those three texts.
const char* rawValue(LanguageType type);
std::optional<LanguageType> languageTypeFromRaw(const std::string& raw);

// The interface language ("zh-Hant", "zh-Hans", "ja", "th" or "en") of the
// first preferred language, and the key's text in that language's table; the
// key itself when the table or the entry is missing.
std::string interfaceLanguage();
std::string localizedString(const std::string& key);
// With arguments, "%s" and "%@" in the text take the arguments in order.
std::string localizedString(const std::string& key, const std::vector<std::string>& arguments);

regionType systemRegion();

// The user's region, remembered between launches under "LastLanguage".
class QXLocalManager {
public:
    static std::shared_ptr<QXLocalManager> shared();
    QXLocalManager();
    bool isLanguageChanged = false;
};
