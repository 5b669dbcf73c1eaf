#pragma once

#include <memory>

// What the launch screens ask of the application delegate: bring the launch
// window back (closing the main window and removing the status item) and
// close it once the glasses show 3D (the status item follows); and what the
// status menu asks of it: end the application in order. The delegate
// installs itself with platform::install; with none installed, as in tools
// and most tests, the screens skip what needs it (they ask with
// platform::find). Main queue only.
class AppShell {
public:
    virtual ~AppShell() = default;
    virtual void showMainWindow() = 0;
    virtual void closeLaunchWindow() = 0;
    // Ends the application as the system's quit does: the termination
    // clean-up runs, then the process exits.
    virtual void terminate() = 0;

};
