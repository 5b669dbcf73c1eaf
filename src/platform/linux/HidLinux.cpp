// The HID service on Linux: hidapi over hidraw. hidraw has no notification
// of new devices that hidapi exposes, so the device set is polled; each
// opened interface is read on a thread of its own, and everything that
// happens is handed to the main queue.
#include "platform/linux/LinuxBackends.h"
#include <hidapi/hidapi.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/HidService.h"
#include "runtime/Runtime.h"
#include "runtime/Timer.h"
#include "runtime/ThreadName.h"

namespace platform {

namespace {

constexpr double kPollInterval = 1.0;
constexpr int kReadTimeoutMilliseconds = 100;

struct LinuxDevice {
    HidDeviceID id = 0;
    std::string path;
    int productID = 0;
    int vendorID = 0;
    hid_device* handle = nullptr;
    std::atomic<bool> stop{false};
    std::thread reader;
};

class LinuxHidService final : public HidService, public std::enable_shared_from_this<LinuxHidService> {
public:
    ~LinuxHidService() override { close(); }

    HidResult open(std::uint16_t vendorID, Callbacks callbacks) override {
        if (hid_init() != 0) return kHidNotOpen;
        {
            std::lock_guard lock(mutex_);
            vendorID_ = vendorID;
            callbacks_ = std::make_shared<Callbacks>(std::move(callbacks));
        }
        runtime_ = &rt::Runtime::current();
        pollQueue_ = runtime_->makeSerialQueue("stereovane.hid.poll");
        std::weak_ptr<LinuxHidService> weak = weak_from_this();
        pollQueue_->async([weak] {
            if (auto self = weak.lock()) self->poll();
        });
        pollTimer_ = rt::Timer::schedule(*pollQueue_, kPollInterval, true, [weak](rt::Timer&) {
            if (auto self = weak.lock()) self->poll();
        });
        return kHidSuccess;
    }

    void close() override {
        if (pollTimer_) pollTimer_->invalidate();
        std::map<std::string, std::unique_ptr<LinuxDevice>> devices;
        {
            std::lock_guard lock(mutex_);
            callbacks_.reset();
            devices.swap(devices_);
        }
        for (auto& [path, device] : devices) closeDevice(*device);
    }

    std::vector<HidDeviceID> copyDevices() override {
        std::lock_guard lock(mutex_);
        std::vector<HidDeviceID> ids;
        for (const auto& [path, device] : devices_) ids.push_back(device->id);
        return ids;
    }

    rt::Value getProperty(HidDeviceID id, const std::string& key) override {
        std::lock_guard lock(mutex_);
        for (const auto& [path, device] : devices_) {
            if (device->id != id) continue;
            if (key == "ProductID") return device->productID;
            if (key == "VendorID") return device->vendorID;
        }
        return {};
    }

    HidResult setReport(HidDeviceID id, const std::uint8_t* data, std::size_t length) override {
        if (length != kReportSize) return kHidBadLength;
        std::lock_guard lock(mutex_);
        for (const auto& [path, device] : devices_) {
            if (device->id != id) continue;
            // hidapi takes the report ID first; 0 for devices without numbered reports.
            std::uint8_t buffer[kReportSize + 1] = {0};
            std::copy(data, data + length, buffer + 1);
            return hid_write(device->handle, buffer, sizeof buffer) < 0 ? kHidWriteFailed : kHidSuccess;
        }
        return kHidNoDevice;
    }

private:
    // On the poll queue: open what appeared, close what went away.
    void poll() {
        std::uint16_t vendorID;
        {
            std::lock_guard lock(mutex_);
            if (!callbacks_) return;
            vendorID = vendorID_;
        }
        std::map<std::string, std::pair<int, int>> present;
        if (hid_device_info* list = hid_enumerate(vendorID, 0)) {
            for (auto* info = list; info; info = info->next) {
                if (info->path) present[info->path] = {info->product_id, info->vendor_id};
            }
            hid_free_enumeration(list);
        }
        std::vector<std::unique_ptr<LinuxDevice>> gone;
        std::vector<HidDeviceID> attached;
        {
            std::lock_guard lock(mutex_);
            for (auto it = devices_.begin(); it != devices_.end();) {
                if (!present.count(it->first) || it->second->stop) {
                    gone.push_back(std::move(it->second));
                    it = devices_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& device : gone) {
            closeDevice(*device);
            handOver([id = device->id](const Callbacks& callbacks) {
                if (callbacks.detach) callbacks.detach(kHidSuccess, id);
            });
        }
        for (const auto& [path, ids] : present) {
            {
                std::lock_guard lock(mutex_);
                if (devices_.count(path)) continue;
            }
            hid_device* handle = hid_open_path(path.c_str());
            if (!handle) continue;
            auto device = std::make_unique<LinuxDevice>();
            device->id = nextID_++;
            device->path = path;
            device->productID = ids.first;
            device->vendorID = ids.second;
            device->handle = handle;
            startReader(*device);
            const HidDeviceID id = device->id;
            {
                std::lock_guard lock(mutex_);
                devices_[path] = std::move(device);
            }
            handOver([id](const Callbacks& callbacks) {
                if (callbacks.attach) callbacks.attach(kHidSuccess, id);
            });
        }
    }

    void startReader(LinuxDevice& device) {
        std::weak_ptr<LinuxHidService> weak = weak_from_this();
        device.reader = std::thread([weak, handle = device.handle, id = device.id, stop = &device.stop] {
            rt::nameCurrentThread("hid-read");
            std::uint8_t buffer[kReportSize];
            while (!*stop) {
                const int count = hid_read_timeout(handle, buffer, sizeof buffer, kReadTimeoutMilliseconds);
                if (count < 0) {
                    // The device went away; the next poll reports it.
                    *stop = true;
                    break;
                }
                if (count == 0) continue;
                auto self = weak.lock();
                if (!self) break;
                self->handOver([id, report = std::vector<std::uint8_t>(buffer, buffer + count)](const Callbacks& callbacks) {
                    if (callbacks.input) callbacks.input(kHidSuccess, id, report);
                });
            }
        });
    }

    void closeDevice(LinuxDevice& device) {
        device.stop = true;
        if (device.reader.joinable()) device.reader.join();
        if (device.handle) hid_close(device.handle);
        device.handle = nullptr;
    }

    // Runs the call on the main queue with the callbacks current then; none
    // after close().
    template <class Call>
    void handOver(Call call) {
        std::weak_ptr<LinuxHidService> weak = weak_from_this();
        runtime_->main().async([weak, call = std::move(call)] {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<Callbacks> callbacks;
            {
                std::lock_guard lock(self->mutex_);
                callbacks = self->callbacks_;
            }
            if (callbacks) call(*callbacks);
        });
    }

    std::mutex mutex_;
    std::uint16_t vendorID_ = 0;
    std::shared_ptr<Callbacks> callbacks_;
    std::map<std::string, std::unique_ptr<LinuxDevice>> devices_;
    std::atomic<HidDeviceID> nextID_{1};
    rt::Runtime* runtime_ = nullptr;
    std::shared_ptr<rt::Queue> pollQueue_;
    std::shared_ptr<rt::Timer> pollTimer_;
};

}  // namespace

std::shared_ptr<HidService> makeHidServiceLinux() { return std::make_shared<LinuxHidService>(); }

bool hidDevicesPresent(std::uint16_t vendorID) {
    if (hid_init() != 0) return false;
    hid_device_info* list = hid_enumerate(vendorID, 0);
    const bool present = list != nullptr;
    hid_free_enumeration(list);
    return present;
}

}  // namespace platform
