#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMsgType.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Value.h"

class QXRetryer;

// What a chip's transfer of the firmware update is made of whichever chip it
// feeds (the main MCU, the OSD controller): its two observers, the retryer
// that guards the step in flight, and the chunk-by-chunk walk through the
// data with the refusals it tolerates. `Transfer` is the chip's util, which
// keeps the fields of the walk (`firmwareData`, `payloadSize`, `offset`,
// `retryCount`, `maxRetryLimit`) and the steps that differ from chip to chip
// (`onOTAMessage`, `sendPayload`, `_sendFinishingMessage`,
// `handleOTAFailure`). Main queue only.
template <class Transfer>
class QXGlassOTATransfer : public std::enable_shared_from_this<Transfer> {
public:
    // Registers the observers; hold the result in a shared_ptr.
    static std::shared_ptr<Transfer> make(std::vector<std::uint8_t> firmwareData);

    rt::ObserverToken token0, token1;

protected:
    QXGlassOTATransfer() = default;
    ~QXGlassOTATransfer() = default;

    static void sendFrame(QXHIDMsgType type, const std::vector<std::uint8_t>& payload);
    // An acknowledgement's value; absent when the key is missing or its value
    // is not an integer.
    static std::optional<std::int64_t> intValue(const std::map<std::string, rt::Value>& info, const char* key);

    void addObservers();
    // Repeats `resend` under a retryer that any OTA message restarts and that
    // fails the update when it runs out; it replaces the one running.
    void guard(int limit, double interval, std::function<void(Transfer&)> resend);
    // No step runs or repeats after this.
    void end();
    // The bytes of `firmwareData` from `offset`, at most `payloadSize`.
    std::vector<std::uint8_t> chunk() const;
    // After an accepted chunk: the next one, or the finishing message after
    // the last (and `offset` back to 0). Whether a chunk went out.
    bool sendNextChunk();
    // A refused chunk goes again, with `resendLine` logged, while the
    // transfer's refusals stay within `maxRetryLimit`; past it the update fails.
    void chunkRefused(const std::string& resendLine);

    std::shared_ptr<QXRetryer> retryer_;
    bool ended_ = false;

private:
    Transfer& transfer() { return static_cast<Transfer&>(*this); }
    const Transfer& transfer() const { return static_cast<const Transfer&>(*this); }
};
