/*
 * Collects the glasses' usage counters and reports them to an HTTP service. The permanent
 * observers set up by shared() react to the host-time reply by storing its time and calling
 * requestUsageData(). That method sends both counter reads and registers a cycle observer.
 * onCollect() gathers both replies, ends the cycle and hands the counters to sendReport(). The
 * answer clears reportInFlight_; on a 2xx status it also moves gaLastReportTimestamp forward and
 * writes that time into the glasses. token and reportInFlight_ together allow only one cycle at a
 * time.
 */
#include "hid/glass_analytics/QXGlassAnalyticsManager.h"

#include <cmath>

#include "hid/QXGlass.h"
#include "hid/QXHIDManager.h"
#include "hid/QXHIDMsgType.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXHIDPackage.h"
#include "hid/QXUserInfo.h"
#include "runtime/Runtime.h"
#include "services/QXError.h"
#include "services/QXLogger.h"
#include "services/QXNetwork.h"
#include "services/QXRequest.h"

namespace {

// The order of keys here fixes the order of the report arrays, whatever order the user-info map
// iterates in.
constexpr const char* kTimeKeys[] = {"2DTime", "3DTime", "totalTime"};
constexpr const char* kUseKeys[] = {"keyPressTime", "plugInTime", "otaTime", "_23DSwitchTime", "displayFilmTime",
                                    "imuOpenTime"};

// Each message goes out as a fresh outgoing frame stamped with the current time.
void send(QXHIDMsgType type, std::vector<std::uint8_t> payload = {}) {
    QXHIDManager::shared()->sendData(QXHIDPackage(rawValue(type), payload).serialize());
}

rt::NotificationCenter& center() { return rt::Runtime::current().notificationCenter(); }

}  // namespace

// Observers are added here and not in the constructor because weak_from_this stays empty until a
// shared_ptr owns the object; call_once keeps repeated calls from registering them twice.
std::shared_ptr<QXGlassAnalyticsManager> QXGlassAnalyticsManager::shared() {
    auto manager = rt::Runtime::current().shared<QXGlassAnalyticsManager>();
    std::call_once(manager->observersOnce_, [&] { manager->addPermanentObservers(); });
    return manager;
}

QXGlassAnalyticsManager::~QXGlassAnalyticsManager() = default;

std::int64_t QXGlassAnalyticsManager::nowSeconds() {
    // Whole seconds, rounded down: a clock reading of 100.7 gives 100.
    return static_cast<std::int64_t>(std::floor(rt::Runtime::current().clock().now()));
}

void QXGlassAnalyticsManager::addPermanentObservers() {
    std::weak_ptr<QXGlassAnalyticsManager> weak = weak_from_this();
    // The counter replies post under the same name but carry no "timestamp" key, so they return
    // early here; only the host-time reply sets the stored time and may start a cycle.
    permanent_.push_back(center().addObserver(qxnotification::QXGlassAnalyticsNotification,
                                              [weak](const rt::Notification& notification) {
                                                  auto self = weak.lock();
                                                  if (!self) return;
                                                  const rt::Value* value = notification.info("timestamp");
                                                  const auto timestamp = value ? value->asInt() : std::nullopt;
                                                  if (!timestamp) return;
                                                  self->gaLastReportTimestamp = *timestamp;
                                                  self->requestUsageData();
                                              }));
    // Resets the stored report time to 0, so the interval check in requestUsageData passes on the
    // next request.
    permanent_.push_back(center().addObserver(QXBLEDisconnectedNotification, [weak](const rt::Notification&) {
        if (auto self = weak.lock()) self->gaLastReportTimestamp = 0;
    }));
    // Replies that never come would hold a collecting cycle for ever; the
    // glasses' detach ends it, so the next attach can start a new one.
    permanent_.push_back(center().addObserver(qxnotification::QXGlassDisconnectedNotification,
                                              [weak](const rt::Notification&) {
                                                  if (auto self = weak.lock()) self->endCollecting();
                                              }));
}

void QXGlassAnalyticsManager::scheduleReadHostTime() {
    // The lambda uses no manager state, so it sends the read the same way whether or not a manager
    // exists by then.
    rt::Runtime::current().main().asyncAfter(kReadHostTimeDelay, [] { send(QXHIDMsgType::readHostTime); });
}

void QXGlassAnalyticsManager::requestUsageData() {
    const std::int64_t now = nowSeconds();
    // gaLastReportTimestamp comes from the host-time reply or from the last accepted report. With
    // it at 1000 s, a call at 1001 s returns and a call at 1002 s goes on.
    if (now - gaLastReportTimestamp < kMinimumReportInterval) return;
    // One cycle at a time: a second host-time reply (a repeated serial-number
    // reply schedules another read) must not post the counters twice.
    if (cycleRunning()) return;
    send(QXHIDMsgType::readDataTime);
    send(QXHIDMsgType::readUseDataTime);
    // Both buffers are cleared so counters left over from an earlier cycle that ended without a
    // report cannot join this one.
    useTimes_.clear();
    clickData_.clear();
    std::weak_ptr<QXGlassAnalyticsManager> weak = weak_from_this();
    // A new token is assigned only when no cycle is running, so no observer of an earlier cycle is
    // replaced here.
    token = center().addObserver(qxnotification::QXGlassAnalyticsNotification,
                                 [weak](const rt::Notification& notification) {
                                     if (auto self = weak.lock()) self->onCollect(notification);
                                 });
}

void QXGlassAnalyticsManager::onCollect(const rt::Notification& notification) {
    // A notification still queued when the cycle ended finds no token and is ignored.
    if (!token) return;
    const auto info = userInfoAsStringIntDictionary(notification.userInfo);
    if (!info) return;
    // A vector is replaced only when this notification carries at least one of its keys, so one
    // reply cannot wipe the other's counters, and the host-time reply touches neither. A reply
    // with 2DTime, 3DTime and totalTime fills useTimes_ with those three values in that order and
    // leaves clickData_ as it was.
    const auto collect = [&info](const auto& keys, std::vector<std::int64_t>& into) {
        std::vector<std::int64_t> found;
        for (const char* key : keys) {
            if (auto it = info->find(key); it != info->end()) found.push_back(it->second);
        }
        if (!found.empty()) into = std::move(found);
    };
    collect(kTimeKeys, useTimes_);
    collect(kUseKeys, clickData_);
    // Waits until both replies have arrived, in either order.
    if (useTimes_.empty() || clickData_.empty()) return;
    const auto useTime = useTimes_;
    const auto clickData = clickData_;
    // The cycle ends before the report is sent; reportInFlight_, set in sendReport, keeps
    // cycleRunning() true until the answer comes.
    endCollecting();
    sendReport(useTime, clickData);
}

void QXGlassAnalyticsManager::endCollecting() {
    // Removed by hand: the cycle's observer ends with the cycle, while the
    // manager lives on.
    token.remove();
}

void QXGlassAnalyticsManager::sendReport(const std::vector<std::int64_t>& useTime,
                                         const std::vector<std::int64_t>& clickData) {
    auto glass = QXGlass::shared();
    // A product ID of 0 is reported as kDefaultProductID.
    const int pid = QXHIDManager::shared()->productID();
    const std::int64_t now = nowSeconds();
    rt::Value::Array useTimeValues(useTime.begin(), useTime.end());
    rt::Value::Array clickValues(clickData.begin(), clickData.end());
    const rt::Value::Dictionary report{
        {"data",
         rt::Value::Dictionary{
             {"info", rt::Value::Dictionary{{"dpVersion", glass->glass7911FWVersionFromMCU},
                                            {"fwVersion", glass->glassVersion},
                                            {"mode", "app"},
                                            {"productId", pid == 0 ? kDefaultProductID : std::int64_t{pid}},
                                            {"productName", "XR Glasses"},
                                            {"sn", glass->glassSN}}},
             {"report", rt::Value::Dictionary{{"last_report_ts", gaLastReportTimestamp},
                                              {"use_time", std::move(useTimeValues)},
                                              {"click_data", std::move(clickValues)},
                                              {"cur_report_ts", now}}},
             {"type", "greport"},
             {"from", "macOS_StereovanePlayer"},
         }},
    };
    QXRequest request(domainType::app, kReportPath, HTTPMethod::post, report, ParamEncodingType::urlEncoding, false,
                      kReportTimeout);
    reportInFlight_ = true;
    std::weak_ptr<QXGlassAnalyticsManager> weak = weak_from_this();
    // now is captured as the report's cur_report_ts, so the time stored on success matches the
    // time the service received.
    QXNetwork::request(request, [weak, now](QXResponse response) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared on every answer, success or failure, so a later host-time reply can start a new
        // cycle. A failure leaves gaLastReportTimestamp unchanged, so the next report starts from
        // the same time.
        self->reportInFlight_ = false;
        if (const auto* error = response.result.error()) {
            QXLogger::log(OSLogType::Error, "GlassAnalytics api/v1/alog request failed. Error is " +
                                                optionalDebugDescription(error->errorDescription()));
            return;
        }
        // The network client delivers any JSON answer as a success; only a
        // 2xx status means the service took the report, and only then may the
        // glasses learn that it was delivered.
        const int status = response.response ? response.response->statusCode : 0;
        if (status < 200 || status > 299) {
            QXLogger::log(OSLogType::Error, "GlassAnalytics api/v1/alog request failed. Error is " +
                                                optionalDebugDescription("HTTP status " + std::to_string(status)));
            return;
        }
        // The report covers the glasses' use up to the time it names; the
        // next report starts from there, however long the answer took.
        self->gaLastReportTimestamp = now;
        std::vector<std::uint8_t> payload;
        // Takes the low 32 bits of now, least significant byte first: 0x12345678 becomes 78 56 34
        // 12.
        for (int shift = 0; shift < 32; shift += 8) payload.push_back(static_cast<std::uint8_t>(now >> shift));
        send(QXHIDMsgType::writeHostTime, std::move(payload));
        QXLogger::log(OSLogType::Info, "GlassAnalytics api/v1/alog request succeed.");
    });
}
