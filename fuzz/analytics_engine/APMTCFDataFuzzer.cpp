// The TCF values come from whatever consent-management platform the app
// embeds, written into the app's own preferences with any types and any
// text. The input is a JSON object whose entries are written under the keys
// of the same names (the Info switch goes into the Info dictionary); reading
// them, summarising them and turning them into consent must not crash, and
// the summary must always be five characters of its alphabet.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/engine/APMTCFClient.h"
#include "analytics/foundation/APMMainBundle.h"
#include "runtime/Runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<rt::Runtime> runtime = rt::Runtime::createVirtual();
    auto input = rt::Value::fromJSON(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!input || !input->asDictionary()) return 0;

    auto preferences = APMUserDefaults::sharedUserDefaults();
    preferences->clearAllData();
    rt::Value::Dictionary info;
    for (const auto& [key, value] : *input->asDictionary()) {
        if (key == kAPMTCFDataEnabledKey) {
            info[key] = value;
        } else if (!key.empty()) {
            preferences->setObject(value, key);
        }
    }
    APMMainBundle::current().setInfoDictionary(info);

    APMTCFClient client;
    client.setIsDMARegion(size % 2 == 0);
    client.setConsentFromTCFData();
    const auto summary = client.tcfBundleParameterValue();
    static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
    if (summary.size() != 5 || summary[0] != '1' || summary.find_first_not_of(kAlphabet) != std::string::npos) {
        std::abort();
    }
    client.stringRepresentationFromTCFData();
    client.shouldApplyTCFData();
    const auto& tcf = client.tcfData();
    tcf.isAdStoragePurposeGranted();
    tcf.isAdPersonalizationPurposeGranted();
    tcf.isAdUserDataPurposeGranted();
    client.clearPersistedValues();
    runtime->runUntilIdle();
    return 0;
}
