/*
 * Checks the firmware service against a loopback server: the description of the connected glasses
 * sent as request parameters, the signed POST that fetches the release list, and downloads of an
 * image or OSD file. Each test arranges the server and the fixture's glass, starts an asynchronous
 * call, and uses waitFor and then drain before reading the results and log lines. Every failure
 * must deliver nothing and log exactly one error line. A download must be refused unless it uses
 * an https address, matches the listed MD5 and stays within its byte limit.
 */
#include <gtest/gtest.h>

#include "NetworkFixture.h"
#include "services/Digest.h"
#include "services/FirmwareList.h"

namespace {

using testsupport::NetworkTest;

// Builds the record by encoding a Firmware, so its keys and value types are the ones the decoder
// expects; the tests then remove or retype single fields.
rt::Value::Dictionary firmwareRecord(const std::string& verName, std::int64_t isLatest) {
    const Firmware firmware{"0123456789abcdef0123456789abcdef", "stereovane-fw", "https://files.example/fw.bin", "",
                            "305", verName, "7", "Fixes", "2024-08-23", isLatest, 0, "V" + verName};
    return *firmware.encode().asDictionary();
}

// Wraps records in the response envelope the list endpoint answers with; errno defaults to 0 so
// most tests describe success.
std::string envelope(const rt::Value::Array& data, std::int64_t errnoValue = 0) {
    return rt::Value(rt::Value::Dictionary{{"logid", "L1"}, {"errno", errnoValue}, {"errmsg", "ok"}, {"data", data}})
        .toJSON();
}

class FirmwareListTest : public NetworkTest {
protected:
    // Fetches the list and waits for the one completion.
    std::optional<std::vector<Firmware>> fetch() {
        int calls = 0;
        std::optional<std::vector<Firmware>> result;
        fetchFirmwareList([&](std::optional<std::vector<Firmware>> list) {
            // Completions must arrive on the main loop, not on the transport's thread.
            EXPECT_TRUE(runtime().main().isCurrent());
            ++calls;
            result = std::move(list);
        });
        EXPECT_TRUE(waitFor([&] { return calls > 0; }));
        // Draining after the first call gives a second completion the chance to run, so the count
        // of one below proves there was only one.
        drain();
        EXPECT_EQ(calls, 1);
        return result;
    }
};

TEST_F(FirmwareListTest, RequestParametersDescribeTheGlasses) {
    struct Case {
        const char* name;
        std::int64_t pid;
        std::vector<KnownGlass> known;
        const char* model;
        const char* versionName;
        const char* bootVersion;
    };
    // The glass's version goes to versionName only for an odd ID that matches a known glass, and
    // to bootVersion otherwise; model is the matched glass's name, or empty without a match.
    const Case cases[] = {
        {"no glasses", 0, {{"XR Glasses", 0x35ca, 4113}}, "", "", "05.0.02.9"},
        {"known application (odd) ID", 4113, {{"Other", 0x35ca, 9}, {"XR Glasses", 0x35ca, 4113}}, "XR Glasses",
         "05.0.02.9", ""},
        {"known bootloader (even) ID", 4112, {{"XR Boot", 0x35ca, 4112}}, "XR Boot", "", "05.0.02.9"},
        {"odd ID, no known glasses", 4113, {}, "", "", "05.0.02.9"},
    };
    // These stay fixed across cases, so only pid, model, versionName and bootVersion differ in the
    // expected dictionary.
    glass->sn = "SN-7";
    glass->version = "05.0.02.9";
    glass->version7911 = "7911.3";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        glass->pid = c.pid;
        glass->known = c.known;
        // curVersion is the string "0" in every case, curSubVersion comes from version7911, and
        // pid is sent as an integer.
        const rt::Value::Dictionary expected{
            {"curVersion", "0"}, {"curSubVersion", "7911.3"}, {"versionName", c.versionName}, {"SN", "SN-7"},
            {"osType", "Version 14.2.1"}, {"osVersion", "14.2.1"}, {"type", "1"}, {"model", c.model},
            {"pid", c.pid}, {"bootVersion", c.bootVersion},
        };
        EXPECT_EQ(FirmwareList::requestParameters(), expected);
    }
}

TEST_F(FirmwareListTest, FetchPostsTheDescriptionAndDeliversTheReleases) {
    glass->sn = "SN-7";
    glass->pid = 4113;
    const rt::Value::Array releases{firmwareRecord("05.0.03.1", 1), firmwareRecord("05.0.02.9", 0)};
    // A non-zero error number does not keep a decodable list from the caller.
    server.serveJSON("POST", FirmwareList::kPath, envelope(releases, 17));

    const auto list = fetch();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].verName, "05.0.03.1");
    EXPECT_EQ((*list)[0].isLatest, 1);
    // Decoding and re-encoding a record gives back the exact dictionary that was served.
    EXPECT_EQ((*list)[1].encode(), rt::Value(releases[1]));

    const auto received = server.requestsTo(FirmwareList::kPath);
    ASSERT_EQ(received.size(), 1u);
    // The posted body is the JSON form of requestParameters.
    EXPECT_EQ(rt::Value::fromJSON(received[0].body), rt::Value(FirmwareList::requestParameters()));
    EXPECT_EQ(received[0].header("SN"), "SN-7");
    // Only the start of the header is fixed, up to the space after the key ID; whatever follows it
    // is not checked.
    EXPECT_EQ(received[0].header("Authorization")->rfind("Quorix ak_Bv5xMi8ZoD2tLg4RyE9c ", 0), 0u)
        << "the cloud key pair signs the list request";
    // A success logs exactly these two info lines, in this order, and no error.
    EXPECT_EQ(logLines(OSLogType::Info),
              (std::vector<std::string>{"Start fetching firmware list", "Fetching firmware list success"}));
    EXPECT_TRUE(logLines(OSLogType::Error).empty());
}

TEST_F(FirmwareListTest, EveryFailureDeliversNothingWithOneErrorLine) {
    auto incomplete = firmwareRecord("05.0.03.1", 1);
    // The record lacks one required key, which fails the whole list and names its index.
    incomplete.erase("displayVersion");
    auto mistyped = firmwareRecord("05.0.03.1", 1);
    // A string where an integer is required is a type mismatch, even though it reads as a number.
    mistyped["isLatest"] = "1";
    struct Case {
        const char* name;
        std::function<void(testsupport::LoopbackServer&, rt::UserDefaults&)> arrange;
        std::string error;
    };
    const std::vector<Case> cases{
        {"a record without displayVersion",
         [&](auto& server, auto&) {
             // The first record is valid, so the error must name data[1], the second one.
             server.serveJSON("POST", FirmwareList::kPath, envelope({firmwareRecord("1", 0), incomplete}));
         },
         "Error decoding JSON for FirmwareList: keyNotFound(\"displayVersion\") in data[1]"},
        {"a mistyped isLatest",
         [&](auto& server, auto&) { server.serveJSON("POST", FirmwareList::kPath, envelope({mistyped})); },
         "Error decoding JSON for FirmwareList: typeMismatch(Int, \"isLatest\") in data[0]"},
        {"no errmsg",
         [](auto& server, auto&) { server.serveJSON("POST", FirmwareList::kPath, R"({"logid":"","errno":0,"data":[]})"); },
         "Error decoding JSON for FirmwareList: keyNotFound(\"errmsg\")"},
        {"empty body",
         [](auto& server, auto&) { server.serve("POST", FirmwareList::kPath, {200, "", "application/json"}); },
         "Empty response data for FirmwareList"},
        {"JSON array", [](auto& server, auto&) { server.serveJSON("POST", FirmwareList::kPath, "[]"); },
         "Fail to fetch firmwareList, error: json parse error"},
        {"refused",
         [](auto&, auto& defaults) {
             // Points the cloud base at a port that refuses connections, so the request fails
             // before any answer.
             defaults.set(ServiceConfiguration::kCloudServiceBaseKey,
                          "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::refusingPort()));
         },
         "Fail to fetch firmwareList, error: other error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on every pass, because the refused case moves the base address away from the
        // loopback server.
        runtime().standardUserDefaults().set(ServiceConfiguration::kCloudServiceBaseKey, server.origin());
        c.arrange(server, runtime().standardUserDefaults());
        // Counted before each case, so each failure must add exactly one line.
        const auto errorsBefore = logLines(OSLogType::Error).size();
        EXPECT_FALSE(fetch());
        const auto errors = logLines(OSLogType::Error);
        ASSERT_EQ(errors.size(), errorsBefore + 1);
        EXPECT_EQ(errors.back(), c.error);
    }
}

class FirmwareDownloadTest : public FirmwareListTest {
protected:
    const std::vector<std::uint8_t> image{0x51, 0x58, 0x00, 0xff, 0x10, 0x20};
    const std::vector<std::uint8_t> osd{0x0d, 0x5d, 0x01};

    Firmware release() const {
        Firmware firmware;
        firmware.url = server.url("/files/fw.bin");
        firmware.osdUrl = server.url("/files/osd.bin");
        // The checksum is the image's MD5, so a changed image byte fails the comparison.
        firmware.checksum = digest::md5(image);
        return firmware;
    }

    // Downloads and runs until the bytes arrived or an error was logged.
    std::vector<std::vector<std::uint8_t>> download(const Firmware& firmware, bool osdData,
                                                    std::uint64_t maxBytes = Firmware::kDefaultMaxImageBytes) {
        std::vector<std::vector<std::uint8_t>> delivered;
        const auto errorsBefore = logLines(OSLogType::Error).size();
        auto completion = [&](std::vector<std::uint8_t> bytes) {
            EXPECT_TRUE(runtime().main().isCurrent());
            delivered.push_back(std::move(bytes));
        };
        if (osdData)
            firmware.downloadOSD(completion, maxBytes);
        else
            firmware.downloadFirmware(completion, maxBytes);
        // The wait ends on a delivery or on a new error line; the tests below decide which one was
        // expected.
        waitFor([&] { return !delivered.empty() || logLines(OSLogType::Error).size() > errorsBefore; });
        drain();
        return delivered;
    }
};

TEST_F(FirmwareDownloadTest, OnlyVerifiedBytesAreDelivered) {
    struct Case {
        const char* name;
        bool osdData;
        std::function<void(testsupport::LoopbackServer&, Firmware&)> arrange;
        bool delivered;
        std::string error;  // prefix of the one error line
    };
    const auto& imageBytes = image;
    const auto& osdBytes = osd;
    const std::vector<Case> cases{
        {"image with the listed checksum", false, [&](auto& s, auto&) { s.serveFile("/files/fw.bin", imageBytes); }, true, ""},
        {"checksum written in capitals", false,
         [&](auto& s, auto& f) {
             s.serveFile("/files/fw.bin", imageBytes);
             // Upper-case hex must still match, so the checksum comparison ignores case.
             for (auto& ch : f.checksum) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         },
         true, ""},
        {"OSD data", true, [&](auto& s, auto&) { s.serveFile("/files/osd.bin", osdBytes); }, true, ""},
        {"image differing from the checksum", false,
         [&](auto& s, auto&) {
             auto other = imageBytes;
             // Flipping the lowest bit of the last byte changes the MD5 while the length stays the
             // same.
             other.back() ^= 1;
             s.serveFile("/files/fw.bin", other);
         },
         false, "Error downloading firmware: MD5 "},
        {"error page", false, [&](auto& s, auto&) { s.serveFile("/files/fw.bin", imageBytes, 404); }, false,
         "Error downloading firmware: HTTP status 404"},
        {"OSD error page", true, [&](auto& s, auto&) { s.serveFile("/files/osd.bin", osdBytes, 500); }, false,
         "Error downloading osd: HTTP status 500"},
        {"empty OSD file", true, [&](auto& s, auto&) { s.serveFile("/files/osd.bin", {}); }, false,
         "Error downloading osd: empty body"},
        {"refused", false,
         [&](auto&, auto& f) {
             f.url = "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::refusingPort()) + "/fw.bin";
         },
         false, "Error downloading firmware: "},
        {"local file named by the service", false, [&](auto&, auto& f) { f.url = "file:///etc/passwd"; }, false,
         "Error downloading firmware: only https addresses are downloaded"},
        // Only its transport protects an image: plain http is refused before
        // any request, and a redirect may lead only to https.
        {"plain http image address", false, [&](auto&, auto& f) { f.url = "http://static.quorix.com/fw.bin"; }, false,
         "Error downloading firmware: only https addresses are downloaded"},
        {"plain http OSD address", true, [&](auto&, auto& f) { f.osdUrl = "http://static.quorix.com/osd.bin"; }, false,
         "Error downloading osd: only https addresses are downloaded"},
        {"loopback http with the switch off", false,
         [&](auto& s, auto&) {
             s.serveFile("/files/fw.bin", imageBytes);
             // With loopback http turned off, the server's plain http address is refused before
             // any request.
             ServiceConfiguration::setPlainHttpToLoopbackAllowed(false);
         },
         false, "Error downloading firmware: only https addresses are downloaded"},
        {"redirect to plain http", false,
         [&](auto& s, auto&) {
             s.serveFile("/files/moved.bin", imageBytes);
             // The first address is allowed as loopback http, but the redirect target is plain
             // http and must not be followed.
             s.redirect("/files/fw.bin", s.url("/files/moved.bin"));
         },
         false, "Error downloading firmware: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Turned back on for each case, because the server is plain http on loopback and one case
        // turns it off.
        ServiceConfiguration::setPlainHttpToLoopbackAllowed(true);
        Firmware firmware = release();
        c.arrange(server, firmware);
        const auto errorsBefore = logLines(OSLogType::Error).size();
        const auto delivered = download(firmware, c.osdData);
        const auto errors = logLines(OSLogType::Error);
        if (c.delivered) {
            ASSERT_EQ(delivered.size(), 1u);
            EXPECT_EQ(delivered[0], c.osdData ? osd : image);
            EXPECT_EQ(errors.size(), errorsBefore);
        } else {
            EXPECT_TRUE(delivered.empty());
            ASSERT_EQ(errors.size(), errorsBefore + 1);
            EXPECT_EQ(errors.back().rfind(c.error, 0), 0u) << errors.back();
        }
    }
    // Checked after all cases, so no case may have requested the redirect target.
    EXPECT_TRUE(server.requestsTo("/files/moved.bin").empty()) << "a redirect to plain http was followed";
}

// An answer longer than its download may be is dropped on the way, whether
// or not the server announced its length.
TEST_F(FirmwareDownloadTest, AnImageLongerThanItsTransferCanAddressIsRefused) {
    // 64 × 1024 = 65536 bytes; with a limit of 65535 the answer is one byte too long, and with a
    // limit of 65536 it fits exactly.
    const std::vector<std::uint8_t> large(64 * 1024, 0x5a);
    server.serveFile("/files/osd.bin", large);
    EXPECT_TRUE(download(release(), true, large.size() - 1).empty());
    const auto errors = logLines(OSLogType::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.back().rfind("Error downloading osd: The answer is longer than the 65535 bytes", 0), 0u)
        << errors.back();
    // At the limit, it arrives.
    const auto delivered = download(release(), true, large.size());
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], large);
}

TEST_F(FirmwareDownloadTest, NoAddressMeansNoRequestAndNoCall) {
    Firmware firmware = release();
    // An empty OSD address and an unparseable image address must each end the call silently, with
    // no request, completion or error line.
    firmware.osdUrl = "";  // the release has no OSD data
    bool called = false;
    firmware.downloadOSD([&](std::vector<std::uint8_t>) { called = true; });
    firmware.url = "not a url";
    firmware.downloadFirmware([&](std::vector<std::uint8_t>) { called = true; });
    // Lets any queued completion run before checking that none was called.
    drain();
    EXPECT_FALSE(called);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(logLines(OSLogType::Error).empty());
}

}  // namespace
