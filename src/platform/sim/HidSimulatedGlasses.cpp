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
constexpr std::size_t kFrameSize = 64;
constexpr std::size_t kPayloadOffset = 18;
constexpr std::size_t kMaxPayload = 46;
constexpr std::uint8_t kStrayByte = 0x5A;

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

void putLE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putBE(std::vector<std::uint8_t>& out, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

std::vector<std::uint8_t> text(const std::string& value) {
    std::vector<std::uint8_t> payload{kOK};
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
    return code < kRates.size() && code > 0 ? kRates[code] : kRates[1];
}

// MARK: - HidService

HidResult SimulatedGlasses::open(std::uint16_t vendorID, Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
    opened_ = vendorID == state_.vendorID;
    if (opened_ && pluggedIn_) {
        std::weak_ptr<SimulatedGlasses> weak = weak_from_this();
        mainQueue().async([weak] {
            if (auto self = weak.lock(); self && self->opened_ && self->pluggedIn_ && !self->attached_) self->attachAll();
        });
    }
    return kHidSuccess;
}

void SimulatedGlasses::close() {
    opened_ = false;
    attached_ = false;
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
    if (key == "ProductID") return static_cast<int>(state_.productID);
    if (key == "VendorID") return static_cast<int>(state_.vendorID);
    return {};
}

HidResult SimulatedGlasses::setReport(HidDeviceID device, const std::uint8_t* data, std::size_t length) {
    if (!attached_ || (device != kControlInterface && device != kIMUInterface)) return kHidNoDevice;
    if (length != kFrameSize) return kHidBadLength;
    writes_.push_back(Write{rt::Runtime::current().clock().uptime(), device, std::vector<std::uint8_t>(data, data + length)});
    // The IMU interface only streams; what is written to it is ignored.
    if (device != kControlInterface) return kHidSuccess;
    if (data[0] != 0xFF || data[1] != kHostHeader) return kHidSuccess;
    const std::uint16_t frameLength = static_cast<std::uint16_t>(data[4] | data[5] << 8);
    if (frameLength < 12 || frameLength > 58) return kHidSuccess;
    const std::uint16_t stored = static_cast<std::uint16_t>(data[2] | data[3] << 8);
    if (crc(data + 4, frameLength + 2u) != stored) return kHidSuccess;
    const std::uint16_t msgID = static_cast<std::uint16_t>(data[14] | data[15] << 8);
    std::vector<std::uint8_t> payload(data + kPayloadOffset, data + kPayloadOffset + (frameLength - 12));
    commands_.push_back(msgID);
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
            if (!first || *first < '1' || *first > '4') {
                reply(msgID, {kRefused, state_.displayMode});
            } else {
                setDisplayMode(*first);
                reply(msgID, {kOK, state_.displayMode});
            }
            break;
        case kGetDisplayDuty: reply(msgID, {kOK, state_.displayDuty}); break;
        case kSetDisplayDuty:
            if (first) state_.displayDuty = *first;
            reply(msgID, {first ? kOK : kRefused});
            break;
        case kGetColour: reply(msgID, {kOK, state_.colour}); break;
        case kSetColour:
            if (first) state_.colour = *first;
            reply(msgID, {first ? kOK : kRefused, state_.colour});
            break;
        case kSetIMUFrequency:
            if (first && rejectIMUFrequency_ > 0) {
                --rejectIMUFrequency_;
            } else if (first) {
                state_.imuFrequency = *first;
                restartIMUStream();
            }
            reply(msgID, {first ? kOK : kRefused, state_.imuFrequency});
            break;
        case kGetIMUFrequency: reply(msgID, {kOK, state_.imuFrequency}); break;
        case kIMUControl:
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
            for (std::uint32_t value : {state_.counters.time2D, state_.counters.time3D, state_.counters.totalTime}) {
                putLE(out, value, 4);
            }
            reply(msgID, out);
            break;
        }
        case kReadUseDataTime: {
            const auto& c = state_.counters;
            std::vector<std::uint8_t> out{kOK};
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
    emit(kControlInterface, kReplyHeader, msgID, payload, bad);
}

void SimulatedGlasses::emit(HidDeviceID device, std::uint8_t header1, std::uint16_t msgID,
                            const std::vector<std::uint8_t>& payload, bool badCRC) {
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
    std::uint16_t sum = crc(frame.data() + 4, length + 2u);
    if (badCRC) sum ^= 0xA5A5;
    frame[2] = static_cast<std::uint8_t>(sum);
    frame[3] = static_cast<std::uint8_t>(sum >> 8);

    // Stray bytes push the frame across two reports; the rest of the second
    // report is zero filling.
    if (strayBytes_ > 0) {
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
    if (!opened_ || !attached_) return;
    std::weak_ptr<SimulatedGlasses> weak = weak_from_this();
    mainQueue().asyncAfter(state_.replyLatency, [weak, device, generation = generation_, report = std::move(report)]() mutable {
        auto self = weak.lock();
        if (!self || self->generation_ != generation || !self->callbacks_.input) return;
        self->callbacks_.input(kHidSuccess, device, std::move(report));
    });
}

// MARK: - Cable and wearer

void SimulatedGlasses::attachAll() {
    attached_ = true;
    if (callbacks_.attach) {
        callbacks_.attach(kHidSuccess, kControlInterface);
        callbacks_.attach(kHidSuccess, kIMUInterface);
    }
    if (!state_.openIMUOnAttach) return;
    std::weak_ptr<SimulatedGlasses> weak = weak_from_this();
    if (imuOpenTimer_) imuOpenTimer_->invalidate();
    imuOpenTimer_ = rt::Timer::schedule(mainQueue(), state_.imuOpenDelay, false, [weak](rt::Timer&) {
        auto self = weak.lock();
        if (!self || !self->attached_) return;
        // The glasses announce their IMU state of their own accord.
        self->setIMUOpen(true);
        self->reply(kIMUControl, {kOK, 1});
    });
}

void SimulatedGlasses::plugIn() {
    if (pluggedIn_) return;
    pluggedIn_ = true;
    if (!opened_) return;
    std::weak_ptr<SimulatedGlasses> weak = weak_from_this();
    mainQueue().async([weak] {
        if (auto self = weak.lock(); self && self->opened_ && self->pluggedIn_ && !self->attached_) self->attachAll();
    });
}

void SimulatedGlasses::unplug() {
    if (!pluggedIn_) return;
    pluggedIn_ = false;
    const bool wasAttached = attached_;
    setIMUOpen(false);
    if (imuOpenTimer_) imuOpenTimer_->invalidate();
    attached_ = false;
    ++generation_;
    if (!wasAttached || !opened_) return;
    auto detach = callbacks_.detach;
    mainQueue().async([detach] {
        if (!detach) return;
        detach(kHidSuccess, kControlInterface);
        detach(kHidSuccess, kIMUInterface);
    });
}

void SimulatedGlasses::pressBrightnessButton(std::uint8_t level) {
    state_.brightness = level;
    emit(kControlInterface, kReplyHeader, kBrightnessNotice, {level}, false);
}

void SimulatedGlasses::pressVolumeButton(std::uint8_t level) {
    state_.volume = level;
    emit(kControlInterface, kReplyHeader, kVolumeNotice, {level}, false);
}

void SimulatedGlasses::reportIMUBias(std::uint8_t state) {
    state_.imuBiasCorrected = state == 1;
    emit(kControlInterface, kReplyHeader, kIMUBiasNotice, {state}, false);
}

void SimulatedGlasses::setOrientation(float roll, float pitch, float yaw) {
    roll_ = roll;
    pitch_ = pitch;
    yaw_ = yaw;
}

// MARK: - IMU stream

void SimulatedGlasses::setIMUOpen(bool open) {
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
    imuTimer_ = rt::Timer::schedule(mainQueue(), 1.0 / imuRateHz(state_.imuFrequency), true, [weak](rt::Timer&) {
        if (auto self = weak.lock()) self->sendIMUSample();
    });
}

void SimulatedGlasses::sendIMUSample() {
    std::vector<std::uint8_t> payload;
    putBE(payload, roll_);
    putBE(payload, pitch_);
    putBE(payload, yaw_);
    payload.insert(payload.end(), {0, 0, 0, 0});
    payload.push_back(1);  // Euler angles
    ++imuSamplesSent_;
    emit(kIMUInterface, kStreamHeader, kIMUSample, payload, false);
}

// MARK: - Display

void SimulatedGlasses::setDisplayMode(std::uint8_t mode) {
    const bool changed = mode != state_.displayMode;
    state_.displayMode = mode;
    if (!changed) return;
    // A copy: an observer may add another.
    const auto observers = displayObservers_;
    for (const auto& observer : observers) observer(displaySize(), mode);
}

SimulatedGlasses::DisplaySize SimulatedGlasses::displaySize() const {
    return state_.displayMode == '2' ? DisplaySize{3840, 1080} : DisplaySize{1920, 1080};
}

void SimulatedGlasses::addDisplayObserver(DisplayObserver observer) { displayObservers_.push_back(std::move(observer)); }

// MARK: - Faults

void SimulatedGlasses::dropReplies(int count) { dropReplies_ += count; }
void SimulatedGlasses::dropRepliesTo(std::uint16_t msgID, int count) { dropRepliesTo_[msgID] += count; }
void SimulatedGlasses::corruptReplies(int count) { corruptReplies_ += count; }
void SimulatedGlasses::injectStrayBytes(std::size_t count) { strayBytes_ += count; }
void SimulatedGlasses::rejectIMUFrequency(int count) { rejectIMUFrequency_ += count; }

void SimulatedGlasses::sendRawReport(HidDeviceID device, std::vector<std::uint8_t> bytes) {
    deliver(device, std::move(bytes));
}

}  // namespace platform
