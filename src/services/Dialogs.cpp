#include "services/Dialogs.h"

#include "platform/Platform.h"
#include "services/URL.h"

bool openWebAddress(const std::string& url) {
    const auto parsed = URL::parse(url);
    // A link from the service may name any scheme; only web pages are opened.
    if (!parsed || !parsed->isWebAddress()) return false;
    platform::use<Dialogs>()->openURL(parsed->absoluteString());
    return true;
}
