#pragma once

#include <string>

// Opens pages of the maker's help site in the user's browser.
class FAQUtil {
public:
    // The help site; the pages below live under it.
    static constexpr const char* kHelpSiteHost = "www.quorix.com";
    static constexpr const char* kFAQPath = "/xr_glasses/Stereovane_mac";
    static constexpr const char* kStreamingServicesFragment = "#watchstreamingservicesinstereovane";

    static void openFAQ();
    static void openStreamingServicesHelp();
    // Opens the address when it is a URL; otherwise nothing is opened.
    static void openHelpLink(const std::string& address);
};
