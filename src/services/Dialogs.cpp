#include "services/Dialogs.h"

#include "services/URL.h"

bool openWebAddress(Dialogs& dialogs, const std::string& url) {
    const auto parsed = URL::parse(url);
    // A link from the service may name any scheme; only web pages are opened.
    if (!parsed || !parsed->isWebAddress()) return false;
    dialogs.openURL(parsed->absoluteString());
    return true;
}
