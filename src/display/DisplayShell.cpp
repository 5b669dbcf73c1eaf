/*
 * Gives the default shell: no frame player is reported and every toast is dropped.
 */
#include "display/DisplayShell.h"

namespace {

class NoShell : public DisplayShell {
public:
    bool hasFramePlayer() override { return false; }
    void showToastInMainWindow(const std::string&) override {}
};

}  // namespace

std::shared_ptr<DisplayShell> DisplayShell::makeDefault() { return std::make_shared<NoShell>(); }
