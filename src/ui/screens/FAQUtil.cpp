/*
 * Builds help-page addresses from the host and path constants, then opens them through the given
 * dialogs only if they parse as URLs.
 */
#include "ui/screens/FAQUtil.h"

#include "services/Dialogs.h"
#include "services/URL.h"

namespace {

// The streaming-services fragment is appended to this page, so both links share one host and path.
std::string helpPage() { return std::string("https://") + FAQUtil::kHelpSiteHost + FAQUtil::kFAQPath; }

}  // namespace

void FAQUtil::openFAQ(Dialogs& dialogs) { openHelpLink(dialogs, helpPage()); }

void FAQUtil::openStreamingServicesHelp(Dialogs& dialogs) {
    openHelpLink(dialogs, helpPage() + kStreamingServicesFragment);
}

void FAQUtil::openHelpLink(Dialogs& dialogs, const std::string& address) {
    const auto url = URL::parse(address);
    if (!url) return;
    dialogs.openURL(url->absoluteString());
}
