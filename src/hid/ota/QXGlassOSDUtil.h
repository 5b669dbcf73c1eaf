#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hid/ota/QXGlassOTATransfer.h"
#include "hid/ota/QXGlassOTAUtilDelegates.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Timer.h"

// Moves the OSD controller's data into the glasses once the other chips are
// done: 2 s after it is asked to, a start frame, then chunks of 44 data bytes
// behind a 16-bit sequence number, each acknowledged, then a finish frame and
// the glasses' final result. Refused chunks are sent again up to 300 times per
// transfer; every wait is bounded, and the transfer ends in exactly one
// success or failure report. Main queue only.
class QXGlassOSDUtil : public QXGlassOTATransfer<QXGlassOSDUtil> {
public:
    static constexpr double kStartDelay = 2.0;
    static constexpr int kRetryLimit = 5;
    static constexpr double kRetryInterval = 0.5;
    static constexpr int kFinishRetryLimit = 2;
    static constexpr double kFinishRetryInterval = 1.0;
    // The glasses report the result of writing the data after the finish
    // acknowledgement; past this the update has failed.
    static constexpr double kResultTimeout = 30.0;
    // The sequence number has 16 bits.
    static constexpr std::size_t kMaxChunks = 65535;
    static constexpr std::size_t kPayloadSize = 44;
    // The most data one transfer can address.
    static constexpr std::size_t kMaxDataBytes = kMaxChunks * kPayloadSize;

    ~QXGlassOSDUtil();
    QXGlassOSDUtil(const QXGlassOSDUtil&) = delete;
    QXGlassOSDUtil& operator=(const QXGlassOSDUtil&) = delete;

    void startUpdate();
    void cancel();

    std::vector<std::uint8_t> firmwareData;
    std::size_t payloadSize = kPayloadSize;
    float payloadRatio = 0.9f;
    int maxRetryLimit = 300;
    int retryCount = 0;
    bool firstPackageSent = false;
    std::size_t offset = 0;
    std::weak_ptr<QXGlassOSDUtilDelegate> delegate;

    // Data to send: not empty, and every chunk numbered within 16 bits.
    static bool isValidData(const std::vector<std::uint8_t>& data);

private:
    friend class QXGlassOTATransfer<QXGlassOSDUtil>;

    explicit QXGlassOSDUtil(std::vector<std::uint8_t> data);
    void begin();
    void onOTAMessage(const rt::Notification& notification);
    void sendStartFrame();
    void sendPayload();
    void transmitPayload();
    void sendNextPayload();
    void _sendFinishingMessage();
    void succeed(std::int64_t ack);
    void handleOTAFailure();
    void finish();
    void progress(float value);

    std::shared_ptr<rt::Timer> startTimer_;
    std::shared_ptr<rt::Timer> resultTimer_;
};
