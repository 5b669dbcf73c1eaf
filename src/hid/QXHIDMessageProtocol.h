#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDPackage.h"
#include "hid/messages/QXDisplayMode.h"
#include "hid/messages/QXHIDControlState.h"
#include "runtime/Value.h"

// The state in byte 0 of a reply payload. Only `success` means success; the
// other cases, and every byte outside the list, are failures alike.
enum class QXHIDReplyState : std::uint8_t {
    success = 0,
    failure1 = 1,
    failure2 = 2,
    failure3 = 3,
    failure4 = 4,
    failure5 = 5,
    failure6 = 6,
    failure7 = 7,
    failure8 = 8,
    failure9 = 9,
    failureUnknown = 255,
};

// True when byte 0 of the payload is the success state. A failure with a
// state to name logs it (debug) with a hex dump of the whole payload.
bool validatePayload(const std::vector<std::uint8_t>& payload);

// What every HID message type offers. A type is built by its static
// `init(package)`, which sees only the payload bytes that the frame's length
// covers and returns nothing when they make no message of that type; the
// dispatcher then calls didReceived() once on the main queue.
class QXHIDMessageProtocol {
public:
    virtual ~QXHIDMessageProtocol() = default;

    // The default handler: one info line naming the type.
    virtual void didReceived() const;
    virtual const char* typeName() const = 0;
};

// The payload rules the replies and notices share.
namespace qxhidrule {

// State checked and at least 2 bytes: byte 1.
std::optional<std::uint8_t> byteReply(const std::vector<std::uint8_t>& payload);
// At least 1 byte, no state check: byte 0.
std::optional<std::uint8_t> noticeByte(const std::vector<std::uint8_t>& payload);
// State checked and at least 2 bytes: open when byte 1 is not zero.
std::optional<QXHIDControlState> controlState(const std::vector<std::uint8_t>& payload);
// State checked and at least 2 bytes: byte 1 as a mode, mode2D for any other byte.
std::optional<QXDisplayMode> displayMode(const std::vector<std::uint8_t>& payload);
// State checked only.
bool stateOnly(const std::vector<std::uint8_t>& payload);
// Never fails: with the state checked and at least 5 bytes, the payload
// without its zero bytes, as ASCII with control characters removed (the text
// reaches log lines and request headers); empty text otherwise.
std::string text(const std::vector<std::uint8_t>& payload);
// Unsigned 32-bit little-endian at the offset; the caller checks the size.
std::uint32_t uint32LE(const std::vector<std::uint8_t>& payload, std::size_t offset);

}  // namespace qxhidrule

// Posting on the default notification centre, no sender: later on the main
// queue, or at once (the caller is on the main queue).
void postOnMainQueue(const char* name, rt::Value::Dictionary userInfo = {});
void postNow(const char* name, rt::Value::Dictionary userInfo = {});
