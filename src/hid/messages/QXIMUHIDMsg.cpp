/*
 * Decodes one IMU sample into three angles and a mode byte, keeps the raw payload and build time,
 * and posts the angles on the main queue.
 */
#include "hid/messages/QXIMUHIDMsg.h"

#include <bit>
#include <string>

#include "hid/QXHIDNotifications.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"

namespace {

// Caller must ensure offset + 3 is inside bytes; the four bytes are joined most significant first,
// then bit_cast reinterprets them, so 3F 80 00 00 gives 1.0.
float floatBE(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes[offset]) << 24 |
                               static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
                               static_cast<std::uint32_t>(bytes[offset + 2]) << 8 |
                               static_cast<std::uint32_t>(bytes[offset + 3]);
    return std::bit_cast<float>(bits);
}

}  // namespace

std::optional<QXIMUHIDMsg> QXIMUHIDMsg::init(const QXHIDPackage& package) {
    const auto& payload = package.payload;
    // Seventeen bytes are needed because the mode byte sits at index 16.
    if (payload.size() < kMinimumPayload) return std::nullopt;
    QXIMUHIDMsg message;
    message.roll = floatBE(payload, 0);
    message.pitch = floatBE(payload, 4);
    message.yaw = floatBE(payload, 8);
    message.cr = payload[16];
    message.mPayload = payload;
    message.receivedTS = rt::Runtime::current().clock().now();
    // A non-Euler mode is only logged; the message is still returned.
    if (message.cr != kEulerAngleMode) {
        QXLogger::log(OSLogType::Error, "Invalid cr mode: " + std::to_string(message.cr) +
                                            ", expected eular angle mode which value is 1.");
    }
    return message;
}

void QXIMUHIDMsg::didReceived() const {
    postOnMainQueue(qxnotification::QXReceiveIMUDataNotification,
                    {{"pitch", static_cast<double>(pitch)}, {"yaw", static_cast<double>(yaw)}, {"roll", static_cast<double>(roll)}});
}
