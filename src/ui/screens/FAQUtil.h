#pragma once

#include <string>

class Dialogs;

// Opens pages of the maker's help site in the user's browser, through the
// dialogs given.
class FAQUtil {
public:
    // The help site; the pages below live under it.
    static constexpr const char* kHelpSiteHost = "www.quorix.com";
    static constexpr const char* kFAQPath = "/xr_glasses/Stereovane_mac";
    static constexpr const char* kStreamingServicesFragment = "#watchstreamingservicesinstereovane";

    static void openFAQ(Dialogs& dialogs);
    static void openStreamingServicesHelp(Dialogs& dialogs);
    // Opens the address when it is a URL; otherwise nothing is opened.
    static void openHelpLink(Dialogs& dialogs, const std::string& address);
};
