#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class AlertStyle { warning, informational, critical };

struct Alert {
    std::string messageText;
    std::string informativeText;
    AlertStyle style = AlertStyle::informational;
    std::vector<std::string> buttons;  // in order; the first is the default
};

// The few dialogs the services show: modal alerts and opening a link in the
// user's browser. The program's world installs the shell's implementation;
// tests install a recorder or NoDialogs. Main thread only.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Runs the alert modally; the index of the button chosen, or none when
    // no alert could be shown.
    virtual std::optional<std::size_t> runModal(const Alert& alert) = 0;
    // Opens the address with the default browser.
    virtual void openURL(const std::string& url) = 0;
};

// Shows no alert and opens no link: for tools and tests without a shell.
class NoDialogs final : public Dialogs {
public:
    std::optional<std::size_t> runModal(const Alert&) override { return std::nullopt; }
    void openURL(const std::string&) override {}
};

// Opens the address with the dialogs only when it is an http or https address.
bool openWebAddress(Dialogs& dialogs, const std::string& url);
