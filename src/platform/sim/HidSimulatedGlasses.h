#pragma once

#include "platform/sim/Backend.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/HidService.h"
#include "runtime/Timer.h"

namespace platform {

// A pair of glasses in the process: two HID interfaces (commands and IMU
// samples) that answer every command of the glasses' protocol with the reply
// the glasses send, send notices when the wearer presses a button, stream IMU
// samples at the set rate once the IMU is open, and switch their display to
// 3840x1080 in side-by-side 3D mode. They take firmware updates as the real
// glasses do: a jump re-enumerates them under the boot loader's product ID
// (even) or the application's (odd); the boot loader takes the MCU image in
// acknowledged chunks; the application takes the OSD data in numbered chunks
// and reports the result, and updates its 7911 chip with progress notices.
// Faults are injected on demand. Runs on
// the runtime's main queue; every report reaches the link after a short
// latency on the runtime clock.
class SimulatedGlasses final : public HidService, public std::enable_shared_from_this<SimulatedGlasses> {
public:
    static constexpr HidDeviceID kControlInterface = 1;
    static constexpr HidDeviceID kIMUInterface = 2;

    struct Counters {
        std::uint32_t time2D = 3600, time3D = 1800, totalTime = 5400;
        std::uint32_t keyPress = 42, plugIn = 7, ota = 1, switch23D = 12, displayFilm = 3, imuOpen = 9;
    };

    struct Configuration {
        std::uint16_t vendorID = 0x35CA;
        std::uint16_t productID = 0x1011;
        std::string appVersion = "07.0.03.006_20241015";
        std::string serialNumber = "QX2A0SIM000001";
        std::string productSerialNumber = "QXP2A0SIM00001";
        std::string version7911 = "7911.02.11";
        std::string version7911FromMCU = "7911.02.11";
        std::uint8_t levelCount = 9;  // brightness and volume accept 0 to levelCount - 1
        std::uint8_t brightness = 5;
        std::uint8_t volume = 4;
        std::uint8_t displayMode = '1';
        std::uint8_t displayDuty = 50;
        std::uint8_t colour = 1;
        std::uint8_t imuFrequency = 1;  // rate code; the link asks for 3
        bool imuBiasCorrected = true;
        Counters counters;
        std::uint32_t hostTime = 0;
        bool pluggedIn = true;
        // Firmware update: the boot loader's product ID, whether it runs at
        // start, and how long the glasses are away when they jump.
        std::uint16_t bootProductID = 0x1010;
        bool bootLoaderRunning = false;
        double reenumerateDelay = 1.5;
        // The 7911 update: the percentages announced, one notice this far
        // apart, then the result (3 done, 1 failed).
        std::vector<std::uint8_t> update7911Progress{10, 50, 90};
        double update7911NoticeInterval = 2.0;
        std::uint8_t update7911Result = 3;
        // The OSD result (3 success, 1 failure), this long after the finish.
        std::uint8_t osdResult = 3;
        double osdResultDelay = 1.0;
        // The glasses report their IMU open this long after they attach.
        bool openIMUOnAttach = true;
        double imuOpenDelay = 0.05;
        double replyLatency = 0.001;
    };

    struct DisplaySize {
        int width = 0;
        int height = 0;
        bool operator==(const DisplaySize&) const = default;
    };

    // One output report the link wrote.
    struct Write {
        double uptime = 0;
        HidDeviceID device = 0;
        std::vector<std::uint8_t> bytes;
    };

    SimulatedGlasses();
    explicit SimulatedGlasses(Configuration configuration);
    ~SimulatedGlasses() override;

    // HidService
    HidResult open(std::uint16_t vendorID, Callbacks callbacks) override;
    void close() override;
    std::vector<HidDeviceID> copyDevices() override;
    rt::Value getProperty(HidDeviceID device, const std::string& key) override;
    HidResult setReport(HidDeviceID device, const std::uint8_t* data, std::size_t length) override;

    // The cable and the wearer.
    void plugIn();
    void unplug();
    bool pluggedIn() const { return pluggedIn_; }
    void pressBrightnessButton(std::uint8_t level);  // brightness-change notice
    void pressVolumeButton(std::uint8_t level);      // volume-change notice
    void reportIMUBias(std::uint8_t state);          // 1: corrected
    void setOrientation(float roll, float pitch, float yaw);
    // The wearer switches the display mode on the glasses themselves (the
    // mode button held), whatever the link asked for; '1' 2D, '2' 3D.
    void pressModeButton(std::uint8_t mode);

    // The display: 3840x1080 in side-by-side 3D, 1920x1080 otherwise. Every
    // observer is called on the main queue at each change of mode, with the
    // new size and the mode's ASCII digit ('1' 2D, '2' 3D, '3', '4').
    using DisplayObserver = std::function<void(DisplaySize size, std::uint8_t mode)>;
    DisplaySize displaySize() const;
    std::uint8_t displayMode() const { return state_.displayMode; }
    void addDisplayObserver(DisplayObserver observer);

    // The glasses' own state.
    const Configuration& state() const { return state_; }
    bool imuOpen() const { return imuOpen_; }
    static double imuRateHz(std::uint8_t code);

    // Faults.
    void dropReplies(int count);                           // the next replies are lost
    void dropRepliesTo(std::uint16_t msgID, int count);    // the next replies to one command are lost
    void corruptReplies(int count);                        // the next replies carry a bad CRC
    void injectStrayBytes(std::size_t count);              // garbage before the next frame
    void rejectIMUFrequency(int count);                    // the next rate settings are ignored
    void refuseAcks(std::uint16_t msgID, int count);       // the next acknowledgements to one command refuse (1)
    void ignoreJumps(bool ignore);                         // jumps are acknowledged, the firmware stays
    void ignoreDisplayModeCommands(int count);             // the next set-display-mode commands are acknowledged
                                                           // and change nothing; a negative count: all of them
    // Any bytes, sent as one input report of the interface.
    void sendRawReport(HidDeviceID device, std::vector<std::uint8_t> bytes);

    // What the link wrote, and the commands the glasses understood, in order.
    const std::vector<Write>& writes() const { return writes_; }
    const std::vector<std::uint16_t>& commands() const { return commands_; }
    std::size_t imuSamplesSent() const { return imuSamplesSent_; }
    // The firmware side: which firmware runs, and what the last finished
    // transfers wrote (the MCU image with its header, the OSD data).
    bool bootLoaderRunning() const { return state_.bootLoaderRunning; }
    const std::vector<std::uint8_t>& writtenMCUImage() const { return writtenMCUImage_; }
    const std::vector<std::uint8_t>& writtenOSDData() const { return writtenOSDData_; }
    int updates7911() const { return updates7911_; }

private:
    void attachAll();
    void handleCommand(std::uint16_t msgID, const std::vector<std::uint8_t>& payload);
    void reply(std::uint16_t msgID, std::vector<std::uint8_t> payload);
    void emit(HidDeviceID device, std::uint8_t header1, std::uint16_t msgID, const std::vector<std::uint8_t>& payload,
              bool badCRC);
    void deliver(HidDeviceID device, std::vector<std::uint8_t> report);
    void setIMUOpen(bool open);
    void restartIMUStream();
    void sendIMUSample();
    void setDisplayMode(std::uint8_t mode);
    bool handleFirmwareCommand(std::uint16_t msgID, const std::vector<std::uint8_t>& payload);
    void jump(bool toBootLoader);
    void start7911Update();

    Configuration state_;
    Callbacks callbacks_;
    bool opened_ = false;
    bool pluggedIn_ = true;
    bool attached_ = false;
    bool imuOpen_ = false;
    bool displayFilm_ = false;
    bool imuPinMode_ = false;
    float roll_ = 0, pitch_ = 0, yaw_ = 0;
    std::vector<DisplayObserver> displayObservers_;
    std::shared_ptr<rt::Timer> imuTimer_;
    std::shared_ptr<rt::Timer> imuOpenTimer_;

    int dropReplies_ = 0;
    std::map<std::uint16_t, int> dropRepliesTo_;
    int corruptReplies_ = 0;
    std::size_t strayBytes_ = 0;
    int rejectIMUFrequency_ = 0;
    std::map<std::uint16_t, int> refuseAcks_;
    bool ignoreJumps_ = false;
    int ignoreDisplayModes_ = 0;

    bool mcuReceiving_ = false;
    std::vector<std::uint8_t> mcuImage_;
    std::vector<std::uint8_t> writtenMCUImage_;
    bool osdReceiving_ = false;
    std::size_t osdChunks_ = 0;
    std::vector<std::uint8_t> osdData_;
    std::vector<std::uint8_t> writtenOSDData_;
    int updates7911_ = 0;

    std::vector<Write> writes_;
    std::vector<std::uint16_t> commands_;
    std::size_t imuSamplesSent_ = 0;
    // Reports still on their way when the glasses are unplugged or closed
    // never arrive: each attachment has its own generation.
    std::uint64_t generation_ = 0;
};

}  // namespace platform
