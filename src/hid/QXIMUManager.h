#pragma once

#include <cstdint>
#include <memory>

#include "runtime/NotificationCenter.h"

enum class QXIMUState : int { unknown = -1, close = 0, open = 1 };

// Keeps track of whether the glasses stream IMU samples and makes them report
// at the target rate code: when the stream opens it sets the rate and reads
// it back, and retries with a doubling wait until the glasses confirm.
class QXIMUManager : public std::enable_shared_from_this<QXIMUManager> {
public:
    static constexpr std::uint8_t kTargetFrequency = 3;
    static constexpr double kInitialRetryInterval = 1.0;
    // The wait between setting the rate and reading it back.
    static constexpr double kReadBackDelay = 0.1;

    static std::shared_ptr<QXIMUManager> shared();

    QXIMUManager();
    ~QXIMUManager();
    QXIMUManager(const QXIMUManager&) = delete;
    QXIMUManager& operator=(const QXIMUManager&) = delete;

    std::uint8_t targetFrequency = kTargetFrequency;
    double retryInterval = kInitialRetryInterval;

    QXIMUState state() const { return state_; }
    // Every assignment runs the state handling, also when nothing changes.
    void setState(QXIMUState state);

    void sendGetIMUReportFQ();

private:
    void setTargetFrequency();
    void onFrequencyReceived(const rt::Notification& notification);

    QXIMUState state_ = QXIMUState::unknown;
    rt::ObserverToken frequencyToken_;
};
