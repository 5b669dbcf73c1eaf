/*
 * Runs the experiment fetch cycle on one background serial queue. It opens the database, tidies
 * and loads the stored snapshots for its delegate, then keeps an alarm set for the next fetch.
 * Three persisted timestamps (last success, last failure, backoff start) drive the schedule; every
 * fetch result updates them and schedules again, so the cycle goes on until the retry ladder runs
 * out. Responses are inflated, decoded into snapshots and per-SDK errors, upserted as pending and
 * reported to the delegate.
 */
#include "analytics/interface/APMETaskManager.h"

#include <cmath>
#include <exception>
#include <limits>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMFileUtil.h"
#include "analytics/foundation/APMGzip.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/interface/APMEDatabase.h"
#include "analytics/interface/APMEExperimentRequestBuilder.h"
#include "analytics/interface/APMEMonitor.h"
#include "analytics/proto/APMPBExperimentRequest.h"
#include "analytics/proto/APMPBExperimentResponse.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBSdkResponse.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/proto/APMPBSnapshot.h"
#include "runtime/Runtime.h"

namespace {

// Tolerance for treating a double as zero; timestamps and delays below it count as absent.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

double now() { return rt::Runtime::current().clock().now(); }

// The error a service status of one SDK becomes: statuses 1 to 3 have codes
// of their own (-2 to -4), any other is -1.
APMError errorForStatus(std::int32_t status) {
    APMError error;
    error.domain = kAPMEErrorDomain;
    // For example, status 2 gives -3, and status 0, 7 or any negative status gives -1.
    error.code = status >= 1 && status <= 3 ? -(status + 1) : -1;
    error.description = "Experiment service status " + std::to_string(status);
    return error;
}

}  // namespace

std::shared_ptr<APMETaskManager> APMETaskManager::init() {
    auto& runtime = rt::Runtime::current();
    auto queue = runtime.makeSerialQueue(kWorkerQueueLabel, rt::QoS::Background);
    auto alarm = APMAlarm::initWithDispatchQueue(queue, kAlarmName);
    std::string host = APMRemoteConfig::endpoints().collectionOrigin;
    if (auto scheme = host.find("://"); scheme != std::string::npos) host = host.substr(scheme + 3);
    auto network = ZEZAzuviza::initWithReachabilityHost(host);
    // A missing data path becomes an empty database path, and APMEDatabase decides whether that
    // opens.
    return initWithQueue(std::move(queue), std::move(alarm), std::move(network),
                         std::make_shared<APMUserDefaults>(kSuiteName), APMMeasurementDataPath(kDatabaseName).value_or(""),
                         runtime.clock().now());
}

std::shared_ptr<APMETaskManager> APMETaskManager::initWithQueue(std::shared_ptr<rt::Queue> queue,
                                                                std::unique_ptr<APMAlarm> alarm,
                                                                std::shared_ptr<ZEZAzuviza> network,
                                                                std::shared_ptr<APMConfigStore> persistedStorage,
                                                                std::string databasePath, double initTimestamp) {
    // Owned by a shared_ptr from the start, because later steps call weak_from_this, which needs
    // an owning shared_ptr.
    std::shared_ptr<APMETaskManager> manager(new APMETaskManager());
    manager->workerQueue_ = std::move(queue);
    manager->alarm_ = std::move(alarm);
    manager->network_ = std::move(network);
    manager->persistedStorage_ = std::move(persistedStorage);
    manager->databasePath_ = std::move(databasePath);
    manager->initializationTimestamp_ = initTimestamp;
    return manager;
}

APMETaskManager::~APMETaskManager() = default;

// Held weakly and locked at each use. Once it is gone, no notifications are sent, and the alarm
// fetches without asking.
void APMETaskManager::setDelegate(std::weak_ptr<APMETaskManagerDelegate> delegate) { delegate_ = std::move(delegate); }

std::shared_ptr<APMETaskManagerDelegate> APMETaskManager::delegate() const { return delegate_.lock(); }

// MARK: - Queues

void APMETaskManager::dispatchAsyncOnWorkerQueue(std::function<void()> block) {
    // Exceptions derived from std::exception are logged and swallowed, so one failing block does
    // not end the queue's work; other exception types are not caught here.
    workerQueue_->async([block = std::move(block)] {
        try {
            block();
        } catch (const std::exception& exception) {
            APMEMonitor::shared()->logWithLevel(int{kLevelCritical}, 820026, "Exception on async worker queue",
                                                std::string(exception.what()));
        }
    });
}

void APMETaskManager::dispatchSyncOnWorkerQueue(const std::function<void()>& block) {
    // The exception is caught inside the queue block and rethrown on the caller's thread once sync
    // has returned, so the queue itself never sees it.
    std::exception_ptr raised;
    workerQueue_->sync([&] {
        try {
            block();
        } catch (const std::exception& exception) {
            APMEMonitor::shared()->logWithLevel(int{kLevelCritical}, 820027, "Exception on sync worker queue",
                                                std::string(exception.what()));
            raised = std::current_exception();
        }
    });
    if (raised) std::rethrow_exception(raised);
}

// MARK: - Start

void APMETaskManager::startTaskManager() {
    // Held weakly, so a manager released before the queue runs the block does nothing.
    std::weak_ptr<APMETaskManager> weakSelf = weak_from_this();
    dispatchAsyncOnWorkerQueue([weakSelf] {
        if (auto self = weakSelf.lock()) self->startTaskManagerOnWorkerQueue();
    });
}

void APMETaskManager::startTaskManagerOnWorkerQueue() {
    // The scheduler checks that this runs on a background thread.
    APMScheduler::checkOnBackgroundThreadWithMethodName("startTaskManagerOnWorkerQueue");
    database_ = APMEDatabase::initWithPath(databasePath_);
    // Without its database the client keeps to its defaults for the process.
    if (!database_) return;
    // The stored snapshots are tidied and handed to the delegate within this block, before the
    // first fetch is scheduled. The delegate therefore has its starting state before any fetched
    // snapshots arrive.
    fetchAllSnapshotsOnWorkerQueue();
    scheduleFetchingExperimentsOnWorkerQueue();
}

void APMETaskManager::fetchAllSnapshotsOnWorkerQueue() {
    auto monitor = APMEMonitor::shared();
    // Both clean-up steps run in one transaction: stale activated snapshots go first, then pending
    // ones are activated. A false from either ends the transaction with false, and then nothing is
    // read and the delegate is not told; the fetch is still scheduled by the caller.
    const bool started = database_->performTransaction([&] {
        APMError error;
        if (!database_->deleteStaleActivatedSnapshots(&error)) {
            // A false with a zero error code counts as a quiet failure and is not logged.
            if (error.code != 0) monitor->logWithLevel(int{kLevelCritical}, 820006, "Cannot delete stale activated snapshots. Error", error);
            return false;
        }
        if (!database_->activatePendingSnapshotsAutomatically(&error)) {
            if (error.code != 0) {
                monitor->logWithLevel(int{kLevelCritical}, 820007, "Cannot activate pending snapshots automatically. Error", error);
            }
            return false;
        }
        return true;
    });
    if (!started) {
        monitor->logWithLevel(kLevelError, 820008, "Failed to start the task manager");
        return;
    }
    monitor->logWithLevel(kLevelVerbose, 820009, "Successfully start the task manager");
    auto delegate = this->delegate();
    // Without a delegate there is no one to take the snapshots, so the reads are skipped.
    if (!delegate) return;
    // Reads one of the three lists through a member pointer. A failed read becomes an empty list,
    // and a log is written only when the list is missing or empty and the error code is non-zero.
    const auto read = [&](auto fetch, std::int64_t code, const char* message) {
        APMError error;
        auto snapshots = (database_.get()->*fetch)(&error);
        if ((!snapshots || snapshots->empty()) && error.code != 0) monitor->logWithLevel(int{kLevelError}, code, message, error);
        return snapshots.value_or(std::vector<APMESnapshot>{});
    };
    const auto activated =
        read(&APMEDatabase::fetchAllActivatedSnapshots, 820010, "Error in fetching all activated snapshots. Error");
    const auto pending =
        read(&APMEDatabase::fetchAllPendingSnapshots, 820011, "Error in fetching all pending snapshots. Error");
    const auto launched =
        read(&APMEDatabase::fetchAllLaunchedSnapshots, 820012, "Error in fetching all launched snapshots. Error");
    delegate->taskManagerDidStart(*this, activated, pending, launched);
}

// MARK: - Schedule

double APMETaskManager::fetchTimeFromLastSuccessfulTimestamp(double lastSuccessfulTimestamp,
                                                              double lastFailedTimestamp) {
    const double current = now();
    // base mirrors the last success around now: a success at 1000 with now at 1500 gives 1000, and
    // a success stamped in the future at 2000 also gives 1000. With no stored success (0), base is
    // 0 whenever now is positive.
    const double base = current - std::fabs(lastSuccessfulTimestamp - current);
    const double next = base + kFetchInterval;
    // The first call in the process waits at least kInitialFetchDelay from now, even when the
    // interval has already passed.
    if (!hasMadeInitialFetch_) {
        hasMadeInitialFetch_ = true;
        return std::max(current + kInitialFetchDelay, next);
    }
    // With no failure on record, the next fetch comes one kFetchInterval after the last success.
    if (lastFailedTimestamp <= 0) return next;
    // With no success on record, the ladder starts from the manager's creation time instead of
    // kFetchInterval counted from zero.
    double candidate = base == 0 ? initializationTimestamp_ : next;
    // Retry ladder: kRetryBaseInterval times 1, 2, 4, ... is added step by step, and the first
    // time after the last failure is taken. Say the base interval were 10, the start 100 and the
    // failure 125: candidates are 110, then 130, so 130 is returned.
    for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
        candidate += kRetryBaseInterval * std::ldexp(1.0, attempt);
        if (candidate > lastFailedTimestamp) return candidate;
    }
    // Every step landed at or before the last failure, so 0 tells the caller to stop retrying.
    return 0;
}

void APMETaskManager::scheduleFetchingExperimentsOnWorkerQueue() {
    auto monitor = APMEMonitor::shared();
    double fetchTime = fetchTimeFromLastSuccessfulTimestamp(timestampForKey(kFetchSuccessTimestampKey),
                                                            timestampForKey(kFetchFailureTimestampKey));
    // Giving up also clears the success time. No alarm is set, so fetching stays stopped until
    // schedule is called again, as reset does.
    if (std::fabs(fetchTime) < kEpsilon) {
        removeKey(kFetchSuccessTimestampKey);
        monitor->logWithLevel(kLevelError, 820024, "Network attempted too many times. Will not schedule new network.");
        return;
    }
    const double current = now();
    // An alarm already due at or before the wanted time is kept, so scheduling again never pushes
    // a pending fetch later.
    if (auto scheduled = alarm_->scheduledTimestamp(); scheduled && *scheduled <= fetchTime) {
        monitor->logWithLevel(int{kLevelVerbose}, 820017,
                              "Do not schedule a fetch task. Task already exists. Will be executed in seconds",
                              *scheduled - current);
        return;
    }
    const double backoff = timestampForKey(kFetchBackoffTimestampKey);
    // Inside kBackoffInterval after a recorded backoff, the fetch is pushed to the window's end.
    // With backoff at 1000, an interval of 300 and now at 1100, fetchTime becomes at least 1300.
    if (std::fabs(backoff) >= kEpsilon && current - backoff < kBackoffInterval) {
        fetchTime = std::max(fetchTime, backoff + kBackoffInterval);
    }
    double delay = fetchTime - current;
    // A time already passed, or now, becomes kMinimumDelay, so the alarm never gets a negative or
    // zero delay.
    if (delay < 0 || std::fabs(delay) < kEpsilon) delay = kMinimumDelay;
    std::weak_ptr<APMETaskManager> weakSelf = weak_from_this();
    alarm_->runAfterDelay(delay, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto delegate = self->delegate();
        // The delegate may refuse a fetch; with no delegate the fetch goes ahead.
        if (delegate && !delegate->taskManagerShouldFetchExperiments(*self)) {
            self->postponeFetchExperiments();
        } else {
            self->fetchExperiments();
        }
    });
}

void APMETaskManager::postponeFetchExperiments() {
    // A refused fetch is booked as a success now, so the next try comes one kFetchInterval later,
    // and any failure ladder or backoff is cleared.
    setTimestamp(now(), kFetchSuccessTimestampKey);
    removeKey(kFetchFailureTimestampKey);
    removeKey(kFetchBackoffTimestampKey);
    scheduleFetchingExperimentsOnWorkerQueue();
}

// MARK: - Fetch

void APMETaskManager::fetchExperiments() {
    // With no request or no body, no network call is made, and the fallback below turns that into
    // a failed attempt.
    auto request = APMEExperimentRequestBuilder::sharedInstance()->request();
    auto body = request ? request->protoBuffer() : std::nullopt;
    APMEMonitor::shared()->logWithLevel(int{kLevelVerbose}, 820001, "Fetching new experiments. Request",
                                        static_cast<std::int64_t>(body ? body->size() : 0));
    std::weak_ptr<APMETaskManager> weakSelf = weak_from_this();
    const auto completion = [weakSelf](const std::optional<ZEZAzuviza::HTTPResponse>& response,
                                       const std::vector<std::uint8_t>& data, const std::optional<APMError>& error) {
        auto self = weakSelf.lock();
        if (!self) return;
        // Starts as a present empty buffer, so a response with no body reaches the handler as
        // empty data rather than no data.
        std::optional<std::vector<std::uint8_t>> inflated = std::vector<std::uint8_t>{};
        std::optional<APMError> failure = error;
        if (!data.empty()) {
            std::string reason;
            // Inflation is capped at kMaxInflatedResponseBytes. On failure the data becomes
            // absent, and unless the network already reported an error, a code-2 error carries the
            // reason.
            inflated = rul_dataByInflatingGzippedData(data, kMaxInflatedResponseBytes, &reason);
            if (!inflated) {
                APMEMonitor::shared()->logWithLevel(int{kLevelError}, 820023, "Cannot inflate downloaded experiment data. Error",
                                                    reason);
                if (!failure) failure = APMError::apm_errorWithCode(2, reason);
            }
        }
        self->handleFetchingExperimentsResponse(response, inflated, failure);
    };
    std::string session;
    if (network_ && body) {
        // The completion is asked to run on the worker queue, which keeps the timestamp and
        // database work on one queue. An empty session identifier is taken to mean that nothing
        // was sent.
        session = network_->postURL(APMRemoteConfig::endpoints().collectionOrigin + kEndpointPath, {},
                                    body->toVector(), workerQueue_, false, completion);
    }
    // Nothing started (no network, or an address it cannot fetch): a failed
    // attempt, so the retry ladder moves on rather than stopping here.
    if (session.empty()) {
        // Called directly, before fetchExperiments returns.
        completion(std::nullopt, {}, APMError::apm_errorWithCode(2, "The experiment request could not be sent"));
    }
}

void APMETaskManager::handleFetchingExperimentsResponse(const std::optional<ZEZAzuviza::HTTPResponse>& response,
                                                        const std::optional<std::vector<std::uint8_t>>& data,
                                                        const std::optional<APMError>& error) {
    auto monitor = APMEMonitor::shared();
    // No response counts as status 0, which takes the failure path.
    const std::int64_t status = response ? response->statusCode : 0;
    if (status != ZEZAzuviza::kZEZAzuvizaHTTPStatusOK && status != ZEZAzuviza::kZEZAzuvizaHTTPStatusNoContent) {
        recordFailedFetch(status, error);
        return;
    }
    // An accepted status whose body cannot be read brought nothing: it is a
    // failed attempt on the retry ladder, not a success that would silence
    // the client for the whole success interval.
    std::unique_ptr<APMPBExperimentResponse> decoded =
        data ? APMPBExperimentResponse::initWithBuffer(*data) : nullptr;
    // An error reported with an accepted status also makes the attempt a failure, even when the
    // body decoded.
    if (!decoded || error) {
        if (data && !decoded) {
            monitor->logWithLevel(int{kLevelError}, 820028, "Cannot decode downloaded experiment data. Size",
                                  static_cast<std::int64_t>(data->size()));
        }
        recordFailedFetch(status, error ? error : APMError::apm_errorWithCode(2, "Undecodable experiment response"));
        return;
    }
    monitor->logWithLevel(kLevelVerbose, 820003, "Successful fetch. Got network response. Code, data", status,
                          static_cast<std::int64_t>(data->size()));
    // Success resets the schedule state: the success time becomes now and the failure and backoff
    // marks are cleared, so the next fetch is one kFetchInterval away.
    setTimestamp(now(), kFetchSuccessTimestampKey);
    removeKey(kFetchFailureTimestampKey);
    removeKey(kFetchBackoffTimestampKey);
    const auto snapshots = experimentSnapshotsFromExperimentResponse(decoded.get()).value_or(std::vector<APMESnapshot>{});
    const auto errors = errorsFromExperimentResponse(decoded.get()).value_or(std::map<std::string, APMError>{});
    // Snapshots are stored as pending before the delegate hears of them; a failed upsert is
    // logged, but the delegate is still told.
    if (!snapshots.empty() && database_) {
        APMError upsertError;
        if (!database_->upsertPendingExperimentSnapshots(snapshots, &upsertError)) {
            monitor->logWithLevel(kLevelCritical, 820022, "Cannot upsert pending snapshots. Error, snapshots", upsertError,
                                  static_cast<std::int64_t>(snapshots.size()));
        }
    }
    if (auto delegate = this->delegate()) delegate->taskManagerDidFinishFetching(*this, snapshots, errors);
    scheduleFetchingExperimentsOnWorkerQueue();
}

void APMETaskManager::recordFailedFetch(std::int64_t statusCode, const std::optional<APMError>& error) {
    const double current = now();
    setTimestamp(current, kFetchFailureTimestampKey);
    // Only these two statuses open a backoff window; other failures just move along the retry
    // ladder.
    if (statusCode == ZEZAzuviza::kZEZAzuvizaHTTPStatusCodeUnavailable ||
        statusCode == ZEZAzuviza::kZEZAzuvizaHTTPStatusCodeCannotAcceptTraffic) {
        setTimestamp(current, kFetchBackoffTimestampKey);
    }
    APMEMonitor::shared()->logWithLevel(kLevelCritical, 820002, "Network fetch failed. Will retry later. Code, error", statusCode,
                                        error ? APMLogContext(*error) : APMLogContext());
    scheduleFetchingExperimentsOnWorkerQueue();
}

// MARK: - Answers

std::optional<std::vector<APMESnapshot>> APMETaskManager::experimentSnapshotsFromExperimentResponse(
    const APMPBExperimentResponse* response) {
    auto monitor = APMEMonitor::shared();
    if (!response) {
        monitor->logWithLevel(kLevelError, 820015, "Cannot create experiment snapshots from nil response");
        return std::nullopt;
    }
    auto messages =
        APMPBGetRepeatedMessages(response, APMExperimentResponseSlot::kSnapshots, &APMPBSnapshot::messageClass());
    // Top-level snapshots take precedence; per-SDK responses are searched only when there are
    // none.
    if (messages.empty()) {
        for (const auto& sdkResponse : APMPBGetRepeatedMessages(response, APMExperimentResponseSlot::kSDKResponses,
                                                                &APMPBSdkResponse::messageClass())) {
            if (!APMPBHasField(sdkResponse.get(), APMSdkResponseSlot::kSnapshot)) continue;
            std::shared_ptr<NANOMessageBase> snapshot =
                APMPBGetMessage<APMPBSnapshot>(sdkResponse.get(), APMSdkResponseSlot::kSnapshot);
            if (!snapshot) continue;
            const auto name = APMPBGetString(sdkResponse.get(), APMSdkResponseSlot::kSDKName);
            // The enclosing response's SDK name overwrites the snapshot's own name when present,
            // so a snapshot without a name can still pass the non-empty name check.
            if (name && !name->empty()) APMPBSetStringField(snapshot.get(), APMSnapshotSlot::kSDKName, *name);
            messages.push_back(std::move(snapshot));
        }
    }
    std::vector<APMESnapshot> snapshots;
    for (const auto& message : messages) {
        if (auto snapshot = APMESnapshot::initWithProtobuf(static_cast<const APMPBSnapshot&>(*message))) {
            snapshots.push_back(std::move(*snapshot));
        } else {
            // A snapshot that fails to form, such as one with no name, is logged and skipped, and
            // the rest are still returned.
            monitor->logWithLevel(kLevelError, 820016, "Cannot create a snapshot from the proto");
        }
    }
    return snapshots;
}

std::optional<std::map<std::string, APMError>> APMETaskManager::errorsFromExperimentResponse(
    const APMPBExperimentResponse* response) {
    if (!response) return std::nullopt;
    std::map<std::string, APMError> errors;
    for (const auto& sdkResponse : APMPBGetRepeatedMessages(response, APMExperimentResponseSlot::kSDKResponses,
                                                            &APMPBSdkResponse::messageClass())) {
        if (!APMPBHasField(sdkResponse.get(), APMSdkResponseSlot::kStatus)) continue;
        const std::int32_t status = APMPBGetInt32(sdkResponse.get(), APMSdkResponseSlot::kStatus);
        const auto name = APMPBGetString(sdkResponse.get(), APMSdkResponseSlot::kSDKName);
        // Status 0 means success and unnamed responses cannot be attributed, so both are skipped;
        // when a name repeats, its last status is kept.
        if (status == 0 || !name || name->empty()) continue;
        errors.insert_or_assign(*name, errorForStatus(status));
    }
    return errors;
}

std::optional<std::vector<APMESnapshot>> APMETaskManager::experimentSnapshotsFromData(
    const std::vector<std::uint8_t>& data) {
    if (data.empty()) {
        APMEMonitor::shared()->logWithLevel(kLevelError, 820025, "Cannot create experiment snapshots from empty data");
        return std::nullopt;
    }
    auto response = APMPBExperimentResponse::initWithBuffer(data);
    return experimentSnapshotsFromExperimentResponse(response.get());
}

// MARK: - Worker-queue operations

void APMETaskManager::activatePendingSnapshot(const std::optional<APMESnapshot>& snapshot, double timestamp) {
    if (!snapshot) {
        APMEMonitor::shared()->logWithLevel(kLevelFault, 820013, "Cannot activate an empty snapshot");
        return;
    }
    std::weak_ptr<APMETaskManager> weakSelf = weak_from_this();
    // The snapshot is copied into the block, so the caller's optional may go away before the queue
    // runs.
    dispatchAsyncOnWorkerQueue([weakSelf, snapshot = *snapshot, timestamp] {
        auto self = weakSelf.lock();
        if (!self || !self->database_) return;
        APMError error;
        self->database_->performTransaction(
            [&] { return self->database_->activateSnapshot(&snapshot, timestamp, &error); });
        // Failure is judged by the error code, not by the transaction's result.
        if (error.code != 0) {
            APMEMonitor::shared()->logWithLevel(kLevelCritical, 820014, "Cannot activate snapshot for SDK Name. Error",
                                                snapshot.SDKName(), error);
        }
    });
}

void APMETaskManager::resetToDefaultsForSDKName(const std::string& SDKName) {
    if (SDKName.empty()) {
        APMEMonitor::shared()->logWithLevel(kLevelCritical, 820018, "Cannot reset to defaults for empty SDK name");
        return;
    }
    std::weak_ptr<APMETaskManager> weakSelf = weak_from_this();
    dispatchAsyncOnWorkerQueue([weakSelf, SDKName] {
        auto self = weakSelf.lock();
        if (!self || !self->database_) return;
        APMError error;
        // Logged only when the delete fails with a non-zero code.
        if (!self->database_->deleteActivatedExperimentsOfSDKName(SDKName, &error) && error.code != 0) {
            APMEMonitor::shared()->logWithLevel(kLevelCritical, 820019, "Cannot reset to defaults in the database. SDK Name, error",
                                                SDKName, error);
        }
    });
}

void APMETaskManager::upsertPendingSnapshots(const std::vector<APMESnapshot>& snapshots) {
    if (snapshots.empty()) {
        APMEMonitor::shared()->logWithLevel(kLevelError, 820020, "Cannot upsert empty pending snapshot list");
        return;
    }
    std::weak_ptr<APMETaskManager> weakSelf = weak_from_this();
    dispatchAsyncOnWorkerQueue([weakSelf, snapshots] {
        auto self = weakSelf.lock();
        if (!self || !self->database_) return;
        APMError error;
        if (self->database_->upsertPendingExperimentSnapshots(snapshots, &error)) {
            // The delegate is told only after a successful upsert, and it gets the same list that
            // was passed in.
            if (auto delegate = self->delegate()) delegate->taskManagerDidUpsertPendingSnapshots(*self, snapshots);
        } else {
            APMEMonitor::shared()->logWithLevel(int{kLevelCritical}, 820021, "Cannot upsert pending snapshots into the database. Error",
                                                error);
        }
    });
}

void APMETaskManager::reset() { dropData(true); }

void APMETaskManager::clearAndDelete() { dropData(false); }

// reset keeps the database, resets its contents and schedules a new fetch; clearAndDelete closes
// and deletes it and schedules nothing. Both wipe the three timestamps, so the next schedule sees
// no success and no failure.
void APMETaskManager::dropData(bool startAfresh) {
    std::weak_ptr<APMETaskManager> weakSelf = weak_from_this();
    dispatchAsyncOnWorkerQueue([weakSelf, startAfresh] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (self->database_) startAfresh ? self->database_->reset() : self->database_->closeAndDelete();
        self->removeTimestamps();
        // After the wipe, base is 0. Once the initial fetch has been scheduled in this process,
        // fetchTime is kFetchInterval counted from zero, and when that is already behind now, the
        // fetch waits only kMinimumDelay.
        if (startAfresh) self->scheduleFetchingExperimentsOnWorkerQueue();
    });
}

// MARK: - Persisted times

void APMETaskManager::removeTimestamps() {
    removeKey(kFetchSuccessTimestampKey);
    removeKey(kFetchFailureTimestampKey);
    removeKey(kFetchBackoffTimestampKey);
}

double APMETaskManager::timestampForKey(const char* key) const {
    auto value = persistedStorage_->objectForKey(key);
    // A missing or non-number value reads as 0, which the schedule treats as no timestamp.
    return value ? value->asDouble().value_or(0) : 0;
}

void APMETaskManager::setTimestamp(double timestamp, const char* key) { persistedStorage_->setObject(rt::Value(timestamp), key); }

// Writing nullopt is how these keys are removed.
void APMETaskManager::removeKey(const char* key) { persistedStorage_->setObject(std::nullopt, key); }
