/*
 * Simulates a pair of glasses on a HID bus for tests, with a control interface that takes 64-byte
 * host frames and returns reply frames, and an IMU interface that streams samples. setReport
 * checks a frame's header, length and checksum, records it and passes its message to the
 * firmware-update handler, then the command handler. Answers go through reply, emit and deliver,
 * which posts each report to the main queue after replyLatency. generation_ rises on each close,
 * unplug and jump, and every delayed block carries the generation it was made under, so it does
 * nothing once the device has gone. Test hooks drop, corrupt, split or refuse replies by count.
 */
#include "platform/sim/HidSimulatedGlasses.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "runtime/Runtime.h"

namespace platform {

namespace {

// The glasses' message IDs, as their firmware knows them.
enum Command : std::uint16_t {
    kAppVersion = 1,
    kGetBrightness = 5,
    kSetBrightness = 6,
    kGetDisplayMode = 7,
    kSetDisplayMode = 8,
    kGetDisplayDuty = 9,
    kSetDisplayDuty = 10,
    k7911FromMCU = 11,
    kDisplayFilm = 14,
    kIMUPinMode = 15,
    kSerialNumber = 16,
    kProductSerialNumber = 17,
    kIMUControl = 21,
    kGet7911Version = 22,
    kSetIMUFrequency = 24,
    kGetIMUFrequency = 25,
    kGetVolume = 50,
    kSetVolume = 51,
    kWriteHostTime = 52,
    kReadHostTime = 53,
    kReadDataTime = 54,
    kReadUseDataTime = 55,
    kSetColour = 60,
    kGetColour = 61,
    kGetIMUBiasFlag = 84,
    kStart7911Update = 12,
    kMCUUpdateStart = 63,
    kMCUUpdateTransmit = 64,
    kMCUUpdateFinish = 65,
    kJumpToApp = 66,
    kJumpToBoot = 68,
    kOSDUpdateStart = 96,
    kOSDUpdateTransmit = 97,
    kOSDUpdateFinish = 98,
    k7911ProgressNotice = 774,
    kOSDResultNotice = 784,
    kBrightnessNotice = 769,
    kVolumeNotice = 772,
    kIMUSample = 776,
    kIMUBiasNotice = 779,
};

constexpr std::uint8_t kOK = 0;
constexpr std::uint8_t kRefused = 1;
constexpr std::uint8_t kReplyHeader = 0xFC;
constexpr std::uint8_t kStreamHeader = 0xFD;
constexpr std::uint8_t kHostHeader = 0xFE;
// Frame layout as emit builds it and setReport reads it: bytes 0-1 marker and header, 2-3
// checksum, 4-5 length, 6-13 timestamp, 14-15 message ID, 16-17 zero, payload from 18, which
// leaves 46 bytes of the 64.
constexpr std::size_t kFrameSize = 64;
constexpr std::size_t kPayloadOffset = 18;
constexpr std::size_t kMaxPayload = 46;
constexpr std::uint8_t kStrayByte = 0x5A;
constexpr std::size_t kMCUHeaderSize = 24;
constexpr std::uint8_t k7911Progress = 2;

// CRC-16/XMODEM, bit by bit: the glasses' firmware has no table to spare.
std::uint16_t crc(const std::uint8_t* data, std::size_t count) {
    std::uint16_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 0x8000) ? static_cast<std::uint16_t>((value << 1) ^ 0x1021) : static_cast<std::uint16_t>(value << 1);
        }
    }
    return value;
}

// Lowest byte first: putLE(out, 0x0102, 2) appends 0x02 then 0x01.
void putLE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The float's bit pattern, most significant byte first, unlike the little-endian header fields.
void putBE(std::vector<std::uint8_t>& out, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

std::vector<std::uint8_t> text(const std::string& value) {
    std::vector<std::uint8_t> payload{kOK};
    // A status byte, then the string cut to 45 bytes so the whole payload fits the 46 available;
    // no terminator is added.
    payload.insert(payload.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(std::min(value.size(), kMaxPayload - 1)));
    return payload;
}

rt::Queue& mainQueue() { return rt::Runtime::current().main(); }

}  // namespace

SimulatedGlasses::SimulatedGlasses() : SimulatedGlasses(Configuration{}) {}

SimulatedGlasses::SimulatedGlasses(Configuration configuration)
    : state_(std::move(configuration)), pluggedIn_(state_.pluggedIn) {}

SimulatedGlasses::~SimulatedGlasses() {
    if (imuTimer_) imuTimer_->invalidate();
    if (imuOpenTimer_) imuOpenTimer_->invalidate();
}

double SimulatedGlasses::imuRateHz(std::uint8_t code) {
    static constexpr std::array<double, 6> kRates{0, 60, 120, 240, 500, 1000};
    // Codes 1 to 5 pick a rate, and 0 or anything above 5 falls back to 60 Hz: code 3 gives 240
    // Hz, so the stream timer fires every 1/240 s.
    return code < kRates.size() && code > 0 ? kRates[code] : kRates[1];
}

// MARK: - HidService

HidResult SimulatedGlasses::open(std::uint16_t vendorID, Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
    // Opening with another vendor ID succeeds but never attaches.
    opened_ = vendorID == state_.vendorID;
    if (opened_ && pluggedIn_) {
        std::weak_ptr<SimulatedGlasses> weak = weak_from_this();
        // Attaching is posted so the attach callbacks come after open returns; the block checks
        // state again, since close or unplug may come first.
        mainQueue().async([weak] {
            if (auto self = weak.lock(); self && self->opened_ && self->pluggedIn_ && !self->attached_) self->attachAll();
        });
    }
    return kHidSuccess;
}

void SimulatedGlasses::close() {
    opened_ = false;
    attached_ = false;
    // Raising the generation voids every delayed reply and notice already queued.
    ++generation_;
    callbacks_ = {};
    setIMUOpen(false);
    if (imuOpenTimer_) imuOpenTimer_->invalidate();
}

std::vector<HidDeviceID> SimulatedGlasses::copyDevices() {
    if (!attached_) return {};
    return {kControlInterface, kIMUInterface};
}

rt::Value SimulatedGlasses::getProperty(HidDeviceID device, const std::string& key) {
    if (!attached_ || (device != kControlInterface && device != kIMUInterface)) return {};
    // The product ID follows which firmware is running.
    if (key == "ProductID") return static_cast<int>(state_.bootLoaderRunning ? state_.bootProductID : state_.productID);
    if (key == "VendorID") return static_cast<int>(state_.vendorID);
    return {};
}

HidResult SimulatedGlasses::setReport(HidDeviceID device, const std::uint8_t* data, std::size_t length) {
    if (!attached_ || (device != kControlInterface && device != kIMUInterface)) return kHidNoDevice;
    if (length != kFrameSize) return kHidBadLength;
    // Every write of the right length is recorded with its time, including ones ignored below.
    writes_.push_back(Write{rt::Runtime::current().clock().uptime(), device, std::vector<std::uint8_t>(data, data + length)});
    // The IMU interface only streams; what is written to it is ignored.
    if (device != kControlInterface) return kHidSuccess;
    // Frames that fail any check still return kHidSuccess and get no reply.
    if (data[0] != 0xFF || data[1] != kHostHeader) return kHidSuccess;
    const std::uint16_t frameLength = static_cast<std::uint16_t>(data[4] | data[5] << 8);
    // Lengths 12 to 58 allow payloads of 0 to 46 bytes.
    if (frameLength < 12 || frameLength > 58) return kHidSuccess;
    const std::uint16_t stored = static_cast<std::uint16_t>(data[2] | data[3] << 8);
    // The checksum covers the length field through the payload: a 2-byte payload has length 14, so
    // 16 bytes from offset 4 are summed.
    if (crc(data + 4, frameLength + 2u) != stored) return kHidSuccess;
    const std::uint16_t msgID = static_cast<std::uint16_t>(data[14] | data[15] << 8);
    std::vector<std::uint8_t> payload(data + kPayloadOffset, data + kPayloadOffset + (frameLength - 12));
    // Recorded before handling, so unknown IDs appear too.
    commands_.push_back(msgID);
    if (handleFirmwareCommand(msgID, payload)) return kHidSuccess;
    handleCommand(msgID, payload);
    return kHidSuccess;
}

// MARK: - Commands

void SimulatedGlasses::handleCommand(std::uint16_t msgID, const std::vector<std::uint8_t>& payload) {
    const auto first = [&payload]() -> std::optional<std::uint8_t> {
        if (payload.empty()) return std::nullopt;
        return payload[0];
    }();
    const auto level = [&](std::uint8_t& field) -> std::vector<std::uint8_t> {
        // Level settings accept 0 to levelCount - 1 and otherwise refuse, echoing the unchanged
        // value: with a levelCount of 8, 7 is taken and 8 refused.
        if (!first || *first >= state_.levelCount) return {kRefused, field};
        field = *first;
        return {kOK, field};
    };
    switch (msgID) {
        case kAppVersion: reply(msgID, text(state_.appVersion)); break;
        case kSerialNumber: reply(msgID, text(state_.serialNumber)); break;
        case kProductSerialNumber: reply(msgID, text(state_.productSerialNumber)); break;
        case kGet7911Version: reply(msgID, text(state_.version7911)); break;
        case k7911FromMCU: reply(msgID, text(state_.version7911FromMCU)); break;
        case kGetBrightness: reply(msgID, {kOK, state_.brightness}); break;
        case kSetBrightness: reply(msgID, level(state_.brightness)); break;
        case kGetVolume: reply(msgID, {kOK, state_.volume}); break;
        case kSetVolume: reply(msgID, level(state_.volume)); break;
        case kGetDisplayMode: reply(msgID, {kOK, state_.displayMode}); break;
        case kSetDisplayMode:
            // Modes are the characters '1' to '4', not the numbers.
            if (!first || *first < '1' || *first > '4') {
                reply(msgID, {kRefused, state_.displayMode});
            } else {
                // An ignored command is acknowledged as the glasses do when
                // their mode switch hangs: the display stays as it was.
                if (ignoreDisplayModes_ == 0) setDisplayMode(*first);
                else if (ignoreDisplayModes_ > 0) --ignoreDisplayModes_;
                reply(msgID, {kOK, state_.displayMode});
            }
            break;
        case kGetDisplayDuty: reply(msgID, {kOK, state_.displayDuty}); break;
        case kSetDisplayDuty:
            if (first) state_.displayDuty = *first;
            // The duty reply carries only the status byte.
            reply(msgID, {first ? kOK : kRefused});
            break;
        case kGetColour: reply(msgID, {kOK, state_.colour}); break;
        case kSetColour:
            if (first) state_.colour = *first;
            reply(msgID, {first ? kOK : kRefused, state_.colour});
            break;
        case kSetIMUFrequency:
            // A rejected frequency is still answered with OK and the old frequency, and the stream
            // keeps its old rate.
            if (first && rejectIMUFrequency_ > 0) {
                --rejectIMUFrequency_;
            } else if (first) {
                state_.imuFrequency = *first;
                // The stream restarts so the new rate takes effect at once.
                restartIMUStream();
            }
            reply(msgID, {first ? kOK : kRefused, state_.imuFrequency});
            break;
        case kGetIMUFrequency: reply(msgID, {kOK, state_.imuFrequency}); break;
        case kIMUControl:
            // setIMUOpen cannot open while detached; the reply carries the resulting state, not
            // the request.
            if (first) setIMUOpen(*first != 0);
            reply(msgID, {first ? kOK : kRefused, static_cast<std::uint8_t>(imuOpen_)});
            break;
        case kDisplayFilm:
            if (first) displayFilm_ = *first != 0;
            reply(msgID, {first ? kOK : kRefused, static_cast<std::uint8_t>(displayFilm_)});
            break;
        case kIMUPinMode:
            if (first) imuPinMode_ = *first != 0;
            reply(msgID, {first ? kOK : kRefused, static_cast<std::uint8_t>(imuPinMode_)});
            break;
        case kGetIMUBiasFlag: reply(msgID, {kOK, static_cast<std::uint8_t>(state_.imuBiasCorrected)}); break;
        case kWriteHostTime: {
            if (payload.size() < 4) {
                reply(msgID, {kRefused});
                break;
            }
            // Little-endian; the top byte is widened before the 24-bit shift so the shift is not
            // done in int.
            state_.hostTime = static_cast<std::uint32_t>(payload[0] | payload[1] << 8 | payload[2] << 16 |
                                                         static_cast<std::uint32_t>(payload[3]) << 24);
            std::vector<std::uint8_t> out{kOK};
            putLE(out, state_.hostTime, 4);
            reply(msgID, out);
            break;
        }
        case kReadHostTime: {
            std::vector<std::uint8_t> out{kOK};
            putLE(out, state_.hostTime, 4);
            reply(msgID, out);
            break;
        }
        case kReadDataTime: {
            std::vector<std::uint8_t> out{kOK};
            // Three 4-byte counters after the status: a 13-byte payload.
            for (std::uint32_t value : {state_.counters.time2D, state_.counters.time3D, state_.counters.totalTime}) {
                putLE(out, value, 4);
            }
            reply(msgID, out);
            break;
        }
        case kReadUseDataTime: {
            const auto& c = state_.counters;
            std::vector<std::uint8_t> out{kOK};
            // Six 4-byte counters after the status: a 25-byte payload.
            for (std::uint32_t value : {c.keyPress, c.plugIn, c.ota, c.switch23D, c.displayFilm, c.imuOpen}) {
                putLE(out, value, 4);
            }
            reply(msgID, out);
            break;
        }
        default:
            // Commands these glasses do not know get no answer.
            break;
    }
}

void SimulatedGlasses::reply(std::uint16_t msgID, std::vector<std::uint8_t> payload) {
    // Checked in order: the global drop count, then the per-message drop count, then corruption; a
    // dropped reply uses no corruption count.
    if (dropReplies_ > 0) {
        --dropReplies_;
        return;
    }
    if (auto it = dropRepliesTo_.find(msgID); it != dropRepliesTo_.end() && it->second > 0) {
        --it->second;
        return;
    }
    const bool bad = corruptReplies_ > 0;
    if (bad) --corruptReplies_;
    // Every reply leaves on the control interface under the reply header.
    emit(kControlInterface, kReplyHeader, msgID, payload, bad);
}

void SimulatedGlasses::emit(HidDeviceID device, std::uint8_t header1, std::uint16_t msgID,
                            const std::vector<std::uint8_t>& payload, bool badCRC) {
    // Payloads longer than 46 bytes are cut off.
    const std::size_t n = std::min(payload.size(), kMaxPayload);
    std::vector<std::uint8_t> frame{0xFF, header1, 0, 0};
    const auto length = static_cast<std::uint16_t>(12 + n);
    putLE(frame, length, 2);
    // The glasses stamp their frames with microseconds of uptime.
    putLE(frame, static_cast<std::uint64_t>(rt::Runtime::current().clock().uptime() * 1e6), 8);
    putLE(frame, msgID, 2);
    putLE(frame, 0, 2);
    frame.insert(frame.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
    frame.resize(kFrameSize, 0);
    // Summed over the same span setReport checks; XOR with a non-zero mask always makes the stored
    // sum differ from the true one.
    std::uint16_t sum = crc(frame.data() + 4, length + 2u);
    if (badCRC) sum ^= 0xA5A5;
    frame[2] = static_cast<std::uint8_t>(sum);
    frame[3] = static_cast<std::uint8_t>(sum >> 8);

    // Stray bytes push the frame across two reports; the rest of the second
    // report is zero filling.
    if (strayBytes_ > 0) {
        // Stray bytes are capped at 63 so the frame begins in the first report: 5 stray bytes put
        // the frame's first 59 bytes in report one and its last 5 in report two, followed by 59
        // zeros. The whole count is used up by one frame.
        std::vector<std::uint8_t> stream(std::min<std::size_t>(strayBytes_, kFrameSize - 1), kStrayByte);
        strayBytes_ = 0;
        stream.insert(stream.end(), frame.begin(), frame.end());
        stream.resize(2 * kFrameSize, 0);
        deliver(device, std::vector<std::uint8_t>(stream.begin(), stream.begin() + kFrameSize));
        deliver(device, std::vector<std::uint8_t>(stream.begin() + kFrameSize, stream.end()));
        return;
    }
    deliver(device, std::move(frame));
}

void SimulatedGlasses::deliver(HidDeviceID device, std::vector<std::uint8_t> report) {
    // Reports made while closed or detached are dropped here; the generation check at delivery
    // drops those queued before a later detach or close.
    if (!opened_ || !attached_) return;
    std::weak_ptr<SimulatedGlasses> weak = weak_from_this();
    mainQueue().asyncAfter(state_.replyLatency, [weak, device, generation = generation_, report = std::move(report)]() mutable {
        auto self = weak.lock();
        if (!self || self->generation_ != generation || !self->callbacks_.input) return;
        self->callbacks_.input(kHidSuccess, device, std::move(report));
    });
}

// MARK: - Firmware update

bool SimulatedGlasses::handleFirmwareCommand(std::uint16_t msgID, const std::vector<std::uint8_t>& payload) {
    switch (msgID) {
        case kStart7911Update: case kMCUUpdateStart: case kMCUUpdateTransmit: case kMCUUpdateFinish:
        case kJumpToApp: case kJumpToBoot: case kOSDUpdateStart: case kOSDUpdateTransmit: case kOSDUpdateFinish:
            break;
        default:
            return false;
    }
    // A refused acknowledgement leaves the update state untouched.
    if (auto it = refuseAcks_.find(msgID); it != refuseAcks_.end() && it->second > 0) {
        --it->second;
        reply(msgID, {kRefused});
        return true;
    }
    const bool boot = state_.bootLoaderRunning;
    const auto acknowledge = [&](bool accepted) { reply(msgID, {accepted ? kOK : kRefused}); };
    switch (msgID) {
        case kJumpToBoot:
            acknowledge(true);
            // Acknowledged either way, but the jump happens only out of the other firmware; with
            // ignoreJumps_ set the glasses stay where they are.
            if (!boot && !ignoreJumps_) jump(true);
            break;
        case kJumpToApp:
            acknowledge(true);
            if (boot && !ignoreJumps_) jump(false);
            break;
        // The main MCU is written by the boot loader only: a start frame
        // with the image header, the rest in chunks, then the finish.
        case kMCUUpdateStart:
            if (!boot || payload.size() < kMCUHeaderSize) {
                acknowledge(false);
                break;
            }
            // Only the first 24 bytes of the start frame are kept as the start of the image.
            mcuImage_.assign(payload.begin(), payload.begin() + kMCUHeaderSize);
            mcuReceiving_ = true;
            acknowledge(true);
            break;
        case kMCUUpdateTransmit:
            if (!boot || !mcuReceiving_ || payload.empty()) {
                acknowledge(false);
                break;
            }
            mcuImage_.insert(mcuImage_.end(), payload.begin(), payload.end());
            acknowledge(true);
            break;
        case kMCUUpdateFinish:
            if (!boot || !mcuReceiving_) {
                acknowledge(false);
                break;
            }
            mcuReceiving_ = false;
            // Tests see the image only once the finish is accepted.
            writtenMCUImage_ = mcuImage_;
            acknowledge(true);
            break;
        // The OSD controller is written while the application runs, in
        // chunks numbered from 1; a chunk sent again after a lost
        // acknowledgement is acknowledged and not written twice.
        case kOSDUpdateStart:
            if (boot) {
                acknowledge(false);
                break;
            }
            osdReceiving_ = true;
            osdChunks_ = 0;
            osdData_.clear();
            acknowledge(true);
            break;
        case kOSDUpdateTransmit: {
            if (boot || !osdReceiving_ || payload.size() < 2) {
                acknowledge(false);
                break;
            }
            // Two-byte little-endian chunk number ahead of the data.
            const std::size_t sequence = payload[0] | payload[1] << 8;
            if (sequence == osdChunks_ + 1) {
                osdData_.insert(osdData_.end(), payload.begin() + 2, payload.end());
                ++osdChunks_;
                acknowledge(true);
            } else {
                // With 3 chunks taken, chunk 4 is written, chunk 3 is acknowledged without
                // writing, and chunk 5, or chunk 0 before any chunk, is refused.
                acknowledge(sequence == osdChunks_ && sequence > 0);
            }
            break;
        }
        case kOSDUpdateFinish: {
            if (boot || !osdReceiving_) {
                acknowledge(false);
                break;
            }
            osdReceiving_ = false;
            writtenOSDData_ = osdData_;
            acknowledge(true);
            std::weak_ptr<SimulatedGlasses> weak = weak_from_this();
            // The result follows after osdResultDelay and is dropped if the glasses close, unplug
            // or jump first.
            mainQueue().asyncAfter(state_.osdResultDelay, [weak, generation = generation_] {
                auto self = weak.lock();
                if (!self || self->generation_ != generation) return;
                // Sent through reply, so the drop and corruption counts apply.
                self->reply(kOSDResultNotice, {self->state_.osdResult});
            });
            break;
        }
        case kStart7911Update:
            if (boot) {
                acknowledge(false);
                break;
            }
            acknowledge(true);
            start7911Update();
            break;
    }
    return true;
}

void SimulatedGlasses::start7911Update() {
    ++updates7911_;
    // The glasses write the chip from the image their MCU holds and announce
    // each step; a detach ends the announcements.
    std::weak_ptr<SimulatedGlasses> weak = weak_from_this();
    std::vector<std::vector<std::uint8_t>> notices;
    // Each progress notice is {2, percent}; the last holds only the result byte.
    for (std::uint8_t percent : state_.update7911Progress) notices.push_back({k7911Progress, percent});
    notices.push_back({state_.update7911Result});
    double delay = 0;
    for (auto& notice : notices) {
        // Delays add up: with an interval of 0.5 and two progress steps, notices come at 0.5 and
        // 1.0 seconds and the result at 1.5.
        delay += state_.update7911NoticeInterval;
        mainQueue().asyncAfter(delay, [weak, generation = generation_, notice = std::move(notice)] {
            auto self = weak.lock();
            if (!self || self->generation_ != generation) return;
            self->reply(k7911ProgressNotice, notice);
        });
    }
}

void SimulatedGlasses::jump(bool toBootLoader) {
    // The glasses restart into the other firmware once the acknowledgement
    // of the jump is out: they leave the bus and come back under that
    // firmware's product ID.
    std::weak_ptr<SimulatedGlasses> weak = weak_from_this();
    mainQueue().asyncAfter(state_.replyLatency, [weak, toBootLoader, generation = generation_] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        const bool wasAttached = self->attached_;
        self->setIMUOpen(false);
        if (self->imuOpenTimer_) self->imuOpenTimer_->invalidate();
        self->attached_ = false;
        // The new generation voids replies still queued under the old firmware; the re-attach
        // block carries the new one.
        ++self->generation_;
        self->state_.bootLoaderRunning = toBootLoader;
        self->mcuReceiving_ = false;
        self->osdReceiving_ = false;
        // Detach is reported only if the host had the glasses attached and is still open.
        if (wasAttached && self->opened_ && self->callbacks_.detach) {
            self->callbacks_.detach(kHidSuccess, kControlInterface);
            self->callbacks_.detach(kHidSuccess, kIMUInterface);
        }
        mainQueue().asyncAfter(self->state_.reenumerateDelay, [weak, generation = self->generation_] {
            auto glasses = weak.lock();
            if (!glasses || glasses->generation_ != generation) return;
            if (glasses->opened_ && glasses->pluggedIn_ && !glasses->attached_) glasses->attachAll();
        });
    });
}

// MARK: - Cable and wearer

void SimulatedGlasses::attachAll() {
    // Set before the callbacks, so a callback calling copyDevices sees both interfaces.
    attached_ = true;
    if (callbacks_.attach) {
        callbacks_.attach(kHidSuccess, kControlInterface);
        callbacks_.attach(kHidSuccess, kIMUInterface);
    }
    // The boot loader has no IMU to open.
    if (!state_.openIMUOnAttach || state_.bootLoaderRunning) return;
    std::weak_ptr<SimulatedGlasses> weak = weak_from_this();
    // Cancels any earlier pending open, so at most one is scheduled.
    if (imuOpenTimer_) imuOpenTimer_->invalidate();
    imuOpenTimer_ = rt::Timer::schedule(mainQueue(), state_.imuOpenDelay, false, [weak](rt::Timer&) {
        auto self = weak.lock();
        if (!self || !self->attached_) return;
        // The glasses announce their IMU state of their own accord.
        self->setIMUOpen(true);
        // Sent through reply, so the drop and corruption counts apply to this unasked notice too.
        self->reply(kIMUControl, {kOK, 1});
    });
}

void SimulatedGlasses::plugIn() {
    if (pluggedIn_) return;
    pluggedIn_ = true;
    // Plugging in while closed only records it; open attaches later.
    if (!opened_) return;
    std::weak_ptr<SimulatedGlasses> weak = weak_from_this();
    mainQueue().async([weak] {
        if (auto self = weak.lock(); self && self->opened_ && self->pluggedIn_ && !self->attached_) self->attachAll();
    });
}

void SimulatedGlasses::unplug() {
    if (!pluggedIn_) return;
    pluggedIn_ = false;
    // Transfers in progress are abandoned, so further chunks are refused until a new start.
    mcuReceiving_ = false;
    osdReceiving_ = false;
    const bool wasAttached = attached_;
    setIMUOpen(false);
    if (imuOpenTimer_) imuOpenTimer_->invalidate();
    attached_ = false;
    ++generation_;
    if (!wasAttached || !opened_) return;
    // Copied now, so the detach is reported even if close clears callbacks_ before the block runs.
    auto detach = callbacks_.detach;
    mainQueue().async([detach] {
        if (!detach) return;
        detach(kHidSuccess, kControlInterface);
        detach(kHidSuccess, kIMUInterface);
    });
}

void SimulatedGlasses::pressBrightnessButton(std::uint8_t level) {
    state_.brightness = level;
    // Button notices go straight to emit, passing over the drop and corruption counts but not
    // stray bytes.
    emit(kControlInterface, kReplyHeader, kBrightnessNotice, {level}, false);
}

void SimulatedGlasses::pressVolumeButton(std::uint8_t level) {
    state_.volume = level;
    emit(kControlInterface, kReplyHeader, kVolumeNotice, {level}, false);
}

void SimulatedGlasses::reportIMUBias(std::uint8_t state) {
    // Only state 1 counts as corrected.
    state_.imuBiasCorrected = state == 1;
    emit(kControlInterface, kReplyHeader, kIMUBiasNotice, {state}, false);
}

// Only stored; the next IMU sample carries the new angles.
void SimulatedGlasses::setOrientation(float roll, float pitch, float yaw) {
    roll_ = roll;
    pitch_ = pitch;
    yaw_ = yaw;
}

// MARK: - IMU stream

void SimulatedGlasses::setIMUOpen(bool open) {
    // Never open while detached; either way the stream is stopped or restarted to match.
    imuOpen_ = open && attached_;
    restartIMUStream();
}

void SimulatedGlasses::restartIMUStream() {
    if (imuTimer_) {
        imuTimer_->invalidate();
        imuTimer_.reset();
    }
    if (!imuOpen_) return;
    std::weak_ptr<SimulatedGlasses> weak = weak_from_this();
    // Repeats every 1 / rate seconds until invalidated.
    imuTimer_ = rt::Timer::schedule(mainQueue(), 1.0 / imuRateHz(state_.imuFrequency), true, [weak](rt::Timer&) {
        if (auto self = weak.lock()) self->sendIMUSample();
    });
}

void SimulatedGlasses::sendIMUSample() {
    std::vector<std::uint8_t> payload;
    putBE(payload, roll_);
    putBE(payload, pitch_);
    putBE(payload, yaw_);
    // Three 4-byte angles, four zero bytes and a type byte: 17 bytes.
    payload.insert(payload.end(), {0, 0, 0, 0});
    payload.push_back(1);  // Euler angles
    ++imuSamplesSent_;
    // Goes straight to emit, so reply faults do not apply, except stray bytes.
    emit(kIMUInterface, kStreamHeader, kIMUSample, payload, false);
}

// MARK: - Display

void SimulatedGlasses::setDisplayMode(std::uint8_t mode) {
    const bool changed = mode != state_.displayMode;
    state_.displayMode = mode;
    // The mode is stored either way; observers hear only of a change.
    if (!changed) return;
    // A copy: an observer may add another.
    const auto observers = displayObservers_;
    for (const auto& observer : observers) observer(displaySize(), mode);
}

SimulatedGlasses::DisplaySize SimulatedGlasses::displaySize() const {
    // Mode '2' reports the wider side-by-side size; every other mode the 2D size.
    return state_.displayMode == '2' ? DisplaySize{3840, 1080} : DisplaySize{1920, 1080};
}

// Goes straight to setDisplayMode, so ignoreDisplayModeCommands does not apply.
void SimulatedGlasses::pressModeButton(std::uint8_t mode) { setDisplayMode(mode); }

void SimulatedGlasses::addDisplayObserver(DisplayObserver observer) { displayObservers_.push_back(std::move(observer)); }

// MARK: - Faults

void SimulatedGlasses::dropReplies(int count) { dropReplies_ += count; }
// Counts add up across calls.
void SimulatedGlasses::dropRepliesTo(std::uint16_t msgID, int count) { dropRepliesTo_[msgID] += count; }
void SimulatedGlasses::corruptReplies(int count) { corruptReplies_ += count; }
void SimulatedGlasses::injectStrayBytes(std::size_t count) { strayBytes_ += count; }
void SimulatedGlasses::rejectIMUFrequency(int count) { rejectIMUFrequency_ += count; }
void SimulatedGlasses::refuseAcks(std::uint16_t msgID, int count) { refuseAcks_[msgID] += count; }
void SimulatedGlasses::ignoreJumps(bool ignore) { ignoreJumps_ = ignore; }

// Replaces rather than adds to the count; a negative count ignores every mode command.
void SimulatedGlasses::ignoreDisplayModeCommands(int count) { ignoreDisplayModes_ = count; }

void SimulatedGlasses::sendRawReport(HidDeviceID device, std::vector<std::uint8_t> bytes) {
    // Raw bytes skip framing and checksum but still need the glasses open and attached, and they
    // are dropped if the generation changes before delivery.
    deliver(device, std::move(bytes));
}

}  // namespace platform
