/*
 * Tests of environment facts taken from the app bundle and the process: install source (receipt,
 * provisioning file, program encryption, extension suffix), time-zone offset, preferred language,
 * the service info file, storage paths and moving a preferences suite. The fixture makes a
 * temporary bundle directory and points the current main bundle at it. Each test then changes one
 * input and checks the answer.
 */
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "FoundationTestSupport.h"
#include "analytics/foundation/APMAEU.h"
#include "analytics/foundation/APMEnvironmentInfo.h"
#include "analytics/foundation/APMFileUtil.h"
#include "analytics/foundation/APMInfoPlistFileUtil.h"
#include "analytics/foundation/APMMainBundle.h"
#include "runtime/Paths.h"
#include "runtime/Runtime.h"
#include "support/ScopedTimeZone.h"

namespace {

using StorageTest = foundationtest::FoundationTest;

class APMEnvironmentTest : public StorageTest {
protected:
    APMEnvironmentTest() {
        // The directory must exist before files such as the program image or provisioning file are
        // written into it.
        std::filesystem::create_directories(bundle_);
        APMMainBundle& main = APMMainBundle::current();
        main.setBundlePath(bundle_);
        main.setInfoDictionary({});
        // The receipt URL names a file that is never created, so the first checks in InstallSource
        // see no install source.
        main.setAppStoreReceiptURL((bundle_ / "_MASReceipt/receipt").string());
        main.setExecutablePath(bundle_ / "program");
    }

    // A minimal 64-bit program image with an encryption command.
    void writeExecutable(std::uint32_t cryptID) {
        std::vector<std::uint32_t> words = {0xfeedfacf, 0x0100000c, 0, 0x2, 1, 24, 0, 0,
                                            0x2C, 24, 0x4000, 0x1000, cryptID, 0};
        // Writing to the path that setExecutablePath registered lets the encryption check read
        // this image; cryptID sets the word that the assertions treat as encrypted (1) or not (0).
        std::ofstream out(bundle_ / "program", std::ios::binary);
        out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    }

    std::filesystem::path bundle_ = tempPath("Stereovane.app");
};

TEST_F(APMEnvironmentTest, InstallSource) {
    // With only the fixture's setup, none of the install-source checks holds.
    EXPECT_FALSE(APMAEU::isASRS());
    EXPECT_FALSE(APMAEU::isFAS());
    EXPECT_FALSE(APMAEU::isAEX());

    // A sandbox receipt is never an App Store build, whatever the bundle holds.
    std::filesystem::create_directories(bundle_ / "SC_Info");
    APMMainBundle::current().setAppStoreReceiptURL((bundle_ / "_MASReceipt/sandboxReceipt").string());
    // A receipt URL ending in sandboxReceipt makes isASRS true and isFAS false, even though an
    // SC_Info directory is now present.
    EXPECT_TRUE(APMAEU::isASRS());
    EXPECT_FALSE(APMAEU::isFAS());

    APMMainBundle::current().setAppStoreReceiptURL((bundle_ / "_MASReceipt/receipt").string());
    // With the plain receipt URL and SC_Info present, the build counts as App Store.
    EXPECT_TRUE(APMAEU::isFAS());

    // With the info dictionary's receipt-check key set to false, there is no receipt URL at all,
    // so the sandbox check fails as well.
    APMMainBundle::current().setInfoDictionary({{APMAEU::kReceiptCheckKey, rt::Value(false)}});
    EXPECT_FALSE(APMAEU::appStoreRURL());
    EXPECT_FALSE(APMAEU::isASRS());
}

TEST_F(APMEnvironmentTest, EncryptedProgramWithoutProvisioningIsAnAppStoreBuild) {
    writeExecutable(1);
    EXPECT_TRUE(APMAEU::executableIsEncrypted(bundle_ / "program"));
    // The encryption fact is worked out once per process (here: runtime), so
    // the bundle is set up in a fresh one.
    auto process = rt::Runtime::createVirtual();
    // The bundle paths are set again inside the fresh runtime so that its one-time encryption
    // check reads this bundle; a null receipt URL leaves the answer to encryption and
    // provisioning.
    APMMainBundle::current().setBundlePath(bundle_);
    APMMainBundle::current().setAppStoreReceiptURL(std::nullopt);
    APMMainBundle::current().setExecutablePath(bundle_ / "program");
    EXPECT_TRUE(APMAEU::isFAS());
    // The provisioning file is checked on each call: writing it flips isFAS without a new runtime.
    std::ofstream(bundle_ / "embedded.mobileprovision") << "x";
    EXPECT_FALSE(APMAEU::isFAS());

    writeExecutable(0);
    EXPECT_FALSE(APMAEU::executableIsEncrypted(bundle_ / "program"));
    // The test process's own binary is not reported as encrypted.
    EXPECT_FALSE(APMAEU::executableIsEncrypted("/proc/self/exe"));
}

TEST_F(APMEnvironmentTest, ExtensionBundle) {
    APMMainBundle::current().setBundlePath(tempPath("Share.appex"));
    // The .appex suffix on the bundle path alone marks an extension.
    EXPECT_TRUE(APMAEU::isAEX());
}

TEST_F(APMEnvironmentTest, TimeZoneOffsetInMinutes) {
    // POSIX TZ offsets are west-positive, so "XXX-5:45" is 5 h 45 min east of UTC, which is +345
    // minutes, and "YYY3:30" is -210.
    const std::vector<std::pair<const char*, int>> zones = {{"UTC0", 0}, {"XXX-5:45", 345}, {"YYY3:30", -210}};
    for (const auto& [zone, minutes] : zones) {
        testsupport::ScopedTimeZone scoped(zone);
        EXPECT_EQ(APMEnvironmentInfo::sharedInstance().timeZoneOffsetMinutes(), minutes) << zone;
    }
}

TEST_F(APMEnvironmentTest, PreferredLanguage) {
    const char* variables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved;
    // All four locale variables are saved and cleared, so none can outrank the LANG value set
    // below.
    for (const char* v : variables) {
        const char* value = std::getenv(v);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(v);
    }
    // The region is lowercased and joined with a hyphen, and the encoding suffix is dropped:
    // en_US.UTF-8 becomes "en-us".
    setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(APMEnvironmentInfo::sharedInstance().userDefaultLanguage(), "en-us");
    // The C locale names no language, so the result is empty and the monitor gets report 14001.
    setenv("LANG", "C", 1);
    EXPECT_FALSE(APMEnvironmentInfo::sharedInstance().userDefaultLanguage());
    EXPECT_EQ(monitor_->reports.back().code, 14001);
    // The variables are put back as they were, or removed again, so later tests see the original
    // environment; EXPECT failures do not stop the test before this point.
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i]) {
            setenv(variables[i], saved[i]->c_str(), 1);
        } else {
            unsetenv(variables[i]);
        }
    }
}

TEST_F(APMEnvironmentTest, ServiceInfoFile) {
    // Before the file exists there is no path. The lookup finds the plist inside the bundle's
    // resources folder.
    EXPECT_FALSE(APMInfoPlistFileUtil::rureriServiceInfoPlistPath());
    std::filesystem::create_directories(bundle_ / "resources");
    std::ofstream(bundle_ / "resources" / "RureriService-Info.plist")
        << rt::Value(rt::Value::Dictionary{{"RURERI_APP_ID", rt::Value("1:2:ios:3")}}).toPlistXML();
    auto info = APMInfoPlistFileUtil::dictionaryFromRureriServiceInfoPlist();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->at("RURERI_APP_ID"), rt::Value("1:2:ios:3"));
}

TEST_F(APMEnvironmentTest, FileLocations) {
    const auto support = *rt::Paths::applicationSupportDirectory();
    // Measurement files live under Rureri/Measurement in the application-support directory.
    EXPECT_EQ(APMMeasurementDataPath("rureri-analytics.sql"), (support / "Rureri/Measurement/rureri-analytics.sql").string());
    EXPECT_EQ(APMMeasurementPlistPath("suite"), (support / "Rureri/Measurement/suite.plist").string());
    // A name that already ends in .plist does not get a second suffix.
    EXPECT_EQ(APMMeasurementPlistPath("suite.plist"), (support / "Rureri/Measurement/suite.plist").string());
    // An empty file name gives no path.
    EXPECT_FALSE(APMMeasurementDataPath(""));
    EXPECT_EQ(APMPreferencesPlistPath("s"), (*rt::Paths::preferencesDirectory() / "s.plist").string());

    APMError error;
    // Deleting an empty path fails with code 1 and a fixed description.
    EXPECT_FALSE(APMDeleteFileAtPath("", &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, "Received empty path for deleting file");
}

TEST_F(APMEnvironmentTest, SuiteMigration) {
    const std::string suite = "com.rureri.analytics.config";
    const std::filesystem::path oldFile = *APMPreferencesPlistPath(suite);
    const std::filesystem::path newFile = *APMMeasurementPlistPath(suite);

    // Nothing to move: done.
    EXPECT_TRUE(APMMigrateUserDefaultsSuite(suite));

    std::filesystem::create_directories(oldFile.parent_path());
    std::ofstream(oldFile) << "old";
    // The old preferences file is moved to the measurement path with its content unchanged.
    EXPECT_TRUE(APMMigrateUserDefaultsSuite(suite));
    EXPECT_FALSE(std::filesystem::exists(oldFile));
    std::ifstream moved(newFile);
    std::string content;
    moved >> content;
    EXPECT_EQ(content, "old");

    // Both present: the old file goes, the new one stays.
    std::ofstream(oldFile) << "stale";
    // When both files exist, the old one is deleted and the migrated one is kept.
    EXPECT_TRUE(APMMigrateUserDefaultsSuite(suite));
    EXPECT_FALSE(std::filesystem::exists(oldFile));
    EXPECT_TRUE(std::filesystem::exists(newFile));

    // A directory where the old file should be makes the migration fail, and so does an empty
    // suite name.
    std::filesystem::create_directories(oldFile);
    EXPECT_FALSE(APMMigrateUserDefaultsSuite(suite));
    EXPECT_FALSE(APMMigrateUserDefaultsSuite(""));
}

}  // namespace
