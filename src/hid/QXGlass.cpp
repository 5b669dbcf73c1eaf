#include "hid/QXGlass.h"

#include <cctype>

#include "hid/QXHIDManager.h"
#include "hid/QXHIDMsgType.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXHIDPackage.h"
#include "hid/QXUserInfo.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/Digest.h"
#include "services/QXLogger.h"
#include "services/QXRetryer.h"
#include "services/SystemInformation.h"

namespace {

// One information request: its message, its log line, the notification of
// its reply and how often it is repeated. The table's order is the order of
// the requests; the retryers start in the order of `retryOrder`.
struct InfoRequest {
    QXHIDMsgType type;
    const char* logText;
    const char* replyNotification;
    double retryInterval;
};

constexpr InfoRequest kInfoRequests[] = {
    {QXHIDMsgType::appVersion, "sendGetGlassVersion() outgoing message sent.", qxnotification::QXDidReceiveAppVersion,
     QXGlass::kInfoRetryInterval},
    {QXHIDMsgType::glassSN, "sendGetGlassSN() outgoing message sent.", qxnotification::QXDidReceiveGlassSN,
     QXGlass::kInfoRetryInterval},
    {QXHIDMsgType::glassPSN, "sendGetGlassPSN() outgoing message sent.", qxnotification::QXDidReceiveGlassPSN,
     QXGlass::kInfoRetryInterval},
    {QXHIDMsgType::get7911Version, "sendGetGlass7911Version() outgoing message sent.",
     qxnotification::QXDidReceiveGlass7911FWVersion, QXGlass::kInfoRetryInterval},
    {QXHIDMsgType::glass7911FWVerionFromMCU, "sendGetGlass7911FromMCUVersion() outgoing message sent.",
     qxnotification::QXDidReceiveGlass7911FWVersionFromMCU, QXGlass::kInfoRetryInterval},
    {QXHIDMsgType::getVolume, "sendGetVolume() outgoing message sent.", qxnotification::QXVolumeReceivedNotification,
     QXGlass::kLevelRetryInterval},
    {QXHIDMsgType::getBrightness, "sendGetBrightness() outgoing message sent.",
     qxnotification::QXBrightnessReceivedNotification, QXGlass::kLevelRetryInterval},
};
// Serial number, PSN, version, 7911, 7911 from MCU, volume, brightness.
constexpr int kRetryOrder[] = {1, 2, 0, 3, 4, 5, 6};

void sendRequest(const InfoRequest& request) {
    QXHIDManager::shared()->sendData(QXHIDPackage(rawValue(request.type), {}).serialize());
    QXLogger::log(OSLogType::Info, request.logText);
}

std::optional<std::string> textValue(const rt::Notification& notification, const char* key) {
    const auto info = userInfoAsStringAnyDictionary(notification.userInfo);
    if (!info) return std::nullopt;
    const auto found = info->find(key);
    if (found == info->end()) return std::nullopt;
    return found->second.asString();
}

std::optional<std::uint8_t> byteValue(const rt::Notification& notification, const char* key) {
    const auto info = userInfoAsStringUInt8Dictionary(notification.userInfo);
    if (!info) return std::nullopt;
    const auto found = info->find(key);
    if (found == info->end()) return std::nullopt;
    return found->second;
}

bool beginsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

constexpr const char* kLevel7Version07 = "07.0.03.005_20240823";
constexpr const char* kLevel7Version05 = "05.0.03.005_20240823";
constexpr int kSevenLevels = 7;
constexpr int kNineLevels = 9;

}  // namespace

int compareNumeric(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (digitA && digitB) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
            // Compare the runs without their leading zeros: longer is larger,
            // equal lengths compare digit by digit.
            std::size_t startA = i, startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            const std::size_t lengthA = endA - startA, lengthB = endB - startB;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            const int order = a.compare(startA, lengthA, b, startB, lengthB);
            if (order != 0) return order < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::shared_ptr<QXGlass> QXGlass::shared() { return rt::Runtime::current().shared<QXGlass>(); }

QXGlass::QXGlass() : glasses(Glass::knownModels()), services_(platform::use<QXGlassServices>()) {
    observe(qxnotification::QXDidReceiveAppVersion, &QXGlass::onAppVersion);
    observe(qxnotification::QXDidReceiveGlassSN, &QXGlass::onGlassSN);
    observe(qxnotification::QXDidReceiveGlassPSN, &QXGlass::onGlassPSN);
    observe(qxnotification::QXDidReceiveGlass7911FWVersionFromMCU, &QXGlass::on7911FromMCU);
    observe(qxnotification::QXDidReceiveGlass7911FWVersion, &QXGlass::on7911Version);
    observe(qxnotification::QXGlassDisconnectedNotification, &QXGlass::onDisconnected);
    observe(qxnotification::QXVolumeReceivedNotification, &QXGlass::onVolume);
    observe(qxnotification::QXBrightnessReceivedNotification, &QXGlass::onBrightness);
    observe(qxnotification::QXDisplayModeDidSetNotification, &QXGlass::onDisplayMode);
    observe(qxnotification::QXDisplayModeDidReceivedNotification, &QXGlass::onDisplayMode);
}

QXGlass::~QXGlass() = default;

void QXGlass::observe(const char* name, void (QXGlass::*handler)(const rt::Notification&)) {
    // The token goes with the model, so the observer never outlives it.
    tokens_.push_back(rt::Runtime::current().notificationCenter().addObserver(
        name, [this, handler](const rt::Notification& notification) { (this->*handler)(notification); }));
}

// MARK: - Observers

void QXGlass::onAppVersion(const rt::Notification& notification) {
    const auto value = textValue(notification, "appVersion");
    if (!value) return;
    glassVersion = *value;
    requestFirmwareListIfReady();
    QXLogger::log(OSLogType::Info, "Did get QXGlass info: glassVersion is " + *value);
    logAnalyticsEvent("GlassFWVersion", rt::Value::Dictionary{{"value", *value}});
}

void QXGlass::onGlassSN(const rt::Notification& notification) {
    const auto value = textValue(notification, "sn");
    if (!value) return;
    glassSN = *value;
    requestFirmwareListIfReady();
    QXLogger::log(OSLogType::Info, "Did get QXGlass info: glassSN is " + *value);
    services_->scheduleReadHostTime();
}

void QXGlass::onGlassPSN(const rt::Notification& notification) {
    const auto value = textValue(notification, "psn");
    if (!value) return;
    glassPSN = *value;
    QXLogger::log(OSLogType::Info, "Did get glass PSN: " + *value);
}

void QXGlass::on7911FromMCU(const rt::Notification& notification) {
    const auto value = textValue(notification, "version");
    if (!value) return;
    glass7911FWVersionFromMCU = *value;
}

void QXGlass::on7911Version(const rt::Notification& notification) {
    const auto value = textValue(notification, "version");
    if (!value) return;
    glass7911FWVersion = *value;
    requestFirmwareListIfReady();
}

void QXGlass::onDisconnected(const rt::Notification&) { resetGlassInfo(); }

void QXGlass::onVolume(const rt::Notification& notification) {
    if (const auto value = byteValue(notification, "volume")) volume = *value;
}

void QXGlass::onBrightness(const rt::Notification& notification) {
    if (const auto value = byteValue(notification, "brightness")) brightness = *value;
}

void QXGlass::onDisplayMode(const rt::Notification& notification) {
    const auto info = userInfoAsStringDisplayModeDictionary(notification.userInfo);
    if (!info) return;
    const auto found = info->find("mode");
    if (found == info->end()) return;
    const QXDisplayMode old = displayMode;
    displayMode = found->second;
    if (old != QXDisplayMode::mode3D && displayMode == QXDisplayMode::mode3D) {
        rt::Runtime::current().notificationCenter().post(qxnotification::QXGlassDidSwitchTo3DNotification);
    }
}

// MARK: - Requests

void QXGlass::resetGlassInfo() {
    brightness = kDefaultLevel;
    volume = kDefaultLevel;
    glassVersion.clear();
    glassSN.clear();
    glass7911FWVersion.clear();
    glass7911FWVersionFromMCU.clear();
    // The PSN survives a detach.
    firmwareData.clear();
    osdData.reset();
    hasOSD = false;
    firmwares.clear();
    displayMode = QXDisplayMode::mode2D;
}

void QXGlass::sendGetGlassInfo() {
    resetGlassInfo();
    for (const auto& request : kInfoRequests) sendRequest(request);
    for (int index : kRetryOrder) {
        const InfoRequest& request = kInfoRequests[index];
        auto retryer = QXRetryer::make([&request] { sendRequest(request); });
        retryer->limit = kRetryLimit;
        retryer->retryCount = kRetryLimit;
        retryer->notificationName = request.replyNotification;
        retryer->interval = request.retryInterval;
        retryer->start();
    }
}

void QXGlass::requestFirmwareListIfReady() {
    if (!glassVersion.empty() && !glasses.empty()) fetchFirmwareList();
}

void QXGlass::fetchFirmwareList() {
    std::weak_ptr<QXGlass> weak = weak_from_this();
    services_->fetchFirmwareList(
        [weak, services = services_](std::optional<std::vector<QXFirmwareRelease>> list) {
            rt::Runtime::current().main().async([weak, services, list = std::move(list)]() mutable {
                auto self = weak.lock();
                if (!self) return;
                self->firmwares = list ? std::move(*list) : std::vector<QXFirmwareRelease>{};
                const QXFirmwareRelease* latest = nullptr;
                for (const auto& release : self->firmwares) {
                    if (release.isLatest >= 1) {
                        latest = &release;
                        break;
                    }
                }
                if (!latest) return;
                auto downloadFirmware = [weak, services, release = *latest] {
                    services->downloadFirmware(release, [weak, checksum = release.checksum](std::vector<std::uint8_t> data) {
                        rt::Runtime::current().main().async([weak, checksum, data = std::move(data)]() mutable {
                            auto self = weak.lock();
                            if (!self) return;
                            self->firmwareData = std::move(data);
                            QXLogger::log(OSLogType::Info, "Downloaded firmware data md5 is " +
                                                               digest::md5(self->firmwareData) + ", expected " + checksum);
                        });
                    });
                };
                if (latest->osdUrl.empty()) {
                    downloadFirmware();
                    return;
                }
                self->hasOSD = true;
                services->downloadOSD(*latest, [weak, downloadFirmware](std::vector<std::uint8_t> data) {
                    rt::Runtime::current().main().async([weak, downloadFirmware, data = std::move(data)]() mutable {
                        auto self = weak.lock();
                        if (!self) return;
                        self->osdData = std::move(data);
                        QXLogger::log(OSLogType::Info, "Downloaded osd data md5 is " + digest::md5(*self->osdData));
                        downloadFirmware();
                    });
                });
            });
        });
}

bool QXGlass::checkMCUUpdateAvailable() {
    if (glassVersion.empty()) {
        OTALogger::log(OSLogType::Info, "glassVersion is empty, mcu update is not available.");
        return false;
    }
    std::string offered = glassVersion;
    for (const auto& release : firmwares) {
        if (release.isLatest >= 1) {
            offered = release.verName;
            break;
        }
    }
    const bool available = compareNumeric(glassVersion, offered) < 0;
    OTALogger::log(OSLogType::Info, "glassVersion is " + glassVersion + ", bundleMCUFWVersion is " + offered +
                                        ". MCU update abailablity is " + (available ? "true" : "false"));
    return available;
}

int QXGlass::levelCount() {
    const std::string& version = shared()->glassVersion;
    if (beginsWith(version, "07") && compareNumeric(version, kLevel7Version07) < 0) return kSevenLevels;
    if (beginsWith(version, "05") && compareNumeric(version, kLevel7Version05) < 0) return kSevenLevels;
    return kNineLevels;
}
