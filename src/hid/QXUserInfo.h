#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "hid/messages/QXDisplayMode.h"
#include "runtime/Value.h"

// Readers of a notification's user-info: a dictionary whose every value has
// the one type asked for, or nothing when any value has another. A byte is an
// integer within 0 to 255; a display mode is an integer raw value of a case.
std::optional<std::map<std::string, rt::Value>> userInfoAsStringAnyDictionary(const rt::Value::Dictionary& userInfo);
std::optional<std::map<std::string, std::int64_t>> userInfoAsStringIntDictionary(const rt::Value::Dictionary& userInfo);
std::optional<std::map<std::string, std::uint8_t>> userInfoAsStringUInt8Dictionary(const rt::Value::Dictionary& userInfo);
std::optional<std::map<std::string, QXDisplayMode>> userInfoAsStringDisplayModeDictionary(const rt::Value::Dictionary& userInfo);
