#pragma once

#include "platform/linux/Backend.h"

#include <cstdint>
#include <memory>

// The Linux backends of the platform services, for the program's world to
// install (src/app). Only the world and the backends' own tests include this.
namespace platform {

class AdServices;
class Backlight;
class CapturePermission;
class CaptureService;
class CrashReporter;
class DepthNetworkLoader;
class DisplayServer;
class HidService;
class HotKeyService;
class HttpClient;
class OnDeviceConversion;
class Pointer;
class ProcessLauncher;
class ScreenParametersMonitor;
class SleepWakeMonitor;
class Store;
class SystemInfo;
class SystemLog;
class VirtualDisplayFactory;
class WindowSystem;

std::shared_ptr<SystemLog> makeSystemLogLinux();
std::shared_ptr<CrashReporter> makeCrashReporterLinux();
std::shared_ptr<SystemInfo> makeSystemInfoLinux();
std::shared_ptr<HttpClient> makeHttpClientCurl();
// No ad-services framework on Linux.
std::shared_ptr<AdServices> makeAdServicesLinux();
// No on-device conversion library on Linux.
std::shared_ptr<OnDeviceConversion> makeOnDeviceConversionLinux();
// Whether an interface other than loopback is up with an address.
bool hasNetworkInterfaceUp();
// fork and exec; each child in a process group of its own that ends with it.
// A child that cannot start or ends early is written to the log.
std::shared_ptr<ProcessLauncher> makeProcessLauncherLinux(std::shared_ptr<SystemLog> log);

// hidapi over hidraw.
std::shared_ptr<HidService> makeHidServiceLinux();
// Whether a HID device of the vendor is attached to this machine now.
bool hidDevicesPresent(std::uint16_t vendorID);

// XRandR on the shared X connection; a server without RandR 1.2 (or none)
// gives a display server that lists no display.
std::shared_ptr<DisplayServer> makeDisplayServerX11();
// RandR screen, CRTC and output changes, read from an X connection of its own;
// without RandR that is written to the log.
std::shared_ptr<ScreenParametersMonitor> makeScreenParametersX11(std::shared_ptr<SystemLog> log);
std::shared_ptr<VirtualDisplayFactory> makeVirtualDisplayFactoryLinux();
std::shared_ptr<Pointer> makePointerX11();
std::shared_ptr<WindowSystem> makeWindowSystemX11();
std::shared_ptr<Backlight> makeBacklightLinux();
std::shared_ptr<CaptureService> makeCaptureServiceX11();
std::shared_ptr<CapturePermission> makeCapturePermissionX11();
std::shared_ptr<DepthNetworkLoader> makeDepthNetworkLoaderOpenCV();
// X key grabs when an X server answers, else a service that holds nothing.
std::shared_ptr<HotKeyService> makeHotKeyServiceLinux(std::shared_ptr<SystemLog> log);
// The login manager's PrepareForSleep signal on the system bus; when it
// cannot be received, the log says why.
std::shared_ptr<SleepWakeMonitor> makeSleepWakeLogind(std::shared_ptr<SystemLog> log);
// No store: no products, no transactions, no receipt.
std::shared_ptr<Store> makeStoreLinux();

}  // namespace platform
