#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/HidService.h"
#include "runtime/NotificationCenter.h"
#include "services/QXStatisticsUtil.h"

// The one link to the glasses' HID interfaces: it matches every interface of
// the maker's vendor ID, announces attach and detach, frames the incoming
// 64-byte reports and hands the frames to the dispatcher, and writes queued
// frames as output reports one at a time, 3 ms apart on the runtime clock.
// Everything but sendData() runs on the main queue.
class QXHIDManager : public std::enable_shared_from_this<QXHIDManager> {
public:
    // The maker's USB vendor ID, the configuration value the devices are
    // matched by.
    static constexpr std::uint16_t kVendorID = 0x35CA;
    // The pause after each written frame.
    static constexpr double kOutgoingPause = 0.003;
    // Received bytes that hold no frame header are kept up to this bound;
    // beyond it the oldest are dropped.
    static constexpr std::size_t kInBufferCapacity = 4096;

    // Created on first use with the HID service installed in the runtime;
    // creating it opens the link.
    static std::shared_ptr<QXHIDManager> shared();

    QXHIDManager();
    ~QXHIDManager();
    QXHIDManager(const QXHIDManager&) = delete;
    QXHIDManager& operator=(const QXHIDManager&) = delete;

    // Queues one serialised frame. Any thread; returns at once.
    void sendData(std::vector<std::uint8_t> data);

    // The commands; each queues one frame and logs one line.
    void sendGetDisplayMode();
    void setDisplayMode3D();
    void setDisplayMode2D();
    void sendSetIMUReportFQ(std::uint8_t frequency);
    void sendSetVolume(std::uint8_t value);
    void sendSetBrightness(std::uint8_t value);

    bool connected() const { return connected_; }
    // "ProductID" of the first listed device; 0 without one.
    int productID() const;

    // State a test or a peer may look at.
    const std::optional<std::vector<platform::HidDeviceID>>& deviceList() const { return deviceList_; }
    std::optional<platform::HidDeviceID> imuDevice() const { return imuDevice_; }
    std::size_t outQueueCount() const { return outQueue_.size(); }
    std::size_t inBufferCount() const { return inBuffer_.size(); }
    const QXStatisticsUtil& hidStatistic() const { return hidStatistic_; }
    bool statisticEnabled = true;

    // The service's input callback, on the main queue: checks the result,
    // tells the IMU interface apart, then frames the report. Public for the
    // benchmark, which measures the path from here.
    void input(platform::HidResult result, platform::HidDeviceID device, std::vector<std::uint8_t> report);
    // The input path after those checks: frames the bytes of one input
    // report. Public for the fuzzer, which feeds it directly.
    void receiveReport(const std::vector<std::uint8_t>& report);

private:
    void initializeHID();
    void attach(platform::HidResult result, platform::HidDeviceID device);
    void detach(platform::HidResult result, platform::HidDeviceID device);
    void connect();
    void recordReportInterval();
    void processInBuffer();
    void sendNextOutgoing();
    void writeReport(const std::vector<std::uint8_t>& data);
    void sendByte(std::uint8_t value, std::uint16_t msgID, const std::string& logPrefix);
    void onResetOrientation();
    void endPause();

    std::shared_ptr<platform::HidService> manager_;
    std::optional<std::vector<platform::HidDeviceID>> deviceList_;
    std::optional<platform::HidDeviceID> imuDevice_;
    std::deque<std::vector<std::uint8_t>> outQueue_;
    std::vector<std::uint8_t> inBuffer_;
    std::optional<double> lastDate_;
    QXStatisticsUtil hidStatistic_;
    bool connected_ = false;

    // Writes are paced: while a pause runs, each request to send is kept and
    // replayed in order once it ends, as if the main thread had slept.
    bool pausing_ = false;
    std::size_t deferredSends_ = 0;
    rt::ObserverToken reorientToken_;
    std::once_flag initializeOnce_;
};
