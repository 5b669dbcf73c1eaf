#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <opencv2/core.hpp>

// What the frame player sees of its side-by-side view: the two eye images
// and their orientation, set on the main queue, and whether the view is in
// a window's view tree. The application supplies the real view (a widget)
// through the factory.
class StereoPairView {
public:
    virtual ~StereoPairView() = default;
    virtual void setLeftCIImage(std::optional<cv::Mat> image) = 0;
    virtual void setRightCIImage(std::optional<cv::Mat> image) = 0;
    virtual void setOrientation(std::uint32_t orientation) = 0;
    virtual bool hasSuperview() const = 0;
    // The size each eye's image is shown at, in the view's pixels; empty
    // while it is not known. Read on the main queue.
    virtual cv::Size eyeSize() const { return {}; }
};

class StereoPairViewFactory {
public:
    virtual ~StereoPairViewFactory() = default;
    // A new view; called on the main queue, and the view is released there.
    virtual std::shared_ptr<StereoPairView> makeView() = 0;
};

// Views no window ever shows, so the player converts nothing for them: for
// tools and tests without a main window.
class DetachedStereoPairViewFactory final : public StereoPairViewFactory {
public:
    std::shared_ptr<StereoPairView> makeView() override;
};

// The image orientation "up".
inline constexpr std::uint32_t kImageOrientationUp = 1;
