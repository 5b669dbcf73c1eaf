#pragma once

#include <memory>
#include <string>
#include <vector>

// What the display code asks of the application shell: whether the 3D
// conversion runs (the pipeline holds a frame player) and a toast in the
// main window. The program's world installs the shell's own; tests install
// the recorder below.
class DisplayShell {
public:
    virtual ~DisplayShell() = default;
    virtual bool hasFramePlayer() = 0;
    // Shows the text with the toast settings the application shares; does
    // nothing without a main window.
    virtual void showToastInMainWindow(const std::string& message) = 0;
};

// A shell for tests: answers what it is set to and records the toasts.
class DisplayShellRecorder : public DisplayShell {
public:
    bool hasFramePlayer() override { return framePlayer; }
    void showToastInMainWindow(const std::string& message) override { toasts.push_back(message); }

    bool framePlayer = false;
    std::vector<std::string> toasts;
};
