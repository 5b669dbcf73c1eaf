/*
 * Covers small service helpers on the shared services fixture. These are digests and hex dumps,
 * the bounded statistics series and its logged summary, string table lookup with language and
 * region detection, the record of the last launch language, machine model lookup and analytics
 * parameters. Language, machine and model come from the simulated system info, so each test sets
 * them and reads the helpers straight back. Log and analytics output is checked through the
 * recorders.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "services/Bundle.h"
#include "services/Digest.h"
#include "services/Localization.h"
#include "services/QXStatisticsUtil.h"
#include "ServicesFixture.h"
#include "services/SystemInformation.h"

namespace {

using testsupport::ServicesTest;

TEST(Digest, PublishedVectors) {
    // RFC 1321 appendix A.5.
    EXPECT_EQ(digest::md5(std::string_view("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(digest::md5(std::string_view("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digest::md5(std::string_view("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
    const std::string abc = "abc";
    // A byte vector and a string holding the same bytes give the same digest.
    EXPECT_EQ(digest::md5(std::vector<std::uint8_t>(abc.begin(), abc.end())), digest::md5(std::string_view(abc)));
    // FIPS 180 examples.
    EXPECT_EQ(digest::sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digest::sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // RFC 2202 test cases 1 and 2.
    EXPECT_EQ(digest::hmacSHA1("Hi There", std::string(20, '\x0b')), "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(digest::hmacSHA1("what do ya want for nothing?", "Jefe"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // Accented letters count as their two UTF-8 bytes, in key and message.
    EXPECT_EQ(digest::hmacSHA1("café au lait", "clé"), "b39e909a8be62887ddb73f0c653b2cc38af796a6");
}

TEST(Digest, HexDumpOfAFrame) {
    // 64 bytes dump as 320 characters. Each byte takes five: "0x", two lowercase hex digits and a
    // space, which is kept even after the last byte.
    std::vector<std::uint8_t> frame(64, 0xAB);
    frame[0] = 0x01;
    const std::string dump = hexDump(frame);
    EXPECT_EQ(dump.size(), 320u);
    EXPECT_EQ(dump.substr(0, 10), "0x01 0xab ");
    EXPECT_EQ(hexDump(std::vector<std::uint8_t>{0, 15, 255}), "0x00 0x0f 0xff ");
    EXPECT_EQ(hexDump(std::vector<std::uint8_t>{}), "");
}

class StatisticsTest : public ServicesTest {};

TEST_F(StatisticsTest, AFullSeriesKeepsItsNewerHalf) {
    QXStatisticsUtil four;
    four.capacity = 4;
    // Reaching capacity drops the older half, rounded down. Four values keep 3 and 4, and five
    // keep 3, 4 and 5.
    for (double v : {1, 2, 3, 4}) four.append(v);
    EXPECT_EQ(four.values(), (std::vector<double>{3, 4}));
    QXStatisticsUtil five;
    five.capacity = 5;
    for (double v : {1, 2, 3, 4, 5}) five.append(v);
    EXPECT_EQ(five.values(), (std::vector<double>{3, 4, 5}));
    QXStatisticsUtil big;
    // With no capacity set, 1024 appends end with the 512 newest values, 512 through 1023.
    for (int i = 0; i < 1024; ++i) big.append(i);
    EXPECT_EQ(big.values().size(), 512u);
    EXPECT_EQ(big.values().front(), 512);
}

TEST_F(StatisticsTest, SummaryLines) {
    QXStatisticsUtil s;
    s.name = "Raw HID TS";
    for (double v : {1, 2, 3, 4, 10}) s.append(v);
    s.logStatistics();
    QXStatisticsUtil one;
    one.append(12.5);
    one.logStatistics();
    std::vector<std::string> lines;
    for (auto& [type, text] : systemLog->entries()) lines.push_back(text);
    // Each summary writes seven lines, so the second series starts at index 7 and its average is
    // at index 8.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "Raw HID TS statistic - Start logging Raw HID TS statistic, values count is 5 ");
    EXPECT_EQ(lines[1], "Raw HID TS statistic - Average value: 4.0");
    EXPECT_EQ(lines[2], "Raw HID TS statistic - Median value: 3.0");
    // This is the sample standard deviation. The squared deviations from 4 sum to 50, 50 divided
    // by n - 1 = 4 gives 12.5, and its root is about 3.5355.
    EXPECT_EQ(lines[3], "Raw HID TS statistic - Stdev value: 3.5355339059327378");
    // Percentiles interpolate between the sorted values at p × (n - 1). For 0.9 that is 3.6,
    // between 4 and 10, which gives 4 + 0.6 × 6 = 7.6, printed with full double digits. For 0.95
    // it gives 8.8.
    EXPECT_EQ(lines[4], "Raw HID TS statistic - 0.9 Percentile value: 7.6000000000000005");
    EXPECT_EQ(lines[5], "Raw HID TS statistic - 0.95 Percentile value: 8.799999999999999");
    EXPECT_EQ(lines[8], "QXStatisticsUtil default name statistic - Average value: 12.5");
    EXPECT_EQ(lines[9], "QXStatisticsUtil default name statistic - Median value: 12.5");
    // A single value reports a stdev of 0.0. An unnamed series logs under the default name.
    EXPECT_EQ(lines[10], "QXStatisticsUtil default name statistic - Stdev value: 0.0");
}

class LocalisationTest : public ServicesTest {
protected:
    LocalisationTest() {
        // String tables are written as per-language .lproj folders in the temporary home, and the
        // bundle is pointed at them. The destructor clears that setting again.
        auto res = home_.path() / "resources";
        std::filesystem::create_directories(res / "en.lproj");
        std::filesystem::create_directories(res / "ja.lproj");
        // The English value holds %@ and %% so that argument substitution can be checked.
        std::ofstream(res / "en.lproj/Localizable.strings") << "\"OK\" = \"OK\";\n\"Hello %s\" = \"Hello %s, %@ 100%%\";\n";
        std::ofstream(res / "ja.lproj/Localizable.strings") << "/* Japanese */\n\"OK\" = \"\u3088\u3057\";\n";
        Bundle::setResourcesDirectoryForTesting(res);
    }
    ~LocalisationTest() override { Bundle::setResourcesDirectoryForTesting({}); }
};

TEST_F(LocalisationTest, LanguageAndRegionFromTheFirstPreferredLanguage) {
    struct Case {
        std::vector<std::string> languages;
        const char* interface;
        regionType region;
    };
    // Traditional and Simplified Chinese both give region cn but keep their script in the
    // interface language. An unsupported first language such as th or fr falls back to en, even
    // when ja comes second, and no languages at all also gives en.
    const Case cases[] = {
        {{"zh-Hant-TW"}, "zh-Hant", regionType::cn}, {{"zh-Hans-CN"}, "zh-Hans", regionType::cn},
        {{"ja-JP", "en-US"}, "ja", regionType::ja},  {{"th-TH"}, "th", regionType::en},
        {{"en-GB"}, "en", regionType::en},           {{"fr-FR", "ja-JP"}, "en", regionType::en},
        {{}, "en", regionType::en},
    };
    for (const auto& c : cases) {
        systemInfo->languages = c.languages;
        EXPECT_EQ(interfaceLanguage(), c.interface) << (c.languages.empty() ? "none" : c.languages[0]);
        EXPECT_EQ(systemRegion(), c.region) << (c.languages.empty() ? "none" : c.languages[0]);
    }
    EXPECT_EQ(languageTypeFromRaw("zh-Hans"), LanguageType::cn);
    // Only zh-Hans maps to a LanguageType, and zh-Hant maps to none.
    EXPECT_FALSE(languageTypeFromRaw("zh-Hant"));
}

TEST_F(LocalisationTest, LookupFallsBackToTheKey) {
    systemInfo->languages = {"ja-JP"};
    EXPECT_EQ(localizedString("OK"), "\u3088\u3057");
    EXPECT_EQ(localizedString("Missing"), "Missing");
    systemInfo->languages = {"zh-Hant-TW"};  // no table for this language
    EXPECT_EQ(localizedString("OK"), "OK");
    systemInfo->languages = {"en-US"};
    // %s and %@ take the arguments in order, and %% prints a single percent sign.
    EXPECT_EQ(localizedString("Hello %s", {"Ann", "B"}), "Hello Ann, B 100%");
}

// With no LastLanguage stored, no change is reported and the current language, en, is written
// under that key.
TEST_F(LocalisationTest, RegionChangeIsNotedAgainstTheLastLaunch) {
    systemInfo->languages = {"en-US"};
    EXPECT_FALSE(QXLocalManager::shared()->isLanguageChanged);
    EXPECT_EQ(runtime().standardUserDefaults().string("LastLanguage"), "en");

    // The next launch, after the user switched the system to Japanese.
    auto relaunch = rt::Runtime::createVirtual();
    testsupport::TestWorld relaunchWorld;
    relaunch->standardUserDefaults().set("LastLanguage", "en");
    auto info = std::make_shared<platform::SimulatedSystemInfo>();
    info->languages = {"ja-JP"};
    platform::install<platform::SystemInfo>(info);
    EXPECT_TRUE(QXLocalManager::shared()->isLanguageChanged);
    EXPECT_EQ(relaunch->standardUserDefaults().string("LastLanguage"), "ja");
}

class SystemInformationTest : public ServicesTest {};

TEST_F(SystemInformationTest, MachineAndModel) {
    // x86_64 and i386 count as Intel. arm64 and an empty machine name do not.
    const std::pair<const char*, bool> machines[] = {{"arm64", false}, {"x86_64", true}, {"i386", true}, {"", false}};
    for (auto [machine, intel] : machines) {
        systemInfo->machineName = machine;
        EXPECT_EQ(isIntelMac(), intel) << machine;
    }
    // The model arrives with a trailing NUL byte, which deviceModel() drops.
    systemInfo->model = std::string("Mac14,2") + '\0';
    EXPECT_EQ(deviceModel(), "Mac14,2");
    EXPECT_EQ(macModelNames().at(deviceModel()), "MacBook Air (M2, 2022)");
    systemInfo->model = std::string("iMac20,1") + '\0';
    EXPECT_EQ(macModelNames().count(deviceModel()), 0u) << "this key names two models and matches neither";
    EXPECT_EQ(macModelNames().at("MacBookPro15,1"), "MacBook Pro (15-inch, 2018)");
    systemInfo->model = std::nullopt;
    EXPECT_EQ(deviceModel(), "Unknown");
    // Bytes that are not valid text read as Unknown, the same as no model at all.
    systemInfo->model = std::string("\xFF\xFE");
    EXPECT_EQ(deviceModel(), "Unknown");
    EXPECT_EQ(macModelNames().size(), 99u);
}

TEST_F(SystemInformationTest, AnalyticsEventsSendBooleansAsText) {
    // Booleans are sent as the strings 1 and 0, and other values are sent unchanged. An event
    // logged without parameters arrives with an empty map.
    logAnalyticsEvent("LaunchStereovane", rt::Value::Dictionary{{"value", "Start"}});
    logAnalyticsEvent("Flag", rt::Value::Dictionary{{"on", true}, {"off", false}, {"n", 3}});
    logAnalyticsEvent("Bare");
    ASSERT_EQ(analytics->events.size(), 3u);
    EXPECT_EQ(analytics->events[0].parameters.at("value"), rt::Value("Start"));
    EXPECT_EQ(analytics->events[1].parameters.at("on"), rt::Value("1"));
    EXPECT_EQ(analytics->events[1].parameters.at("off"), rt::Value("0"));
    EXPECT_EQ(analytics->events[1].parameters.at("n"), rt::Value(3));
    EXPECT_TRUE(analytics->events[2].parameters.empty());
}

}  // namespace
