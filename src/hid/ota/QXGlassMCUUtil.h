#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hid/ota/QXGlassOTATransfer.h"
#include "hid/ota/QXGlassOTAUtilDelegates.h"
#include "runtime/NotificationCenter.h"

// Moves one firmware image into the glasses' main MCU while their boot loader
// runs: a start frame with the 24-byte image header, the rest in chunks of
// 46 bytes each acknowledged by the glasses, then a finish frame. Every step
// is guarded by a retryer, refused chunks are sent again up to 600 times per
// transfer, and the transfer ends in exactly one success or failure report.
// Main queue only.
class QXGlassMCUUtil : public QXGlassOTATransfer<QXGlassMCUUtil> {
public:
    static constexpr std::size_t kHeaderSize = 24;
    static constexpr int kChunkRetryLimit = 5;
    static constexpr double kChunkRetryInterval = 0.5;
    static constexpr int kFinishRetryLimit = 2;
    static constexpr double kFinishRetryInterval = 1.0;

    ~QXGlassMCUUtil();
    QXGlassMCUUtil(const QXGlassMCUUtil&) = delete;
    QXGlassMCUUtil& operator=(const QXGlassMCUUtil&) = delete;

    void startUpdate();
    // Stops every timer and observer; no report follows.
    void cancel();

    std::vector<std::uint8_t> firmwareData;
    std::size_t payloadSize = 46;
    int maxRetryLimit = 600;
    int retryCount = 0;
    bool firstPackageSent = false;
    std::size_t offset = 0;
    std::weak_ptr<QXGlassMCUUtilDelegate> delegate;

    // An image must carry its header and at least one byte behind it.
    static bool isValidImage(const std::vector<std::uint8_t>& data) { return data.size() > kHeaderSize; }

private:
    friend class QXGlassOTATransfer<QXGlassMCUUtil>;

    explicit QXGlassMCUUtil(std::vector<std::uint8_t> data);
    void onOTAMessage(const rt::Notification& notification);
    void sendPayload();
    void transmitPayload();
    void sendNextPayload();
    void _sendFinishingMessage();
    void sendFinishFrame();
    void handleOTAFailure();
};
