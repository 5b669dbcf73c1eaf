#pragma once

#include <memory>
#include <span>

#include "hid/QXHIDMessageProtocol.h"
#include "hid/QXHIDMsgType.h"
#include "hid/QXHIDPackage.h"

// Builds the message a frame's ID names and runs its didReceived() at once
// (the caller is on the main queue). Unknown IDs (the R27 family among them) are logged and
// dropped, as are frames whose length field no payload can have.
void handleIncoming(const QXHIDPackage& package);

// The message registry: one entry per message type the link understands.
struct QXHIDMessageRegistration {
    using Factory = std::unique_ptr<QXHIDMessageProtocol> (*)(const QXHIDPackage& package);
    QXHIDMsgType type;
    Factory make;
};
std::span<const QXHIDMessageRegistration> messageRegistry();
