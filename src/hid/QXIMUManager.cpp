/*
 * Drives the glasses' IMU report rate from the state of the IMU stream. Setting the state to open
 * sends the target rate and, after a short delay, asks for it back. An arriving frequency
 * notification is compared with the target, and a mismatch schedules another set-and-read after
 * retryInterval seconds, with the wait doubling each round. Setting the state to close resets the
 * wait to 1 s. Delayed work holds only a weak pointer, so the manager must be owned by a
 * shared_ptr, as shared() provides.
 */
#include "hid/QXIMUManager.h"

#include <sstream>
#include <string>

#include "hid/QXHIDManager.h"
#include "hid/QXHIDMsgType.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXHIDPackage.h"
#include "hid/QXUserInfo.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"

namespace {

// A double as the log lines show it: always with a fraction ("1.0", "2.0").
std::string describe(double value) {
    // Default stream formatting prints 1.0 as "1" and 4.0 as "4", and those get ".0" appended;
    // text such as "0.5" or "1e+20" is kept as it is.
    std::ostringstream out;
    out << value;
    std::string text = out.str();
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::shared_ptr<QXIMUManager> QXIMUManager::shared() { return rt::Runtime::current().shared<QXIMUManager>(); }

QXIMUManager::QXIMUManager() {
    frequencyToken_ = rt::Runtime::current().notificationCenter().addObserver(
        qxnotification::QXGetIMUFrequencyReceivedNotification,
        [this](const rt::Notification& notification) { onFrequencyReceived(notification); });
}

QXIMUManager::~QXIMUManager() = default;

// state_ and the retry wait are updated before the notification is posted, so observers already
// see the new values.
void QXIMUManager::setState(QXIMUState state) {
    state_ = state;
    switch (state) {
        case QXIMUState::close:
            retryInterval = kInitialRetryInterval;
            rt::Runtime::current().notificationCenter().post(qxnotification::QXIMUDidClosedNotification);
            break;
        case QXIMUState::open:
            setTargetFrequency();
            rt::Runtime::current().notificationCenter().post(qxnotification::QXIMUDidOpenedNotification);
            break;
        case QXIMUState::unknown:
            break;
    }
}

void QXIMUManager::setTargetFrequency() {
    QXHIDManager::shared()->sendSetIMUReportFQ(targetFrequency);
    // weak_from_this is empty when no shared_ptr owns the manager; the read-back is then never
    // sent.
    std::weak_ptr<QXIMUManager> weak = weak_from_this();
    rt::Runtime::current().main().asyncAfter(kReadBackDelay, [weak] {
        if (auto self = weak.lock()) self->sendGetIMUReportFQ();
    });
}

void QXIMUManager::sendGetIMUReportFQ() {
    QXHIDManager::shared()->sendData(QXHIDPackage(rawValue(QXHIDMsgType::getIMUReportFQ), {}).serialize());
    QXLogger::log(OSLogType::Info, "sendGetIMUReportFQ() outgoing message sent.");
}

void QXIMUManager::onFrequencyReceived(const rt::Notification& notification) {
    // The conversion is all-or-nothing: one user-info value that is not an integer within 0 to 255
    // drops the whole notification, and so does a missing "frequency" key.
    const auto info = userInfoAsStringUInt8Dictionary(notification.userInfo);
    if (!info) return;
    const auto found = info->find("frequency");
    if (found == info->end()) return;
    const std::uint8_t frequency = found->second;
    if (frequency == targetFrequency) {
        QXLogger::log(OSLogType::Info, std::string("QXIMUManager") + ", freq is equal to targetFrequency " +
                                           std::to_string(targetFrequency));
        return;
    }
    QXLogger::log(OSLogType::Error, std::string("QXIMUManager") + ", freq is not equal to targetFrequency " +
                                        std::to_string(frequency) + ". Retry set targetFrequency after " +
                                        describe(retryInterval) + " secs");
    // The wait doubles without limit until the glasses confirm or the IMU
    // closes; a close does not cancel a wait already running.
    std::weak_ptr<QXIMUManager> weak = weak_from_this();
    // The interval doubles only when the wait ends, so each log line names the wait actually
    // running: 1 s, then 2 s, then 4 s across three mismatches.
    rt::Runtime::current().main().asyncAfter(retryInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->retryInterval = 2 * self->retryInterval;
        self->setTargetFrequency();
    });
}
