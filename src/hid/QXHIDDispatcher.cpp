#include "hid/QXHIDDispatcher.h"

#include <array>
#include <cstdio>
#include <string>

#include "hid/glass_analytics/QXReadDataTimeMsg.h"
#include "hid/glass_analytics/QXReadHostTimeMsg.h"
#include "hid/glass_analytics/QXReadUseDataTimeMsg.h"
#include "hid/glass_analytics/QXWriteHostTimeMsg.h"
#include "hid/messages/QX7911FWVersionFromMCUHIDMsg.h"
#include "hid/messages/QXAppVersionHIDMsg.h"
#include "hid/messages/QXBrightnessUpdateHIDMsg.h"
#include "hid/messages/QXDisplayFilmControlHIDMsg.h"
#include "hid/messages/QXGJumpToAppMsg.h"
#include "hid/messages/QXGJumpToBootMsg.h"
#include "hid/messages/QXGMCUFinishUpdateMsg.h"
#include "hid/messages/QXGMCUStartUpdateMsg.h"
#include "hid/messages/QXGMCUTransmitUpdateMsg.h"
#include "hid/messages/QXGet7911VersionMsg.h"
#include "hid/messages/QXGetBrightnessHIDMsg.h"
#include "hid/messages/QXGetDisplayDutyHIDMsg.h"
#include "hid/messages/QXGetDisplayModeHIDMsg.h"
#include "hid/messages/QXGetIMUBiasCorrectFlagHIDMsg.h"
#include "hid/messages/QXGetIMUReportFQHIDMsg.h"
#include "hid/messages/QXGetSonyColorHIDMsg.h"
#include "hid/messages/QXGetVolumeHIDMsg.h"
#include "hid/messages/QXGlassPSNHIDMsg.h"
#include "hid/messages/QXGlassSNHIDMsg.h"
#include "hid/messages/QXIMUBiasCorrectEventHIDMsg.h"
#include "hid/messages/QXIMUControlHIDMsg.h"
#include "hid/messages/QXIMUHIDMsg.h"
#include "hid/messages/QXIMUPinModeControlHIDMsg.h"
#include "hid/messages/QXOSDFinishUpdateMsg.h"
#include "hid/messages/QXOSDStartUpdateMsg.h"
#include "hid/messages/QXOSDTransmitUpdateMsg.h"
#include "hid/messages/QXOSDUpdateSuccessMsg.h"
#include "hid/messages/QXSetBrightnessHIDMsg.h"
#include "hid/messages/QXSetDisplayDutyHIDMsg.h"
#include "hid/messages/QXSetDisplayModeHIDMsg.h"
#include "hid/messages/QXSetIMUReportFQHIDMsg.h"
#include "hid/messages/QXSetSonyColorHIDMsg.h"
#include "hid/messages/QXSetVolumeHIDMsg.h"
#include "hid/messages/QXStart7911UpdateMsg.h"
#include "hid/messages/QXUpdate7911ProgressMsg.h"
#include "hid/messages/QXVolumeUpdateHIDMsg.h"
#include "runtime/Runtime.h"
#include "services/Digest.h"
#include "services/QXLogger.h"

namespace {

template <class Message>
std::unique_ptr<QXHIDMessageProtocol> make(const QXHIDPackage& package) {
    std::optional<Message> message = Message::init(package);
    if (!message) return nullptr;
    return std::make_unique<Message>(std::move(*message));
}

using T = QXHIDMsgType;
constexpr std::array<QXHIDMessageRegistration, 40> kRegistry{{
    {T::appVersion, make<QXAppVersionHIDMsg>},
    {T::getBrightness, make<QXGetBrightnessHIDMsg>},
    {T::setBrightness, make<QXSetBrightnessHIDMsg>},
    {T::getDisplayMode, make<QXGetDisplayModeHIDMsg>},
    {T::setDisplayMode, make<QXSetDisplayModeHIDMsg>},
    {T::getDisplayDuty, make<QXGetDisplayDutyHIDMsg>},
    {T::setDisplayDuty, make<QXSetDisplayDutyHIDMsg>},
    {T::glassSN, make<QXGlassSNHIDMsg>},
    {T::glassPSN, make<QXGlassPSNHIDMsg>},
    {T::glass7911FWVerionFromMCU, make<QX7911FWVersionFromMCUHIDMsg>},
    {T::start7911Update, make<QXStart7911UpdateMsg>},
    {T::displayFilmControl, make<QXDisplayFilmControlHIDMsg>},
    {T::imuPinModeControl, make<QXIMUPinModeControlHIDMsg>},
    {T::imuControl, make<QXIMUControlHIDMsg>},
    {T::get7911Version, make<QXGet7911VersionMsg>},
    {T::setIMUReportFQ, make<QXSetIMUReportFQHIDMsg>},
    {T::getIMUReportFQ, make<QXGetIMUReportFQHIDMsg>},
    {T::setSonyColor, make<QXSetSonyColorHIDMsg>},
    {T::getSonyColor, make<QXGetSonyColorHIDMsg>},
    {T::brightnessUpdate, make<QXBrightnessUpdateHIDMsg>},
    {T::volumeUpdate, make<QXVolumeUpdateHIDMsg>},
    {T::update7911Progress, make<QXUpdate7911ProgressMsg>},
    {T::imu, make<QXIMUHIDMsg>},
    {T::imuBiasCorrectEvent, make<QXIMUBiasCorrectEventHIDMsg>},
    {T::osdUpdateSuccess, make<QXOSDUpdateSuccessMsg>},
    {T::getVolume, make<QXGetVolumeHIDMsg>},
    {T::setVolume, make<QXSetVolumeHIDMsg>},
    {T::writeHostTime, make<QXWriteHostTimeMsg>},
    {T::readHostTime, make<QXReadHostTimeMsg>},
    {T::readDataTime, make<QXReadDataTimeMsg>},
    {T::readUseDataTime, make<QXReadUseDataTimeMsg>},
    {T::jumpToApp, make<QXGJumpToAppMsg>},
    {T::jumpToBoot, make<QXGJumpToBootMsg>},
    {T::glassUpdateStart, make<QXGMCUStartUpdateMsg>},
    {T::glassUpdateTransmit, make<QXGMCUTransmitUpdateMsg>},
    {T::glassUpdateFinish, make<QXGMCUFinishUpdateMsg>},
    {T::getIMUBiasCorrectFlag, make<QXGetIMUBiasCorrectFlagHIDMsg>},
    {T::osdUpdateStart, make<QXOSDStartUpdateMsg>},
    {T::osdUpdateTransmit, make<QXOSDTransmitUpdateMsg>},
    {T::osdUpdateFinish, make<QXOSDFinishUpdateMsg>},
}};

QXHIDMessageRegistration::Factory factoryFor(std::uint16_t msgID) {
    const auto type = QXHIDMsgTypeFromRaw(msgID);
    if (!type) return nullptr;
    for (const auto& entry : kRegistry) {
        if (entry.type == *type) return entry.make;
    }
    return nullptr;
}

std::string lowerHex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}  // namespace

std::span<const QXHIDMessageRegistration> messageRegistry() { return kRegistry; }

void handleIncoming(const QXHIDPackage& package) {
    const auto factory = factoryFor(package.msgID);
    if (!factory) {
        QXLogger::log(OSLogType::Error, "Unknown msgID: 0x" + lowerHex(package.msgID) +
                                            ", ignore incoming payload: " + hexDump(package.payload));
        return;
    }
    // A length below 12 or above 58 names no payload this frame can hold;
    // such a frame never reaches a message type.
    auto payload = package.meaningfulPayload();
    if (!payload) {
        QXLogger::log(OSLogType::Error, "Invalid length: " + std::to_string(package.length) + " of msgID: 0x" +
                                            lowerHex(package.msgID) + ", ignore incoming payload: " +
                                            hexDump(package.payload));
        return;
    }
    QXHIDPackage cut = package;
    cut.payload = std::move(*payload);
    // Already on the main queue (the frame came from the service's input
    // callback): the message is handled at once. What its handler posts for
    // observers goes through postOnMainQueue, the path's one hop, so that no
    // observer runs inside the framing loop.
    std::shared_ptr<QXHIDMessageProtocol> message = factory(cut);
    if (message) message->didReceived();
}
