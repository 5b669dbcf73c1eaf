#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "hid/ota/QXGlass7911OTAUtil.h"
#include "hid/ota/QXGlassMCUUtil.h"
#include "hid/ota/QXGlassOSDUtil.h"
#include "hid/ota/QXGlassOTAUtilDelegates.h"
#include "runtime/NotificationCenter.h"

// What the firmware-update screen hears of a whole update.
class QXGlassOTAControllerDelegate {
public:
    virtual ~QXGlassOTAControllerDelegate() = default;
    // The bar, 0 to 1.
    virtual void otaControllerDidUpdateProgress(float progress) = 0;
    virtual void otaControllerDidSucceed() = 0;
    virtual void otaControllerDidFail() = 0;
};

// Runs one complete firmware update of the glasses: the main MCU (in the
// boot loader, reached by a jump and left by another), then the 7911 chip,
// then the OSD data. The glasses tell which firmware runs by their product
// ID: odd for the application, even for the boot loader. Progress of every
// step becomes one bar from 0 to 1, and the update ends in exactly one
// success or failure report. Main queue only; hold it in a shared_ptr.
class QXGlassOTAController : public std::enable_shared_from_this<QXGlassOTAController>,
                             public QXGlassMCUUtilDelegate,
                             public QXGlass7911OTAUtilDelegate,
                             public QXGlassOSDUtilDelegate {
public:
    static constexpr int kJumpCheckTimes = 10;
    static constexpr double kJumpCheckInterval = 1.0;

    QXGlassOTAController(std::vector<std::uint8_t> firmwareData, std::optional<std::vector<std::uint8_t>> osdData);
    ~QXGlassOTAController() override;
    QXGlassOTAController(const QXGlassOTAController&) = delete;
    QXGlassOTAController& operator=(const QXGlassOTAController&) = delete;

    void startUpdate();

    std::weak_ptr<QXGlassOTAControllerDelegate> delegate;
    rt::ObserverToken token;
    bool mcuOTAAvailable = false;
    std::shared_ptr<QXGlassMCUUtil> mcuOTAUtil;
    std::shared_ptr<QXGlass7911OTAUtil> glass7911OTAUtil;
    std::shared_ptr<QXGlassOSDUtil> osdOTAUtil;
    std::vector<std::uint8_t> firmwareData;
    std::optional<std::vector<std::uint8_t>> osdData;

    // QXGlassMCUUtilDelegate
    void updateDidSucceed() override;
    void updateDidFailed() override;
    void mcuUpdateProgress(float fraction) override;
    // QXGlass7911OTAUtilDelegate
    void glass7911UpdateDidSucceed() override;
    void glass7911UpdateDidFailed() override;
    void glass7911UpdateProgress(float fraction) override;
    // QXGlassOSDUtilDelegate
    void osdUpdateDidSucceed() override;
    void osdUpdateDidFailed() override;
    void osdUpdateProgress(float progress) override;

private:
    struct GlassMode {
        bool isValid = false;
        bool isApplication = false;
    };
    GlassMode lookUpGlassMode() const;
    void checkGlassMode(GlassMode mode);
    void checkJumpToBoot(int times);
    void checkJumpToApp(int times);
    void startMCUUpdate();
    void start7911Update();
    void startOSDUpdate();
    void reportProgress(float progress);
    void reportSuccess();
    void reportFailure();
    template <class Util>
    void drop(std::shared_ptr<Util>& util);

    bool ended_ = false;
};
