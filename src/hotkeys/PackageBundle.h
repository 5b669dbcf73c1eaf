#pragma once

#include <string>

namespace HotKeys {

// The package's texts, from its resource bundle "HotKeys_HotKeys.bundle" in
// the application's resources, in the interface language (English when the
// language has no table). A key without a text reads as the empty text. A
// missing bundle is an installation fault: the program stops.
std::string localized(const std::string& key);
// With one argument: "%@" (or "%s") in the text takes it.
std::string localized(const std::string& key, const std::string& argument);

}  // namespace HotKeys
