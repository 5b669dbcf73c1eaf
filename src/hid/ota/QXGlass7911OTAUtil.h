#pragma once

#include <memory>

#include "hid/ota/QXGlassOTAUtilDelegates.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Timer.h"

// Starts the update of the glasses' 7911 chip, which the glasses run
// themselves from the image their MCU holds, and follows its progress
// notices to one success or failure report. Main queue only.
class QXGlass7911OTAUtil : public std::enable_shared_from_this<QXGlass7911OTAUtil> {
public:
    // The glasses send a notice at least this often while they update the
    // chip; a longer silence (the glasses unplugged or stuck) fails the update.
    static constexpr double kNoticeTimeout = 60.0;

    static std::shared_ptr<QXGlass7911OTAUtil> make();
    ~QXGlass7911OTAUtil();
    QXGlass7911OTAUtil(const QXGlass7911OTAUtil&) = delete;
    QXGlass7911OTAUtil& operator=(const QXGlass7911OTAUtil&) = delete;

    void startUpdate();
    void onReceiveGlassOTAMessage(const rt::Notification& notification);
    void cancel();

    std::weak_ptr<QXGlass7911OTAUtilDelegate> delegate;

private:
    QXGlass7911OTAUtil() = default;
    void armWatchdog();
    void fail();
    void finish();

    rt::ObserverToken token_;
    std::shared_ptr<rt::Timer> watchdog_;
    bool ended_ = false;
};
