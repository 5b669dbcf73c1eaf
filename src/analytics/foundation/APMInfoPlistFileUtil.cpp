/*
 * Finds "RureriService-Info.plist" through the main bundle's resource lookup and parses it as a
 * property list. Any failure gives nothing rather than an error: no bundle path, no file, an
 * unreadable file, text that does not parse, or a top-level value that is not a dictionary.
 */
#include "analytics/foundation/APMInfoPlistFileUtil.h"

#include <fstream>
#include <iterator>

#include "analytics/foundation/APMMainBundle.h"
#include "runtime/LocalFile.h"

std::optional<std::string> APMInfoPlistFileUtil::rureriServiceInfoPlistPath() {
    // The SDK is linked into the program, so its own bundle is the main one.
    auto path = APMMainBundle::current().pathForResource("RureriService-Info", "plist");
    if (!path) return std::nullopt;
    return path->string();
}

std::optional<rt::Value::Dictionary> APMInfoPlistFileUtil::dictionaryFromRureriServiceInfoPlist() {
    auto path = rureriServiceInfoPlistPath();
    if (!path) return std::nullopt;
    auto text = rt::localfile::readOrSay(*path);
    if (!text) return std::nullopt;
    // The file text is copied into bytes because the plist parser reads bytes, not a string.
    const rt::Value::Bytes bytes(text->begin(), text->end());
    auto value = rt::Value::fromPlist(bytes);
    if (!value || !value->asDictionary()) return std::nullopt;
    return *value->asDictionary();
}
