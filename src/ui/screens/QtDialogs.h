#pragma once

#include "services/Dialogs.h"

// The dialogs of the program on Qt: a modal message box per alert (its
// buttons in the alert's order, the first the default, its text selectable)
// and the desktop's browser for links; a link no browser took is said in an
// alert with its address, which "Copy Address" puts on the clipboard. Main
// thread only, with a Qt application made.
class QtDialogs final : public Dialogs {
public:
    std::optional<std::size_t> runModal(const Alert& alert) override;
    void openURL(const std::string& url) override;
};
