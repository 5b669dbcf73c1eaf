#pragma once

#include "platform/sim/Backend.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/CaptureService.h"
#include "platform/CaptureStreamBase.h"
#include "platform/DisplayServer.h"

namespace platform {

class CaptureStreamSim;

// Capture of the displays of the display server given (the simulated one
// in tests and in a simulated run): every frame shows a moving test
// scene, a film between black letterbox bars above and below it, so the
// black-border path has something to find. Faults on demand.
class CaptureServiceSim final : public CaptureService, public std::enable_shared_from_this<CaptureServiceSim> {
public:
    struct Faults {
        int shareableContentFailures = 0;  // the next queries fail
        bool addOutputFails = false;
        bool stopFails = false;
        bool updateFails = false;
        std::deque<CaptureFrameStatus> statuses;  // statuses of the next frames, then complete
    };

    explicit CaptureServiceSim(std::shared_ptr<DisplayServer> displays) : displays_(std::move(displays)) {}

    void shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                          std::function<void(ShareableContentResult)> completion) override;
    std::unique_ptr<CaptureStream> makeStream(const CaptureContentFilter& filter,
                                              const CaptureStreamConfiguration& configuration,
                                              std::weak_ptr<CaptureStreamDelegate> delegate) override;

    void failShareableContent(int count);
    void setAddOutputFails(bool fails);
    void setStopFails(bool fails);
    void setUpdateFails(bool fails);
    void queueFrameStatuses(std::vector<CaptureFrameStatus> statuses);
    // Every running stream stops with the error at its next frame.
    void stopStreamsWithError(CaptureError error);
    // While held, shareable-content answers wait, in order, until released:
    // a test holds the moment a start is still loading its content.
    void holdShareableContent(bool hold = true);
    // Lets the answers held so far go, in order; later ones wait while held.
    void releaseShareableContent();
    std::size_t heldShareableContentAnswers() const;

    // Letterbox bars of this share of the height above and below the film; 0 draws none.
    void setLetterboxShare(double share);
    double letterboxShare() const;
    // The windows and applications the content lists.
    void setWindows(std::vector<CaptureWindow> windows);
    void setApplications(std::vector<CaptureApplication> applications);

    int shareableContentQueries() const;
    int streamsMade() const;
    // The streams made and not yet destroyed.
    std::vector<CaptureStreamSim*> liveStreams() const;

    // Draws frame `index` of the scene over the whole target.
    static void drawScene(cv::Mat& target, std::uint64_t index, double letterboxShare);
    static constexpr double kDefaultLetterboxShare = 0.1;
    static constexpr int kShareableContentError = -3801;

    struct State {
        std::mutex mutex;
        Faults faults;
        double letterbox = kDefaultLetterboxShare;
        std::vector<CaptureStreamSim*> streams;
    };
private:
    std::shared_ptr<DisplayServer> displays_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    mutable std::mutex mutex_;
    std::vector<CaptureWindow> windows_;
    std::vector<CaptureApplication> applications_;
    int queries_ = 0;
    int streamsMade_ = 0;
    bool holdingAnswers_ = false;
    std::vector<std::function<void()>> heldAnswers_;
};

// A stream of the simulated capture; tests look at its settings and counts.
class CaptureStreamSim final : public CaptureStreamBase {
public:
    CaptureStreamSim(std::shared_ptr<CaptureServiceSim::State> state, const CaptureContentFilter& filter,
                     const CaptureStreamConfiguration& configuration, std::weak_ptr<CaptureStreamDelegate> delegate);
    ~CaptureStreamSim() override;

private:
    std::shared_ptr<CaptureServiceSim::State> state_;
};

}  // namespace platform
