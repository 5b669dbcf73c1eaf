#include "services/Dialogs.h"

#include "platform/Platform.h"
#include "services/URL.h"

namespace {

class NoDialogs final : public Dialogs {
public:
    std::optional<std::size_t> runModal(const Alert&) override { return std::nullopt; }
    void openURL(const std::string&) override {}
};

}  // namespace

std::shared_ptr<Dialogs> Dialogs::makeDefault() { return std::make_shared<NoDialogs>(); }

bool openWebAddress(const std::string& url) {
    const auto parsed = URL::parse(url);
    // A link from the service may name any scheme; only web pages are opened.
    if (!parsed || !parsed->isWebAddress()) return false;
    platform::use<Dialogs>()->openURL(parsed->absoluteString());
    return true;
}
