/*
 * Holds the payload rules the reply and notice messages share. validatePayload() accepts only the
 * success state in byte 0, and most qxhidrule readers run that check before reading further bytes.
 * noticeByte() reads byte 0 with no state check. The file also provides the default didReceived()
 * and two ways to post a notification: later on the main queue, or at once.
 */
#include "hid/QXHIDMessageProtocol.h"

#include <array>

#include "runtime/Runtime.h"
#include "services/Digest.h"
#include "services/QXLogger.h"

namespace {

// Success must stay first: validatePayload() compares the match against front().
constexpr std::array kReplyStates{
    QXHIDReplyState::success,  QXHIDReplyState::failure1, QXHIDReplyState::failure2,
    QXHIDReplyState::failure3, QXHIDReplyState::failure4, QXHIDReplyState::failure5,
    QXHIDReplyState::failure6, QXHIDReplyState::failure7, QXHIDReplyState::failure8,
    QXHIDReplyState::failure9, QXHIDReplyState::failureUnknown,
};

}  // namespace

bool validatePayload(const std::vector<std::uint8_t>& payload) {
    // An empty payload names no state, so there is nothing to log.
    if (payload.empty()) return false;
    const std::uint8_t state = payload[0];
    std::optional<QXHIDReplyState> matched;
    // A byte outside the list, such as 10, leaves matched empty. An empty optional never equals
    // success, so that payload is invalid.
    for (QXHIDReplyState candidate : kReplyStates) {
        if (static_cast<std::uint8_t>(candidate) == state) matched = candidate;
    }
    const bool valid = matched == kReplyStates.front();
    if (!valid) {
        QXLogger::log(OSLogType::Debug,
                      "Invalid payload, state is " + std::to_string(state) + ", payload is " + hexDump(payload));
    }
    return valid;
}

void QXHIDMessageProtocol::didReceived() const {
    QXLogger::log(OSLogType::Info, std::string(typeName()) + ": default incoming message handler triggered.");
}

namespace qxhidrule {

std::optional<std::uint8_t> byteReply(const std::vector<std::uint8_t>& payload) {
    // For example, {0, 42} gives 42, while {1, 42} gives nothing because of the failure state.
    if (!validatePayload(payload) || payload.size() < 2) return std::nullopt;
    return payload[1];
}

std::optional<std::uint8_t> noticeByte(const std::vector<std::uint8_t>& payload) {
    if (payload.empty()) return std::nullopt;
    return payload[0];
}

std::optional<QXHIDControlState> controlState(const std::vector<std::uint8_t>& payload) {
    if (!validatePayload(payload) || payload.size() < 2) return std::nullopt;
    // Any non-zero byte 1 means open; {0, 7} gives open.
    return payload[1] != 0 ? QXHIDControlState::open : QXHIDControlState::close;
}

std::optional<QXDisplayMode> displayMode(const std::vector<std::uint8_t>& payload) {
    if (!validatePayload(payload) || payload.size() < 2) return std::nullopt;
    // An unknown mode byte becomes mode2D instead of failing.
    return QXDisplayModeFromRaw(payload[1]).value_or(QXDisplayMode::mode2D);
}

bool stateOnly(const std::vector<std::uint8_t>& payload) { return validatePayload(payload); }

std::string text(const std::vector<std::uint8_t>& payload) {
    // For example, {0, 'A', 0, 'B', 0x0A} gives "AB": the state byte and the zero are skipped and
    // the newline is dropped. A single byte above 0x7F anywhere empties the whole result.
    if (!validatePayload(payload) || payload.size() < 5) return {};
    std::string result;
    for (std::uint8_t byte : payload) {
        if (byte == 0) continue;
        if (byte > 0x7F) return {};  // not ASCII
        // Control characters would forge log lines or break request headers.
        if (byte < 0x20 || byte == 0x7F) continue;
        result.push_back(static_cast<char>(byte));
    }
    return result;
}

std::uint32_t uint32LE(const std::vector<std::uint8_t>& payload, std::size_t offset) {
    // For example, bytes 78 56 34 12 at the offset give 0x12345678. Nothing checks that offset + 3
    // is in range.
    return static_cast<std::uint32_t>(payload[offset]) | static_cast<std::uint32_t>(payload[offset + 1]) << 8 |
           static_cast<std::uint32_t>(payload[offset + 2]) << 16 | static_cast<std::uint32_t>(payload[offset + 3]) << 24;
}

}  // namespace qxhidrule

void postOnMainQueue(const char* name, rt::Value::Dictionary userInfo) {
    // The name is copied into a std::string, so the caller's pointer only has to live for this
    // call.
    rt::Runtime::current().main().async([name = std::string(name), userInfo = std::move(userInfo)]() mutable {
        rt::Runtime::current().notificationCenter().post(std::move(name), nullptr, std::move(userInfo));
    });
}

void postNow(const char* name, rt::Value::Dictionary userInfo) {
    rt::Runtime::current().notificationCenter().post(name, nullptr, std::move(userInfo));
}
