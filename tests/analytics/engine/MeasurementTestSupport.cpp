/*
 * Replaces the measurement engine's collaborators with doubles that record calls instead of doing
 * work. One Recorder instance is installed for six interfaces and appends the name of each call to
 * the shared calls_ list. Its three boolean answers are read from answers_ at call time. The
 * audience factory records "makeAudience" and returns nullptr when answers_ says audience creation
 * fails. called() and count() then query the recorded names.
 */
#include "MeasurementTestSupport.h"

#include <algorithm>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/engine/APMAudience.h"
#include "analytics/engine/APMMeasurementConfigFetcher.h"
#include "analytics/engine/APMMeasurementDataWipe.h"
#include "analytics/engine/APMMeasurementDeepLinks.h"
#include "analytics/engine/APMMeasurementOnDeviceConversion.h"
#include "analytics/engine/APMMeasurementStartReporting.h"
#include "analytics/engine/APMMeasurementUploader.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMScheduler.h"

namespace measurementtest {

namespace {

using Calls = std::shared_ptr<std::vector<std::string>>;

class Recorder : public APMMeasurementStartReporting,
                 public APMMeasurementUploader,
                 public APMMeasurementConfigFetcher,
                 public APMMeasurementOnDeviceConversion,
                 public APMMeasurementDataWipe,
                 public APMMeasurementDeepLinks {
public:
    // Each lambda keeps the answers object alive and reads its field on every call, so a test can
    // change answers_ after installation and the next call sees the new value.
    template <class Answers>
    Recorder(Calls calls, std::shared_ptr<Answers> answers)
        : calls_(std::move(calls)),
          wipeSucceeds_([answers] { return answers->wipeSucceeds; }),
          networkReady_([answers] { return answers->networkReady; }),
          allowDeferred_([answers] { return answers->allowDeferredDeepLink; }) {}

    void setPersonalizedAdsUserPropertyOnWorkerQueue(APMMeasurement&) override { note("setPersonalizedAds"); }
    void reportFirstOpenOnWorkerQueue(APMMeasurement&) override { note("reportFirstOpen"); }
    void backfillSessionNumber(APMMeasurement&) override { note("backfillSessionNumber"); }
    void reportStoredCampaignEventOnWorkerQueue(APMMeasurement&, std::optional<std::int64_t>) override {
        note("reportStoredCampaign");
    }
    void reportAppUpdateOnWorkerQueue(APMMeasurement&) override { note("reportAppUpdate"); }
    void reportOSUpdateOnWorkerQueue(APMMeasurement&) override { note("reportOSUpdate"); }
    void updateConsentSettingsUtilWithRemoteConfig(APMMeasurement&) override { note("updateConsentFromConfig"); }
    // The value becomes part of the name, so npa 1 records "updateAdPersonalizationFromNPA:1" and
    // a count must name the value.
    void updateAdPersonalizationConsentFromNPAValue(APMMeasurement&, std::int64_t npa) override {
        note("updateAdPersonalizationFromNPA:" + std::to_string(npa));
    }
    void updateSchedule(APMMeasurement&) override { note("updateSchedule"); }
    void uploadData(APMMeasurement&) override { note("uploadData"); }
    // The network and deep-link checks return the answer and record nothing.
    bool isNetworkReadyForRequest(APMMeasurement&) override { return networkReady_(); }
    void fetchRemoteConfig(APMMeasurement&) override { note("fetchRemoteConfig"); }
    void checkPSMDependencyOnWorkerQueue(APMMeasurement&) override { note("checkPSMDependency"); }
    void maybeDeleteExpiredPSMValueOnWorkerQueue(APMMeasurement&) override { note("maybeDeleteExpiredPSMValue"); }
    bool wipeoutAnalyticsDataAndResetComponents(APMMeasurement&) override {
        // The wipe is recorded before its answer is returned, so it is counted even when it fails.
        note("wipe");
        return wipeSucceeds_();
    }
    bool shouldAllowRequestDeferredDeepLink(APMMeasurement&) override { return allowDeferred_(); }
    void requestDeferredDeepLink(APMMeasurement&) override { note("requestDeferredDeepLink"); }
    void handleStoredURLAfterAppLaunchWithNotification(const rt::Notification&) override { note("handleStoredURL"); }

private:
    void note(const std::string& name) { calls_->push_back(name); }
    Calls calls_;
    std::function<bool()> wipeSucceeds_, networkReady_, allowDeferred_;
};

class RecordingAudience : public APMAudience {
public:
    // Adds nothing to APMAudience; it is the type the default audience factory returns.
    explicit RecordingAudience(std::shared_ptr<APMDatabase> database) : APMAudience(std::move(database)) {}
};

}  // namespace

MeasurementTest::MeasurementTest() { installFakes(); }

MeasurementTest::~MeasurementTest() = default;

void MeasurementTest::installFakes() {
    monitor_ = RecordingMonitor::install(RecordingMonitor::silentLogger());
    frontEnd_ = std::make_shared<RecordingFrontEnd>();
    APMAnalyticsFrontEnd::install(frontEnd_);
    host_ = std::make_shared<FakeHost>();
    APMHostFramework::install(host_);
    // The same recorder instance is installed for every interface, so one ordered list covers
    // calls to all six.
    auto recorder = std::make_shared<Recorder>(calls_, answers_);
    APMMeasurementStartReporting::install(recorder);
    APMMeasurementUploader::install(recorder);
    APMMeasurementConfigFetcher::install(recorder);
    APMMeasurementOnDeviceConversion::install(recorder);
    APMMeasurementDataWipe::install(recorder);
    APMMeasurementDeepLinks::install(recorder);
    auto calls = calls_;
    auto answers = answers_;
    // The factory captures copies of the shared pointers rather than the fixture, and records each
    // request before deciding whether to fail it.
    APMAudience::installFactory([calls, answers](std::shared_ptr<APMDatabase> database) -> std::shared_ptr<APMAudience> {
        calls->push_back("makeAudience");
        if (answers->audienceFails) return nullptr;
        return std::make_shared<RecordingAudience>(std::move(database));
    });
    drain();
}

std::shared_ptr<APMMeasurement> MeasurementTest::makeMeasurement(bool enabled, bool deactivated,
                                                                 const std::string& appID) {
    // Each call gets a new scheduler and an alarm on that scheduler's worker queue.
    auto scheduler = APMScheduler::initWithWorkerQueueLabel(APMMeasurement::kWorkerQueueLabel);
    auto alarm = APMAlarm::initWithDispatchQueue(scheduler->sharedWorkerQueue(), APMMeasurement::kMeasurementTimerName);
    return APMMeasurement::initWithDatabaseName(APMMeasurement::kDatabaseName, APMPersistedConfig::sharedInstance(),
                                                nullptr, std::move(scheduler), std::move(alarm), appID, enabled,
                                                deactivated, {}, nullptr);
}

bool MeasurementTest::called(const std::string& name) const { return count(name) > 0; }

int MeasurementTest::count(const std::string& name) const {
    // Counts exact matches only, so "wipe" does not match longer names.
    return static_cast<int>(std::count(calls_->begin(), calls_->end(), name));
}

}  // namespace measurementtest
