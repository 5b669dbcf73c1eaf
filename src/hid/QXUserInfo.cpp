/*
 * Turns a notification's user-info into a typed map that keeps either all keys or none. Each typed
 * reader hands a per-value conversion to convertAll, which gives up at the first value that fails.
 * The untyped reader copies the entries as they are.
 */
#include "hid/QXUserInfo.h"

namespace {

// An empty user-info yields an empty map, not nothing; one failing value makes the whole result
// nothing.
template <class T, class Convert>
std::optional<std::map<std::string, T>> convertAll(const rt::Value::Dictionary& userInfo, Convert convert) {
    std::map<std::string, T> result;
    for (const auto& [key, value] : userInfo) {
        std::optional<T> converted = convert(value);
        if (!converted) return std::nullopt;
        result.emplace(key, *converted);
    }
    return result;
}

}  // namespace

// Never returns nothing; the optional only matches the other readers.
std::optional<std::map<std::string, rt::Value>> userInfoAsStringAnyDictionary(const rt::Value::Dictionary& userInfo) {
    return std::map<std::string, rt::Value>(userInfo.begin(), userInfo.end());
}

std::optional<std::map<std::string, std::int64_t>> userInfoAsStringIntDictionary(const rt::Value::Dictionary& userInfo) {
    return convertAll<std::int64_t>(userInfo, [](const rt::Value& value) { return value.asInt(); });
}

std::optional<std::map<std::string, std::uint8_t>> userInfoAsStringUInt8Dictionary(const rt::Value::Dictionary& userInfo) {
    return convertAll<std::uint8_t>(userInfo, [](const rt::Value& value) -> std::optional<std::uint8_t> {
        const auto number = value.asInt();
        // The range is checked before the cast, so 256 or -1 are rejected instead of wrapping to 0
        // or 255.
        if (!number || *number < 0 || *number > 0xFF) return std::nullopt;
        return static_cast<std::uint8_t>(*number);
    });
}

std::optional<std::map<std::string, QXDisplayMode>> userInfoAsStringDisplayModeDictionary(
    const rt::Value::Dictionary& userInfo) {
    return convertAll<QXDisplayMode>(userInfo, [](const rt::Value& value) -> std::optional<QXDisplayMode> {
        const auto number = value.asInt();
        if (!number || *number < 0 || *number > 0xFF) return std::nullopt;
        return QXDisplayModeFromRaw(static_cast<std::uint8_t>(*number));
    });
}
