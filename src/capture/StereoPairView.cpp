#include "capture/StereoPairView.h"

namespace {

// A view no window ever shows: the player converts nothing for it.
class DetachedStereoPairView final : public StereoPairView {
public:
    void setLeftCIImage(std::optional<cv::Mat>) override {}
    void setRightCIImage(std::optional<cv::Mat>) override {}
    void setOrientation(std::uint32_t) override {}
    bool hasSuperview() const override { return false; }
};

}  // namespace

std::shared_ptr<StereoPairView> DetachedStereoPairViewFactory::makeView() {
    return std::make_shared<DetachedStereoPairView>();
}
