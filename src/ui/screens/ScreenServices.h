#pragma once

#include <memory>

#include "platform/CaptureService.h"
#include "platform/DisplayServer.h"

class AppShell;
class Dialogs;
class DisplayShell;
class MainWindowHost;

namespace platform {
class CapturePermission;
}

// What the launch screens work with, handed to them when they are made: the
// program's world gives its own, a test its simulated ones. The main window
// and the shell belong to the application delegate, which may not exist (a
// tool, most tests) or may be gone; the screens skip what needs them then.
struct ScreenServices {
    std::shared_ptr<Dialogs> dialogs;
    std::shared_ptr<DisplayShell> displayShell;
    std::shared_ptr<platform::DisplayServer> displays;
    std::shared_ptr<platform::CaptureService> captureService;
    std::shared_ptr<platform::CapturePermission> capturePermission;
    std::weak_ptr<MainWindowHost> mainWindow;
    std::weak_ptr<AppShell> shell;
};
