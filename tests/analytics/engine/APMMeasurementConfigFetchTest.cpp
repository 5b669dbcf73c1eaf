// The configuration fetch on the virtual clock, over a scripted network
// client and the real database file.

#include <gtest/gtest.h>

#include "UploadTestSupport.h"
#include "analytics/MeasurementConfigs.h"
#include "analytics/engine/APMMeasurementConfigFetch.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"

using measurementtest::UploadTest;

namespace {

// Drives the remote configuration fetch through the controller's worker queue and checks what each
// answer leaves in the persisted settings, the in-memory remote configuration, the database file
// and the monitor. Configuration bodies are built as encoded messages whose kIntervalKey setting
// holds the upload interval in milliseconds, which the controller exposes in seconds ("7200000"
// reads back as 7200). A fetch records one request on the scripted network; nothing of the answer
// is applied until the test answers that request and drains the queue. fetchAnswered() wraps that
// order and checks that a request counts as pending only between sending and answering.
constexpr const char* kIntervalKey = "measurement.upload.interval";

class ConfigFetchTest : public UploadTest {
protected:
    // Each call asks the controller again instead of keeping a pointer, so a test sees the objects
    // the controller holds after a fetch.
    std::shared_ptr<APMPersistedConfig> persisted() { return measurement_->persistedConfig(); }
    std::shared_ptr<APMRemoteConfig> config() { return measurement_->remoteConfigInstance(); }
    void fetch() {
        // Only issues the request; its answer is processed after a later answer() and drain().
        onWorker([](APMMeasurement& measurement) { measurement.fetchRemoteConfig(); });
    }
    // The body of a configuration with the upload interval (ms) and audiences.
    static std::vector<std::uint8_t> body(const std::string& appID, const std::string& intervalMillis,
                                          int audienceCount = 0) {
        // The interval is passed as text in milliseconds, so "9000000" becomes 9000 seconds once
        // installed.
        auto message = analyticstest::configurationWithSettings(appID, {{kIntervalKey, intervalMillis}});
        std::vector<APMPBObject> audiences;
        // Each audience gets int32 field 0 set to i + 1, so three audiences carry 1, 2 and 3.
        for (int i = 0; i < audienceCount; ++i) {
            std::shared_ptr<NANOMessageBase> audience = APMPBAudience::initWithBuffer({});
            APMPBSetInt32Field(audience.get(), 0, i + 1);
            audiences.push_back(audience);
        }
        // The audiences go into repeated field 5, the same field storedAudienceCount() reads back
        // from the stored configuration.
        APMPBSetRepeated(message.get(), 5, &audiences);
        return message->protoBuffer()->toVector();
    }
    // Every answered fetch in these tests renews this time, even 304, 404 and refused bodies, so
    // comparing it with now() after drain() shows the answer was handled.
    double storedTimestamp() { return config()->lastRemoteConfigUpdateTimestamp(); }
    std::size_t storedAudienceCount() {
        APMError error;
        // A missing stored configuration reads as zero audiences; the query error is not checked.
        auto stored = measurement_->database()->queryMeasurementConfigWithError(&error);
        return stored ? APMPBGetRepeatedMessages(stored.get(), 5, &APMPBAudience::messageClass()).size() : 0;
    }
    // Fetches and answers; the controller then goes on to upload or schedule.
    void fetchAnswered(std::int64_t status, std::map<std::string, std::string> headers = {},
                       std::vector<std::uint8_t> data = {}) {
        // The index is taken first so the helper can run several times in one test; exactly one
        // new request must appear.
        const std::size_t index = network_->requests.size();
        fetch();
        ASSERT_EQ(network_->requests.size(), index + 1);
        // The pending flag must be set while the answer is outstanding and cleared once it has
        // been drained.
        EXPECT_TRUE(measurement_->isNetworkRequestPending());
        network_->answer(index, status, std::move(headers), std::move(data));
        drain();
        EXPECT_FALSE(measurement_->isNetworkRequestPending());
    }
};

TEST_F(ConfigFetchTest, ConditionalHeadersFromStoredValues) {
    struct Case {
        std::optional<std::string> lastModified;
        std::optional<std::string> eTag;
        std::map<std::string, std::string> sent;
    };
    const std::string date = "Wed, 21 Oct 2026 07:28:00 GMT";
    // Each case stores a last-modified string and an ETag and lists the exact headers expected:
    // empty strings send nothing, and a value holding a CR, LF or embedded NUL is dropped on its
    // own while the other header is still sent.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {}},
        {"", "", {}},
        {date, "\"v1\"", {{"If-Modified-Since", date}, {"If-None-Match", "\"v1\""}}},
        {date, std::nullopt, {{"If-Modified-Since", date}}},
        {std::nullopt, "\"v1\"", {{"If-None-Match", "\"v1\""}}},
        // A stored value that could end the header line is not sent.
        {date + "\r\nX-Injected: 1", "\"v1\"", {{"If-None-Match", "\"v1\""}}},
        {date, "\"v1\"\nX: 2", {{"If-Modified-Since", date}}},
        {date, std::string("\"v1\"\0x", 6), {{"If-Modified-Since", date}}},
    };
    // Each case answers 304 and drains, so the next fetch starts with nothing pending.
    for (const auto& c : cases) {
        persisted()->setConfigServerLastModifiedString(c.lastModified);
        persisted()->setConfigServerETag(c.eTag);
        const std::size_t index = network_->requests.size();
        fetch();
        ASSERT_EQ(network_->requests.size(), index + 1);
        const auto& request = network_->requests[index];
        EXPECT_EQ(request.method, "GET");
        // rfind at position 0 checks that the URL starts with the origin, the app path and a
        // query.
        EXPECT_EQ(request.url.rfind(std::string(kConfigurationOrigin) + "/config/app/" + kAppID + "?", 0), 0u);
        EXPECT_NE(request.url.find("platform=macos"), std::string::npos);
        // The header map must match exactly, so any extra header fails the case.
        EXPECT_EQ(request.headers, c.sent);
        network_->answer(index, 304);
        drain();
    }
}

TEST_F(ConfigFetchTest, NotModifiedAndNotFoundRenewOnlyTheTime) {
    const auto installed = body(kAppID, "7200000");
    // Installs a 7200-second configuration and one audience update, the baseline both statuses
    // below must keep.
    fetchAnswered(200, {{"ETag", "\"v1\""}}, installed);
    ASSERT_EQ(config()->uploadingInterval(), 7200);
    for (std::int64_t status : {304, 404}) {
        SCOPED_TRACE(status);
        // The clock moves on and a failed upload just before now is recorded; the ASSERT then
        // confirms the configuration counts as expired before this answer.
        advance(5000);
        persisted()->setLastFailedUploadTimestamp(now() - 1);
        ASSERT_TRUE(config()->isExpired());
        // The lowercase etag header is still taken, so header names are matched without regard to
        // case.
        fetchAnswered(status, {{"etag", "\"v2\""}, {"Last-Modified", "Thu, 22 Oct 2026 07:28:00 GMT"}});
        // Both statuses renew only the time and the caching values and clear the failed-upload
        // time; the interval and the single audience update are unchanged.
        EXPECT_DOUBLE_EQ(storedTimestamp(), now());
        EXPECT_FALSE(config()->isExpired());
        EXPECT_EQ(config()->uploadingInterval(), 7200);
        EXPECT_EQ(persisted()->configServerETag(), "\"v2\"");
        EXPECT_EQ(persisted()->lastFailedUploadTimestamp(), 0);
        EXPECT_EQ(audiences_->updates.size(), 1u);
    }
    // Each status leaves its own monitor code.
    EXPECT_TRUE(monitor_->hasCode(23130));
    EXPECT_TRUE(monitor_->hasCode(23131));
}

TEST_F(ConfigFetchTest, NewConfigurationAndItsAudiencesInstalledTogether) {
    persisted()->setConfigServerETag(std::string("\"old\""));
    // The audience store records each update as its count, so {3} below means one update carrying
    // all three audiences.
    fetchAnswered(200, {}, body(kAppID, "7200000", 3));
    EXPECT_EQ(config()->uploadingInterval(), 7200);
    EXPECT_EQ(audiences_->updates, std::vector<std::size_t>{3});
    // The audiences are not part of the stored configuration.
    EXPECT_EQ(storedAudienceCount(), 0u);
    // An answer without caching headers clears the stored ones.
    EXPECT_EQ(persisted()->configServerETag(), std::nullopt);
    // Installing the configuration refreshes consent once.
    EXPECT_EQ(count("updateConsentFromConfig"), 1);

    // The audiences cannot be stored: the previous configuration is back,
    // in memory as in the file.
    audiences_->fails = true;
    // With the audience store failing, the 9000-second configuration is undone and 7200 stays.
    fetchAnswered(200, {}, body(kAppID, "9000000", 2));
    EXPECT_TRUE(monitor_->hasCode(23137));
    EXPECT_EQ(config()->uploadingInterval(), 7200);
    APMError error;
    auto stored = measurement_->database()->queryMeasurementConfigWithError(&error);
    ASSERT_TRUE(stored);
    // Rebuilding a configuration from the stored message shows the undo reached the file, not only
    // memory.
    auto reread = APMRemoteConfig::initWithAppID(kAppID, measurement_->database(), stored.get(), nullptr);
    EXPECT_EQ(reread->uploadingInterval(), 7200);
    // Consent follows the configuration back.
    EXPECT_EQ(count("updateConsentFromConfig"), 3);
}

TEST_F(ConfigFetchTest, RolledBackFirstConfigurationLeavesTheDefaults) {
    audiences_->fails = true;
    fetchAnswered(200, {}, body(kAppID, "7200000", 1));
    // With no earlier configuration to restore, the defaults remain: 3600 seconds and no current
    // configuration.
    EXPECT_EQ(config()->uploadingInterval(), 3600);
    EXPECT_EQ(config()->currentMeasurementConfig(), nullptr);
}

TEST_F(ConfigFetchTest, BadBodiesChangeNothingButTheTime) {
    fetchAnswered(200, {}, body(kAppID, "7200000"));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::int64_t code;
    };
    // One byte past kMaxConfigurationBytes is refused with the same code as an undecodable body.
    std::vector<std::uint8_t> oversize(APMMeasurementConfigFetch::kMaxConfigurationBytes + 1, 0);
    const Case cases[] = {
        {"undecodable", {0x0a, 0xff, 0x01}, 23135},
        {"over 16 MiB", oversize, 23135},
        {"another app", body("1:999:ios:other", "9000000"), 23136},
    };
    // advance(10) before each case moves now() on, so the timestamp check proves each refused body
    // still renewed the time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        monitor_->reports.clear();
        advance(10);
        fetchAnswered(200, {}, c.data);
        EXPECT_TRUE(monitor_->hasCode(c.code));
        EXPECT_EQ(config()->uploadingInterval(), 7200);
        EXPECT_DOUBLE_EQ(storedTimestamp(), now());
    }
    // Only the first, accepted body reached the audience store.
    EXPECT_EQ(audiences_->updates.size(), 1u);
}

TEST_F(ConfigFetchTest, FailedFetchCountsAsFailedUploadAndKeepsCachingValues) {
    persisted()->setConfigServerETag(std::string("\"v1\""));
    struct Case {
        std::int64_t status;
        bool backOff;
    };
    // 503 and 429 set a back-off time while 500 and a transport failure (status 0) do not; every
    // case counts as a failed upload at the time of the answer.
    for (const Case& c : {Case{500, false}, Case{503, true}, Case{429, true}, Case{0, false}}) {
        SCOPED_TRACE(c.status);
        // Cleared so each case's back-off shows on its own.
        persisted()->setLastBackoffTimestamp(0);
        const std::size_t index = network_->requests.size();
        fetch();
        // The clock moves between sending and answering, so the failed-upload time must be the
        // answer's time.
        advance(1);
        if (c.status == 0) {
            network_->fail(index, "refused");
        } else {
            network_->answer(index, c.status, {{"ETag", "\"v9\""}});
        }
        drain();
        EXPECT_FALSE(measurement_->isNetworkRequestPending());
        EXPECT_DOUBLE_EQ(persisted()->lastFailedUploadTimestamp(), now());
        EXPECT_EQ(persisted()->lastBackoffTimestamp() != 0, c.backOff);
        // The "v9" ETag of a failed answer is ignored and the stored "v1" stays.
        EXPECT_EQ(persisted()->configServerETag(), "\"v1\"");
        EXPECT_TRUE(monitor_->hasCode(23128));
    }
}

TEST_F(ConfigFetchTest, ClientThatStartsNothingLeavesNoRequestPending) {
    // The refused attempt records no request and leaves nothing pending, so the second fetch is
    // the only request recorded.
    network_->refuseToStart = true;
    fetch();
    EXPECT_FALSE(measurement_->isNetworkRequestPending());
    network_->refuseToStart = false;
    fetch();
    EXPECT_EQ(network_->requests.size(), 1u);
}

TEST_F(ConfigFetchTest, EmptyUploadQueueWithExpiredConfigurationFetches) {
    // Never downloaded: the configuration is expired, and an upload with
    // nothing queued asks for it.
    onWorker([](APMMeasurement& measurement) { measurement.uploadData(); });
    ASSERT_EQ(network_->requests.size(), 1u);
    // GET is the method every configuration fetch in these tests uses.
    EXPECT_EQ(network_->requests[0].method, "GET");
}

}  // namespace
