/*
 * Drives the 7911 chip update. startUpdate sends one start frame, subscribes to the OTA
 * notification and arms a one-shot watchdog. Each relevant notice re-arms the watchdog and is
 * checked for the start acknowledgement, a percentage and a progress status. A refused start,
 * status 1 or a silent watchdog leads to fail; status 3 leads to success. finish sets ended_,
 * after which later notices, timers and failures do nothing, so the delegate hears at most one
 * outcome.
 */
#include "hid/ota/QXGlass7911OTAUtil.h"

#include "hid/QXHIDManager.h"
#include "hid/QXHIDMsgType.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXHIDPackage.h"
#include "hid/QXUserInfo.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"

namespace {

// These are the status values of Update7911ProgressACK. Any other status, such as 2 with a
// percentage, just keeps the update waiting.
constexpr std::int64_t kProgressFailed = 1;
constexpr std::int64_t kProgressDone = 3;

// A missing key gives nullopt, which callers treat as the field being absent from the notice.
std::optional<std::int64_t> intValue(const std::map<std::string, rt::Value>& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    return it->second.asInt();
}

}  // namespace

// The util is built only through make, so it is always owned by a shared_ptr, which weak_from_this
// needs.
std::shared_ptr<QXGlass7911OTAUtil> QXGlass7911OTAUtil::make() {
    return std::shared_ptr<QXGlass7911OTAUtil>(new QXGlass7911OTAUtil());
}

// Cancelling on destruction stops the watchdog and removes the observer.
QXGlass7911OTAUtil::~QXGlass7911OTAUtil() { cancel(); }

void QXGlass7911OTAUtil::startUpdate() {
    QXHIDManager::shared()->sendData(QXHIDPackage(rawValue(QXHIDMsgType::start7911Update), {}).serialize());
    // The observer and the timers hold only a weak reference, so they never keep the util alive or
    // call into a destroyed one.
    std::weak_ptr<QXGlass7911OTAUtil> weak = weak_from_this();
    token_ = rt::Runtime::current().notificationCenter().addObserver(
        qxnotification::QXReceiveGlassOTAMessageNotification, [weak](const rt::Notification& notification) {
            if (auto self = weak.lock()) self->onReceiveGlassOTAMessage(notification);
        });
    // Arming the watchdog right after the start frame means an unanswered start fails after
    // kNoticeTimeout, 60 s.
    armWatchdog();
}

void QXGlass7911OTAUtil::armWatchdog() {
    // The old timer is invalidated before a new one is scheduled, so only one deadline is pending.
    // Each notice pushes that deadline back by the full timeout.
    if (watchdog_) watchdog_->invalidate();
    std::weak_ptr<QXGlass7911OTAUtil> weak = weak_from_this();
    watchdog_ = rt::Timer::schedule(rt::Runtime::current().main(), kNoticeTimeout, false, [weak](rt::Timer&) {
        auto self = weak.lock();
        // A timer firing after success or cancel has nothing to report.
        if (!self || self->ended_) return;
        OTALogger::log(OSLogType::Error, "7911 update failed, no notice within " +
                                             std::to_string(static_cast<int>(kNoticeTimeout)) + " s.");
        self->fail();
    });
}

void QXGlass7911OTAUtil::onReceiveGlassOTAMessage(const rt::Notification& notification) {
    if (ended_) return;
    // Notifications without a string-keyed dictionary are ignored.
    const auto info = userInfoAsStringAnyDictionary(notification.userInfo);
    if (!info) return;
    const auto start = intValue(*info, "Start7911UpdateACK");
    const auto percentage = intValue(*info, "progress");
    const auto progressACK = intValue(*info, "Update7911ProgressACK");
    // Acknowledgements of the other chips say nothing about this update.
    if (!start && !percentage && !progressACK) return;
    // Any of the three keys counts as a sign of life, even one that fails the update below.
    armWatchdog();
    if (start) {
        // Only 0 means accepted; any other value fails the update.
        if (*start != 0) {
            OTALogger::log(OSLogType::Error, "Start 7911 update failed, ack is 1.");
            fail();
            return;
        }
        OTALogger::log(OSLogType::Info, "7911 update started, ack is 0.");
    }
    if (percentage) {
        // The percentage becomes a fraction, for example 45 becomes 0.45.
        if (auto target = delegate.lock()) target->glass7911UpdateProgress(static_cast<float>(*percentage) / 100.0f);
    }
    if (progressACK) {
        if (*progressACK == kProgressFailed) {
            OTALogger::log(OSLogType::Error, "7911 update failed, progressACK is 1.");
            fail();
        } else if (*progressACK == kProgressDone) {
            OTALogger::log(OSLogType::Info, "7911 update succeeded, progressACK is 3.");
            // The delegate is locked before finish and called after it. ended_ is therefore
            // already set when the delegate runs, so re-entrant notices or timers are ignored.
            auto target = delegate.lock();
            finish();
            if (target) target->glass7911UpdateDidSucceed();
        }
    }
}

// Marks the update as over and stops the watchdog. The observer stays, and
// onReceiveGlassOTAMessage ignores it through ended_ until cancel removes it.
void QXGlass7911OTAUtil::finish() {
    ended_ = true;
    if (watchdog_) watchdog_->invalidate();
    watchdog_.reset();
}

void QXGlass7911OTAUtil::fail() {
    // This guard limits the failure report to one, whether it comes from a notice or from the
    // watchdog.
    if (ended_) return;
    auto target = delegate.lock();
    finish();
    if (target) target->glass7911UpdateDidFailed();
}

void QXGlass7911OTAUtil::cancel() {
    finish();
    // Removed by hand: a cancelled update takes no further messages, though
    // its owner may keep it for a while.
    token_.remove();
}
