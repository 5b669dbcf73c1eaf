/*
 * Keeps the one link to the glasses' HID interfaces. shared() creates the manager, opens the HID
 * service with the attach, detach and input callbacks, and subscribes to the reorient
 * notification. Attach refreshes the device list and marks the link connected, while detach clears
 * every buffer and posts the disconnect. Input reports collect in inBuffer_, which is scanned for
 * frame headers, and each frame goes to handleIncoming(). Outgoing frames wait in outQueue_ and
 * are written one per pause, with deferredSends_ counting the send requests made while a pause
 * runs.
 */
#include "hid/QXHIDManager.h"

#include <algorithm>

#include "hid/QXGlass.h"
#include "hid/QXHIDDispatcher.h"
#include "hid/QXHIDMsgType.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXHIDPackage.h"
#include "hid/QXIMUManager.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/Digest.h"
#include "services/QXLogger.h"
#include "services/SystemInformation.h"

namespace {

// The IMU message ID 776 (0x0308) split into bytes: a report carries it low byte first, at offsets
// 14 and 15.
constexpr std::uint8_t kIMUMsgIDLow = 0x08;
constexpr std::uint8_t kIMUMsgIDHigh = 0x03;
constexpr const char* kStatisticName = "Raw HID TS";
constexpr long kStatisticCapacity = 1024;

rt::Queue& mainQueue() { return rt::Runtime::current().main(); }

}  // namespace

std::shared_ptr<QXHIDManager> QXHIDManager::shared() {
    auto manager = rt::Runtime::current().shared<QXHIDManager>();
    // The flag belongs to the instance, so the open and the subscription run only on the first
    // call. The observer holds a weak pointer, so the subscription does not keep the manager
    // alive.
    std::call_once(manager->initializeOnce_, [&] {
        // This runs here rather than in the constructor because initializeHID() needs
        // weak_from_this(), which only works once a shared_ptr owns the object.
        manager->initializeHID();
        std::weak_ptr<QXHIDManager> weak = manager;
        manager->reorientToken_ = rt::Runtime::current().notificationCenter().addObserver(
            qxnotification::QXReorientVerticalCameraAngleNotification, [weak](const rt::Notification&) {
                if (auto self = weak.lock()) self->onResetOrientation();
            });
    });
    return manager;
}

QXHIDManager::QXHIDManager() {
    hidStatistic_.name = kStatisticName;
    hidStatistic_.capacity = kStatisticCapacity;
}

// Clears the queued and buffered data, then closes the service only if initializeHID() obtained
// one.
QXHIDManager::~QXHIDManager() {
    outQueue_.clear();
    inBuffer_.clear();
    deviceList_.reset();
    imuDevice_.reset();
    if (manager_) manager_->close();
}

void QXHIDManager::initializeHID() {
    QXLogger::log(OSLogType::Info, "Start initializeHID...");
    manager_ = platform::use<platform::HidService>();
    // Each callback holds a weak pointer, so the service's copies never keep the manager alive,
    // and a callback after destruction does nothing.
    std::weak_ptr<QXHIDManager> weak = weak_from_this();
    platform::HidService::Callbacks callbacks;
    callbacks.attach = [weak](platform::HidResult result, platform::HidDeviceID device) {
        if (auto self = weak.lock()) self->attach(result, device);
    };
    callbacks.detach = [weak](platform::HidResult result, platform::HidDeviceID device) {
        if (auto self = weak.lock()) self->detach(result, device);
    };
    callbacks.input = [weak](platform::HidResult result, platform::HidDeviceID device, std::vector<std::uint8_t> report) {
        if (auto self = weak.lock()) self->input(result, device, std::move(report));
    };
    // A failed open is only logged; manager_ stays set, so later calls still reach the service.
    const platform::HidResult result = manager_->open(kVendorID, std::move(callbacks));
    if (result != platform::kHidSuccess) {
        QXLogger::log(OSLogType::Error, "Invalid result " + std::to_string(result));
    } else {
        QXLogger::log(OSLogType::Info, "Initialize HID successfully.");
    }
}

int QXHIDManager::productID() const {
    // Gives 0 without a service or devices, and also when the property does not read as an
    // integer.
    if (!manager_ || !deviceList_ || deviceList_->empty()) return 0;
    const auto value = manager_->getProperty(deviceList_->front(), "ProductID").asInt();
    return value ? static_cast<int>(*value) : 0;
}

// MARK: - Attach and detach

void QXHIDManager::attach(platform::HidResult result, platform::HidDeviceID device) {
    if (result != platform::kHidSuccess) {
        QXLogger::log(OSLogType::Error, "Invalid attach callback result " + std::to_string(result));
        return;
    }
    if (!manager_) return;
    // The whole list is copied again from the service, not just the attached device. An empty list
    // leaves the previous one in place and skips connect().
    auto devices = manager_->copyDevices();
    if (devices.empty()) return;
    deviceList_ = std::move(devices);
    QXLogger::log(OSLogType::Info, std::to_string(productID()) + " attached");
    QXGlass::shared()->sendGetGlassInfo();
    // connect() returns early on a second attach, so the getDisplayMode request and the connected
    // notification go out once per connection.
    connect();
}

void QXHIDManager::connect() {
    if (connected_) {
        QXLogger::log(OSLogType::Error, "Already connected, about to postConnectNotification.");
        return;
    }
    QXLogger::log(OSLogType::Info, "HID device connected, posting QXGlassConnectedNotification...");
    connected_ = true;
    sendGetDisplayMode();
    QXLogger::log(OSLogType::Info, "Connected PID is " + std::to_string(productID()));
    logAnalyticsEvent("GlassPID", rt::Value::Dictionary{{"value", std::to_string(productID())}});
    // The post is made on a later turn of the main queue, so observers run after attach() has
    // returned.
    mainQueue().async([] {
        rt::Runtime::current().notificationCenter().post(qxnotification::QXGlassConnectedNotification);
    });
}

void QXHIDManager::detach(platform::HidResult result, platform::HidDeviceID device) {
    if (result != platform::kHidSuccess) {
        QXLogger::log(OSLogType::Error, "Invalid detach callback result " + std::to_string(result));
        return;
    }
    // The removal of any one interface drops them all.
    outQueue_.clear();
    inBuffer_.clear();
    deviceList_.reset();
    imuDevice_.reset();
    if (!connected_) return;
    connected_ = false;
    QXIMUManager::shared()->setState(QXIMUState::close);
    QXLogger::log(OSLogType::Info, "HID device disconnected, posting QXGlassDisconnectedNotification...");
    mainQueue().async([] {
        rt::Runtime::current().notificationCenter().post(qxnotification::QXGlassDisconnectedNotification);
    });
}

// MARK: - Input

void QXHIDManager::input(platform::HidResult result, platform::HidDeviceID device, std::vector<std::uint8_t> report) {
    if (result != platform::kHidSuccess) {
        QXLogger::log(OSLogType::Error, "Invalid input callback result " + std::to_string(result));
        return;
    }
    // The interface that streams IMU samples is told apart by its first
    // sample; frames are never written to it.
    if (!imuDevice_ && report.size() == QXHIDPackage::kFrameSize && report[14] == kIMUMsgIDLow &&
        report[15] == kIMUMsgIDHigh) {
        // Set only once per attach cycle: by the first full-size report with 0x08, 0x03 at bytes
        // 14 and 15. It stays set until detach resets it.
        imuDevice_ = device;
    }
    // The service already calls on the main queue, so the report is framed
    // here, without another turn of the queue.
    receiveReport(report);
}

void QXHIDManager::receiveReport(const std::vector<std::uint8_t>& report) {
    // Reports of any other size are dropped before the interval is recorded.
    if (report.size() != QXHIDPackage::kFrameSize) return;
    recordReportInterval();
    inBuffer_.insert(inBuffer_.end(), report.begin(), report.end());
    // Trims from the front, so the newest bytes survive. For example, 4100 bytes lose their first
    // 4.
    if (inBuffer_.size() > kInBufferCapacity) {
        const std::size_t dropped = inBuffer_.size() - kInBufferCapacity;
        inBuffer_.erase(inBuffer_.begin(), inBuffer_.begin() + static_cast<std::ptrdiff_t>(dropped));
        QXLogger::log(OSLogType::Error, "Input buffer full, dropped the oldest " + std::to_string(dropped) + " bytes.");
    }
    processInBuffer();
    // Every input also drives the output side. During a pause this only adds one to
    // deferredSends_.
    sendNextOutgoing();
}

void QXHIDManager::recordReportInterval() {
    if (!statisticEnabled) return;
    const double now = rt::Runtime::current().clock().now();
    // On the first sample, previous equals now, so the first recorded interval is 0. The clock
    // difference is multiplied by 1000 before it is appended.
    const double previous = lastDate_.value_or(now);
    hidStatistic_.append((now - previous) * 1000.0);
    lastDate_ = now;
}

void QXHIDManager::processInBuffer() {
    constexpr std::size_t kFrame = QXHIDPackage::kFrameSize;
    while (inBuffer_.size() >= kFrame) {
        std::optional<std::size_t> start;
        // A header is 0xFF followed by 0xFC or 0xFD, because the mask clears the low bit. Only
        // positions with a whole frame behind them are tried, so i + 1 always lies in the buffer.
        for (std::size_t i = 0; i + kFrame <= inBuffer_.size(); ++i) {
            if (inBuffer_[i] == 0xFF && (inBuffer_[i + 1] & 0xFE) == 0xFC) {
                start = i;
                break;
            }
        }
        // No header yet: keep the bytes, later reports are appended behind.
        if (!start) return;
        const auto frameBegin = inBuffer_.begin() + static_cast<std::ptrdiff_t>(*start);
        std::vector<std::uint8_t> frame(frameBegin, frameBegin + kFrame);
        // Removes any junk bytes before the header together with the frame, so the loop always
        // makes progress.
        inBuffer_.erase(inBuffer_.begin(), frameBegin + kFrame);
        // A frame that fails to parse is already removed, so it is logged once and never retried.
        if (auto package = QXHIDPackage::init(frame)) {
            handleIncoming(*package);
        } else {
            QXLogger::log(OSLogType::Error, "Initialize package failed. Data is: " + hexDump(frame));
        }
    }
}

// MARK: - Output

void QXHIDManager::sendData(std::vector<std::uint8_t> data) {
    std::weak_ptr<QXHIDManager> weak = weak_from_this();
    // Callable from any thread: outQueue_ is only touched inside the block, on the main queue.
    mainQueue().async([weak, data = std::move(data)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->outQueue_.push_back(std::move(data));
        self->sendNextOutgoing();
    });
}

void QXHIDManager::sendNextOutgoing() {
    if (pausing_) {
        // Kept as a count, not as data. endPause() replays that many calls, and each call takes
        // the head of outQueue_.
        ++deferredSends_;
        return;
    }
    if (outQueue_.empty()) return;
    std::vector<std::uint8_t> data = std::move(outQueue_.front());
    outQueue_.pop_front();
    writeReport(data);
    QXLogger::log(OSLogType::Debug, "Out going hid message sent.");
    // Example: three frames queued together. The first is written and the pause starts; the next
    // two calls raise deferredSends_ to 2. After 3 ms, endPause() sends the second frame and stops
    // with 1 left; the next pause's end sends the third.
    pausing_ = true;
    std::weak_ptr<QXHIDManager> weak = weak_from_this();
    mainQueue().asyncAfter(kOutgoingPause, [weak] {
        if (auto self = weak.lock()) self->endPause();
    });
}

void QXHIDManager::endPause() {
    pausing_ = false;
    // The loop stops as soon as a send starts a new pause. A replay that finds outQueue_ empty
    // uses up a deferral without pausing, so the loop keeps draining the count.
    while (!pausing_ && deferredSends_ > 0) {
        --deferredSends_;
        sendNextOutgoing();
    }
}

void QXHIDManager::writeReport(const std::vector<std::uint8_t>& data) {
    // Only a frame-sized buffer is written, and only while a non-empty device list exists.
    if (!deviceList_ || data.size() != QXHIDPackage::kFrameSize || deviceList_->empty()) return;
    // Every listed interface except the IMU one gets the report. A failure is logged per device
    // and does not stop the others.
    for (platform::HidDeviceID device : *deviceList_) {
        if (imuDevice_ && device == *imuDevice_) continue;
        const platform::HidResult result = manager_->setReport(device, data.data(), data.size());
        if (result != platform::kHidSuccess) {
            QXLogger::log(OSLogType::Error, "Invalid result " + std::to_string(result));
        }
    }
}

void QXHIDManager::onResetOrientation() {
    if (!statisticEnabled) return;
    hidStatistic_.logStatistics();
    // A fresh statistic lacks its name and capacity, so both are set again, as in the constructor.
    hidStatistic_ = QXStatisticsUtil{};
    hidStatistic_.name = kStatisticName;
    hidStatistic_.capacity = kStatisticCapacity;
}

// MARK: - Commands

void QXHIDManager::sendGetDisplayMode() {
    sendData(QXHIDPackage(rawValue(QXHIDMsgType::getDisplayMode), {}).serialize());
    QXLogger::log(OSLogType::Info, "sendGetDisplayMode() outgoing message sent.");
    QXLogger::log(OSLogType::Info, "onConnectedNotification() called");
}

void QXHIDManager::setDisplayMode3D() {
    // The payload is the ASCII digit '2' (0x32); the 2D command below sends '1' (0x31).
    sendData(QXHIDPackage(rawValue(QXHIDMsgType::setDisplayMode), {'2'}).serialize());
    QXLogger::log(OSLogType::Info, "setDisplayMode3D() outgoing message sent.");
}

void QXHIDManager::setDisplayMode2D() {
    sendData(QXHIDPackage(rawValue(QXHIDMsgType::setDisplayMode), {'1'}).serialize());
    QXLogger::log(OSLogType::Info, "setDisplayMode2D() outgoing message sent.");
}

void QXHIDManager::sendSetIMUReportFQ(std::uint8_t frequency) {
    sendByte(frequency, rawValue(QXHIDMsgType::setIMUReportFQ), "sendSetIMUReportFQ(_:) outgoing message sent, set freq to ");
}

void QXHIDManager::sendSetVolume(std::uint8_t value) {
    sendByte(value, rawValue(QXHIDMsgType::setVolume), "sendSetVolume(_:) outgoing message sent. Try to set volume to ");
}

void QXHIDManager::sendSetBrightness(std::uint8_t value) {
    sendByte(value, rawValue(QXHIDMsgType::setBrightness),
             std::string("sendSetBrightness(_:)") + " outgoing message sent. Try to set brightness to ");
}

// One-byte payload; the log line ends with the value in decimal.
void QXHIDManager::sendByte(std::uint8_t value, std::uint16_t msgID, const std::string& logPrefix) {
    sendData(QXHIDPackage(msgID, {value}).serialize());
    QXLogger::log(OSLogType::Info, logPrefix + std::to_string(value));
}
