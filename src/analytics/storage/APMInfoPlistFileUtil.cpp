#include "analytics/storage/APMInfoPlistFileUtil.h"

#include <fstream>
#include <iterator>

#include "analytics/storage/APMMainBundle.h"

std::optional<std::string> APMInfoPlistFileUtil::rureriServiceInfoPlistPath() {
    // The SDK is linked into the program, so its own bundle is the main one.
    auto path = APMMainBundle::current().pathForResource("RureriService-Info", "plist");
    if (!path) return std::nullopt;
    return path->string();
}

std::optional<rt::Value::Dictionary> APMInfoPlistFileUtil::dictionaryFromRureriServiceInfoPlist() {
    auto path = rureriServiceInfoPlistPath();
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    rt::Value::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = rt::Value::fromPlist(bytes);
    if (!value || !value->asDictionary()) return std::nullopt;
    return *value->asDictionary();
}
