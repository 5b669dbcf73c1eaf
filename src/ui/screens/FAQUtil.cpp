#include "ui/screens/FAQUtil.h"

#include "platform/Platform.h"
#include "services/Dialogs.h"
#include "services/URL.h"

namespace {

std::string helpPage() { return std::string("https://") + FAQUtil::kHelpSiteHost + FAQUtil::kFAQPath; }

}  // namespace

void FAQUtil::openFAQ() { openHelpLink(helpPage()); }

void FAQUtil::openStreamingServicesHelp() { openHelpLink(helpPage() + kStreamingServicesFragment); }

void FAQUtil::openHelpLink(const std::string& address) {
    const auto url = URL::parse(address);
    if (!url) return;
    platform::use<Dialogs>()->openURL(url->absoluteString());
}
