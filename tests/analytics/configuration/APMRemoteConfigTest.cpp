// The remote measurement settings: defaults and bounds, the configuration's
// event, consent and program parts, the endpoints and the experiment flags.

#include "analytics/storage/DatabaseFixture.h"
#include "ScriptNotation.h"
#include "ScriptWireForm.h"
#include "analytics/script/APMPEvent.h"
#include "analytics/script/APMPEventContext.h"
#include "analytics/script/APMPEventEditing.h"

namespace {

using storagetest::DatabaseTest;

// A flag source the test drives by hand: flags are read from active, and activation copies latest
// over active unless failActivation is set.
class FlagSource : public APMEFlagSource {
public:
    // A name missing from active answers nullopt, never a default value.
    std::optional<rt::Value> flag(const std::string& name) const override {
        auto it = active.find(name);
        if (it == active.end()) return std::nullopt;
        return it->second;
    }
    bool activateLatestSnapshot(std::string* error) override {
        // A failed activation writes its reason through error, so callers must pass a non-null
        // pointer whenever failActivation may be set.
        if (failActivation) {
            *error = "no snapshot";
            return false;
        }
        // The whole map is replaced, so a flag missing from latest disappears. At 850 the new
        // snapshot lacks network_background_session_enabled, which is why 855 reads false.
        active = latest;
        return true;
    }
    // Held weakly so the source does not keep the config alive; 843 checks that the config
    // registered itself here.
    void setDelegate(std::weak_ptr<Delegate> d) override { delegate = std::move(d); }

    std::map<std::string, rt::Value> active;
    std::map<std::string, rt::Value> latest;
    bool failActivation = false;
    std::weak_ptr<Delegate> delegate;
};

// Records the arguments of the one property registration and always hands back the same
// FlagSource, so a test can stage snapshots on it after the config is built.
class ExperimentManager : public APMEManagerSeam {
public:
    std::shared_ptr<APMEFlagSource> registerSDKProperty(const std::string& name, std::int64_t version,
                                                        const std::map<std::string, rt::Value>& defaults) override {
        registeredName = name;
        registeredVersion = version;
        registeredDefaults = defaults;
        return source;
    }
    // A fixed pair that 846 expects the config to pass through unchanged.
    std::vector<std::int64_t> experimentIDs() const override { return {11, 12}; }
    // Counts calls, so 865 can check that config->reset() is forwarded exactly once.
    void reset() override { ++resets; }

    std::shared_ptr<FlagSource> source = std::make_shared<FlagSource>();
    std::string registeredName;
    std::int64_t registeredVersion = 0;
    std::map<std::string, rt::Value> registeredDefaults;
    int resets = 0;
};

class APMRemoteConfigTest : public DatabaseTest {
protected:
    // Configs built by this fixture read their database and endpoints from here.
    APMRemoteConfigTest() {
        // Wraps the fixture's own database in a shared_ptr whose deleter does nothing. Configs may
        // hold it, but they must not outlive the fixture that owns database_.
        shared_ = std::shared_ptr<APMDatabase>(database_.get(), [](APMDatabase*) {});
        // The tests show the first endpoint as the upload host, the second as the host used when
        // the engine's consent status is 3, and the third as the configuration host.
        APMRemoteConfig::setEndpoints({"http://localhost:8443", "http://restricted.localhost:8443", "http://127.0.0.1:9"});
    }

    // Settings are given as text, as the configuration server delivers them, even when the config
    // reads a number.
    std::unique_ptr<APMPBMeasurementConfig> message(const std::map<std::string, std::string>& settings = {}) {
        return configurationWithSettings(settings);
    }
    // A null result fails the test without stopping it; callers then use the pointer as it is.
    std::shared_ptr<APMRemoteConfig> configWith(const APMPBMeasurementConfig& config,
                                                std::shared_ptr<APMEManagerSeam> experiments = nullptr) {
        auto remote = APMRemoteConfig::initWithAppID(kAppID, shared_, &config, std::move(experiments));
        EXPECT_TRUE(remote);
        return remote;
    }
    // The repeated field is read, extended and written back, because setting it replaces the whole
    // list. A nullopt blocklisted or rate leaves that field unset, so the config sees it as absent
    // rather than false or zero.
    static void addEventConfig(APMPBMeasurementConfig& config, const std::string& name, std::optional<bool> blocklisted,
                               bool conversion, std::optional<std::int32_t> rate) {
        auto items = *APMPBGetRepeated(&config, 4, &APMPBEventConfig::messageClass());
        std::shared_ptr<NANOMessageBase> entry = APMPBEventConfig::initWithBuffer({});
        APMPBSetStringField(entry.get(), 0, name);
        if (blocklisted) APMPBSetBoolField(entry.get(), 1, *blocklisted);
        APMPBSetBoolField(entry.get(), 2, conversion);
        if (rate) APMPBSetInt32Field(entry.get(), 3, *rate);
        items.push_back(entry);
        APMPBSetRepeated(&config, 4, &items);
    }
    // Same read, append, write-back pattern as addEventConfig, so repeated calls accumulate data
    // controls.
    static void addDataControl(APMPBMeasurementConfig& config, const std::string& name) {
        auto items = *APMPBGetRepeated(&config, 9, &APMPBDataControl::messageClass());
        std::shared_ptr<NANOMessageBase> entry = APMPBDataControl::initWithBuffer({});
        APMPBSetStringField(entry.get(), 0, name);
        items.push_back(entry);
        APMPBSetRepeated(&config, 9, &items);
    }
    // The instructions are parsed as script notation and each statement is turned into its wire
    // form. Field 8 is set to a single program, so a second call replaces the first rather than
    // adding to it.
    static void addProgram(APMPBMeasurementConfig& config, std::string_view instructions) {
        auto program = APMPBProgram::initWithBuffer({});
        std::vector<APMPBObject> statements;
        for (const APMPValueRef& statement : scripttest::parse(instructions)) {
            statements.emplace_back(scripttest::entityFrom(*statement));
        }
        APMPBSetRepeated(program.get(), 0, &statements);
        // The list holds shared pointers to the base message, so the unique program is handed over
        // into one.
        std::vector<APMPBObject> programs{std::shared_ptr<NANOMessageBase>(program.release())};
        APMPBSetRepeated(&config, 8, &programs);
    }
    // Each pair is a raw (type, status) entry. A fixed delegation from 3 to 1 and one core
    // platform service, maps, are always added. At 751, the pairs {9, 1} and {3, 7} produce no
    // default.
    static void setConsent(APMPBMeasurementConfig& config, std::vector<std::pair<int, int>> defaults, bool dma) {
        auto consent = APMPBConsentConfig::initWithBuffer({});
        std::vector<APMPBObject> entries;
        for (const auto& [type, status] : defaults) {
            std::shared_ptr<NANOMessageBase> entry = APMPBConsentDefaultEntry::initWithBuffer({});
            APMPBSetInt32Field(entry.get(), 0, type);
            APMPBSetInt32Field(entry.get(), 1, status);
            entries.push_back(entry);
        }
        APMPBSetRepeated(consent.get(), 0, &entries);
        std::shared_ptr<NANOMessageBase> delegation = APMPBConsentDelegationEntry::initWithBuffer({});
        APMPBSetInt32Field(delegation.get(), 0, 3);
        APMPBSetInt32Field(delegation.get(), 1, 1);
        std::vector<APMPBObject> delegations{delegation};
        APMPBSetRepeated(consent.get(), 1, &delegations);
        std::shared_ptr<NANOMessageBase> service = APMPBCorePlatformServiceEntry::initWithBuffer({});
        APMPBSetStringField(service.get(), 0, "maps");
        std::vector<APMPBObject> services{service};
        APMPBSetRepeated(consent.get(), 2, &services);
        APMPBSetBoolField(consent.get(), 3, dma);
        APMPBSetMessage(&config, 12, *consent);
    }

    // Non-owning; see the constructor.
    std::shared_ptr<APMDatabase> shared_;
};

TEST_F(APMRemoteConfigTest, DeliveredSettingsAreCheckedAgainstTheirBoundsOnFirstRead) {
    auto config = configWith(*message({{"measurement.upload.interval", "5000"},
                                       {"measurement.account.time_zone_offset_minutes", "-900"},
                                       {"measurement.upload.retry_count", "30"},
                                       {"measurement.quality.checksum", "2"},
                                       {"measurement.api.session_id", "0"},
                                       {"measurement.upload.max_queue_time", "604800000"},
                                       {"measurement.upload.max_batch_size", "12.5"},
                                       {"measurement.store.max_stored_events_per_app", "lots"}}));
    // 5 s is below the 15 s minimum: the default, never the bound.
    EXPECT_EQ(config->uploadingInterval(), 3600);
    // -900 is within the bounds and kept, while -901 at 653 falls back to 0.
    EXPECT_EQ(config->analyticsAccountTimeZoneOffsetMinutes(), -900);
    // 30 retries is out of bounds, so the default of 6 is used.
    EXPECT_EQ(config->uploadingRetryCount(), 6);
    EXPECT_FALSE(config->checksumEnabled());
    EXPECT_FALSE(config->isSessionIDEnabled());
    // 604800000 is read as milliseconds and divided by 1000, giving 604800.
    EXPECT_EQ(config->maxQueueTime(), 604800);
    // The text 12.5 is cut to 12 rather than refused.
    EXPECT_EQ(config->uploadMaxSizeLimitBytes(), 12);
    // Text that is not a number gives the default.
    EXPECT_EQ(config->maxEventsStored(), 100000);
    // A setting the configuration does not carry answers its default.
    EXPECT_EQ(config->databaseDeleteStaleBundlesInterval(), 86400);

    auto other = configWith(*message({{"measurement.account.time_zone_offset_minutes", "-901"}}));
    EXPECT_EQ(other->analyticsAccountTimeZoneOffsetMinutes(), 0);

    // The count read through the time reader: the delivered number is divided
    // by 1000 before the bounds apply.
    const std::vector<std::pair<std::string, std::int64_t>> counts = {
        {"500000", 500}, {"2500", 2}, {"500", 100}, {"20000000", 100}, {"x", 100}};
    // Worked cases: 500000/1000 gives 500 and 2500/1000 gives 2. 500/1000 is 0, below the bound,
    // and 20000000/1000 is 20000, above it; both answer the default of 100, as does x.
    for (const auto& [delivered, expected] : counts) {
        auto c = configWith(*message({{"measurement.upload.max_bundles_created_per_iteration", delivered}}));
        EXPECT_EQ(c->maxBundlesCreatedPerIteration(), expected) << delivered;
    }
}

// The shared default instance answers built-in defaults and refuses updates and timestamps, each
// refusal logging its own code.
TEST_F(APMRemoteConfigTest, TheDefaultInstanceAnswersDefaultsAndRefusesConfigurations) {
    auto config = APMRemoteConfig::defaultInstance();
    EXPECT_TRUE(config->isDefaultInstance());
    EXPECT_EQ(config->uploadingInterval(), 3600);
    EXPECT_EQ(config->maxEventsStored(), 100000);
    EXPECT_EQ(config->uploadMaxBundlesLimit(), 100);
    EXPECT_EQ(config->maxBundlesCreatedPerIteration(), 100);
    EXPECT_EQ(config->maxInternalEventParameterValueLength(), 256);
    EXPECT_TRUE(config->garbageCollectionEnabled());
    EXPECT_TRUE(config->isDMARegion());
    EXPECT_EQ(config->version(), -1);
    EXPECT_EQ(config->samplingRateForEvent("e"), 1);
    EXPECT_FALSE(config->updateMeasurementConfig(message().get()));
    EXPECT_TRUE(monitor_->hasCode(29002));
    EXPECT_FALSE(config->isExpired());
    EXPECT_TRUE(monitor_->hasCode(29007));
    EXPECT_EQ(config->lastRemoteConfigUpdateTimestamp(), 0);
    EXPECT_TRUE(monitor_->hasCode(29008));

    // An empty app ID (29000) and a null database (29001) each make construction fail.
    EXPECT_FALSE(APMRemoteConfig::initWithAppID("", shared_, nullptr));
    EXPECT_TRUE(monitor_->hasCode(29000));
    EXPECT_FALSE(APMRemoteConfig::initWithAppID(kAppID, nullptr, nullptr));
    EXPECT_TRUE(monitor_->hasCode(29001));
}

TEST_F(APMRemoteConfigTest, ConfigurationsAreStoredAndReadBackFromTheDatabase) {
    auto config = APMRemoteConfig::initWithAppID(kAppID, shared_, nullptr);
    ASSERT_TRUE(config);
    // With nothing stored for the app, construction still succeeds, logs 29017 and reports version
    // -1.
    EXPECT_TRUE(monitor_->hasCode(29017));
    EXPECT_EQ(config->version(), -1);

    auto wrongApp = message();
    APMPBSetStringField(wrongApp.get(), 1, "other");
    // Refused in this order of setup: a configuration for another app (29004), a null message
    // (29003), and any message while the engine's origin is am (29022). The origin is then
    // restored for the rest of the test.
    EXPECT_FALSE(config->updateMeasurementConfig(wrongApp.get()));
    EXPECT_TRUE(monitor_->hasCode(29004));
    EXPECT_FALSE(config->updateMeasurementConfig(nullptr));
    EXPECT_TRUE(monitor_->hasCode(29003));
    engine_->sdkOrigin = "am";
    EXPECT_FALSE(config->updateMeasurementConfig(message().get()));
    EXPECT_TRUE(monitor_->hasCode(29022));
    engine_->sdkOrigin = "app";

    auto delivered = message({{"measurement.upload.interval", "60000"}});
    APMPBSetInt64Field(delivered.get(), 0, 17);
    ASSERT_TRUE(config->updateMeasurementConfig(delivered.get()));
    EXPECT_EQ(config->version(), 17);
    // 60000 ms gives 60 s. Updating also stamps the current virtual time.
    EXPECT_EQ(config->uploadingInterval(), 60);
    EXPECT_EQ(config->lastRemoteConfigUpdateTimestamp(), now());
    EXPECT_FALSE(config->isExpired());
    // An hour on the virtual clock after the update, the configuration is expired.
    advance(3600);
    EXPECT_TRUE(config->isExpired());

    // A new instance finds the stored configuration.
    auto again = APMRemoteConfig::initWithAppID(kAppID, shared_, nullptr);
    EXPECT_EQ(again->version(), 17);
    EXPECT_EQ(again->uploadingInterval(), 60);
}

TEST_F(APMRemoteConfigTest, EventConfigurationsConsentAndDataControls) {
    // Delivered event names are mapped through this table, so the screen_view entry is stored
    // under _vs.
    engine_->eventNames = {{"screen_view", "_vs"}};
    auto delivered = message({{"measurement.upload.blacklist_public", "1"}});
    addEventConfig(*delivered, "screen_view", std::nullopt, true, 70000);
    addEventConfig(*delivered, "_internal", true, false, 300);
    addEventConfig(*delivered, "once", std::nullopt, false, 1);
    addEventConfig(*delivered, "", std::nullopt, false, 5);
    addDataControl(*delivered, "ads");
    setConsent(*delivered, {{1, 1}, {2, 2}, {9, 1}, {3, 7}}, false);
    auto psm = APMPBPsmSetting::initWithBuffer({});
    APMPBSetInt32Field(psm.get(), 0, 30);
    APMPBSetMessage(delivered.get(), 13, *psm);
    auto config = configWith(*delivered);

    // Stored under the internal name.
    EXPECT_TRUE(config->eventConfigWithName("_vs"));
    EXPECT_FALSE(config->eventConfigWithName("screen_view"));
    EXPECT_TRUE(config->isEventCustomConversion("_vs"));
    EXPECT_TRUE(config->eventHasSamplingRate("_vs"));
    // A delivered rate of 70000 answers 1 for _vs, and a rate of 1 for once also answers 1.
    EXPECT_EQ(config->samplingRateForEvent("_vs"), 1);
    EXPECT_EQ(config->samplingRateForEvent("_internal"), 300);
    EXPECT_EQ(config->samplingRateForEvent("once"), 1);
    EXPECT_TRUE(monitor_->hasCode(29013));
    EXPECT_TRUE(config->isEventBlocklisted("_internal"));
    // With measurement.upload.blacklist_public set, public_name is blocklisted without an entry of
    // its own, while _other, also without one, is not.
    EXPECT_TRUE(config->isEventBlocklisted("public_name"));
    EXPECT_FALSE(config->isEventBlocklisted("_other"));

    EXPECT_EQ(config->dataControls(), std::vector<std::string>{"ads"});
    EXPECT_EQ(config->consentDefaults(),
              (std::map<std::string, std::string>{{"ad_storage", "granted"}, {"analytics_storage", "denied"}}));
    EXPECT_EQ(config->consentDelegations(), (std::map<std::string, std::string>{{"ad_user_data", "ad_storage"}}));
    EXPECT_EQ(config->corePlatformServices(), std::set<std::string>{"maps"});
    // The delivered consent message sets dma to false.
    EXPECT_FALSE(config->isDMARegion());
    // The region can be set from outside until the next configuration says.
    config->setIsDMARegion(true);
    EXPECT_TRUE(config->isDMARegion());
    // Applying the configuration again overrides the true set from outside just before.
    ASSERT_TRUE(config->updateMeasurementConfig(delivered.get()));
    EXPECT_FALSE(config->isDMARegion());
    // Delivered as a number: no bounds.
    EXPECT_EQ(config->hashPrefixBitLengthEmail(), 30);
    EXPECT_EQ(config->hashPrefixBitLengthPhone(), 11);
}

TEST_F(APMRemoteConfigTest, ProgramsMakeAnEventEditingHost) {
    auto delivered = message({{"measurement.tag", "blue"}});
    // The program requires three internal modules and registers an edit callback. The callback
    // sets tag from the remote setting, falling back to none, and sets platform from the app
    // metadata.
    addProgram(*delivered, R"(
        (41 "reg") (3 "reg" (require "internal.registerCallback"))
        (41 "rc") (3 "rc" (require "internal.remoteConfig"))
        (41 "meta") (3 "meta" (require "internal.appMetadata"))
        (reg 0 (51 "" (7 "e")
                 (2 (15 "e") "setParamValue" (7 "tag" (2 (15 "rc") "getValue" (7 "measurement.tag" "none"))))
                 (2 (15 "e") "setParamValue" (7 "platform" (16 (meta) "platform")))
                 (36 0))
             (8 "type" "edit" "priority" 1)))");
    addDataControl(*delivered, "first");
    auto config = configWith(*delivered);
    auto host = config->eventEditing();
    ASSERT_TRUE(host);
    EXPECT_TRUE(monitor_->hasCode(29027));
    APMPErrorSlot error;
    EXPECT_TRUE(host->handleEvent(APMPEvent("shop", 1, {{"n", rt::Value(1)}}), error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(host->hasEdits());
    // The original n is kept, tag comes from measurement.tag, and platform is macos.
    EXPECT_EQ(rt::Value(host->eventContext().outputEvent().parameters()).toJSON(),
              R"({"n":1,"platform":"macos","tag":"blue"})");

    // A program that fails to load drops the host and leaves the data
    // controls and consent of the configuration before untouched.
    auto failing = message();
    addProgram(*failing, R"((3 "undeclared" 1))");
    addDataControl(*failing, "second");
    setConsent(*failing, {{1, 2}}, false);
    // The update itself still succeeds; only the program step fails and logs 29026.
    ASSERT_TRUE(config->updateMeasurementConfig(failing.get()));
    EXPECT_TRUE(monitor_->hasCode(29026));
    EXPECT_FALSE(config->eventEditing());
    EXPECT_EQ(config->dataControls(), std::vector<std::string>{"first"});
    // True because the earlier configuration carried no consent, and the failing one's consent was
    // not applied.
    EXPECT_TRUE(config->isDMARegion());
}

TEST_F(APMRemoteConfigTest, UploadURLTakesOnlyAHostLabelSubdomain) {
    // A subdomain is used only when every dot-separated label is 1 to 63 letters, digits or inner
    // hyphens. Slashes, @, colons, underscores, edge hyphens, empty labels or a 64-character label
    // fall back to the bare host.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "http://localhost:8443/a"},
        {"eu", "http://eu.localhost:8443/a"},
        {"eu-1.region", "http://eu-1.region.localhost:8443/a"},
        {"evil.example/", "http://localhost:8443/a"},
        {"evil.example@", "http://localhost:8443/a"},
        {"a:1", "http://localhost:8443/a"},
        {"-eu", "http://localhost:8443/a"},
        {"eu-", "http://localhost:8443/a"},
        {"eu..x", "http://localhost:8443/a"},
        {"e_u", "http://localhost:8443/a"},
        {std::string(64, 'a'), "http://localhost:8443/a"},
        {std::string(63, 'a'), "http://" + std::string(63, 'a') + ".localhost:8443/a"},
    };
    for (const auto& [subdomain, url] : cases) {
        auto delivered = message();
        if (!subdomain.empty()) APMPBSetStringField(delivered.get(), 10, subdomain);
        EXPECT_EQ(configWith(*delivered)->uploadURL(), url) << subdomain;
    }
    EXPECT_TRUE(monitor_->hasCode(29028));

    // Consent status 3 switches the upload host to the restricted endpoint, with the subdomain
    // still in front.
    engine_->consentStatus = 3;
    auto delivered = message();
    APMPBSetStringField(delivered.get(), 10, "eu");
    EXPECT_EQ(configWith(*delivered)->uploadURL(), "http://eu.restricted.localhost:8443/a");

    auto config = configWith(*message());
    // The query parameters come out in alphabetical order; an empty platform gives no URL and logs
    // 29010.
    EXPECT_EQ(config->remoteConfigURLWithPlatform("macos", 110, 7),
              "http://127.0.0.1:9/config/app/1:123:ios:abc?platform=macos&runtime_version=7&vuv_version=110");
    EXPECT_FALSE(config->remoteConfigURLWithPlatform("", 1, 1));
    EXPECT_TRUE(monitor_->hasCode(29010));
}

TEST_F(APMRemoteConfigTest, ExperimentFlagsOverrideTheirSettings) {
    auto experiments = std::make_shared<ExperimentManager>();
    experiments->source->latest = {{"pixie_gc_enabled", rt::Value(false)},
                                   {"network_background_session_enabled", rt::Value(1)}};
    // Construction registers the SDK property with three defaults and sets itself as the source's
    // delegate. The first activation applies latest, so the false flag overrides the delivered
    // setting of 1.
    auto config = configWith(*message({{"measurement.ees.pixie_gc_enabled", "1"}}), experiments);
    EXPECT_EQ(experiments->registeredName, "vuz_ivadaziravu");
    EXPECT_EQ(experiments->registeredDefaults.size(), 3u);
    EXPECT_EQ(experiments->source->delegate.lock(), config);
    EXPECT_FALSE(config->garbageCollectionEnabled());
    EXPECT_TRUE(config->isNetworkBackgroundSessionEnabled());
    EXPECT_EQ(config->experimentIDs(), (std::vector<std::int64_t>{11, 12}));

    // A new snapshot is taken only once announced; cached flags follow it,
    // live flags follow the source at once.
    experiments->source->latest = {{"pixie_gc_enabled", rt::Value(true)}, {"param_value_limit_feature_enabled", rt::Value(0)}};
    // Activation is refused until clientDidReceiveNewSnapshot announces a snapshot.
    EXPECT_FALSE(config->activateNewSnapshot());
    config->clientDidReceiveNewSnapshot();
    EXPECT_TRUE(config->activateNewSnapshot());
    EXPECT_TRUE(config->garbageCollectionEnabled());
    EXPECT_FALSE(config->isNetworkBackgroundSessionEnabled());
    // With param_value_limit_feature_enabled at 0, the public parameter value length answers 100.
    EXPECT_EQ(config->maxPublicEventParameterValueLength(), 100);
    // A source that fails activation after an announcement makes activateNewSnapshot return false
    // and log 29024.
    experiments->source->failActivation = true;
    config->clientDidReceiveNewSnapshot();
    EXPECT_FALSE(config->activateNewSnapshot());
    EXPECT_TRUE(monitor_->hasCode(29024));

    engine_->measurementEnabled = false;
    // No experiments are fetched while measurement is disabled.
    EXPECT_FALSE(config->shouldFetchExperiments());
    // Reset is forwarded to the experiment manager and drops the stored version back to -1.
    config->reset();
    EXPECT_EQ(experiments->resets, 1);
    EXPECT_EQ(config->version(), -1);
}

}  // namespace
