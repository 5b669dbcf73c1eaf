/*
 * Simulated capture for tests. The service and each stream share one State through shared_ptr: its
 * mutex guards the faults, the letterbox share and the registry of live streams, which a stream
 * joins in its constructor and leaves in its destructor, while the service's own mutex_ guards the
 * listed windows and applications, the counters and the held answers. The backend closures capture
 * that State, so faults set after a stream starts still reach it. Shareable content is built at
 * once but delivered on the runtime's main queue, or parked while answers are held.
 */
#include "platform/sim/CaptureServiceSim.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "platform/CaptureStreamBase.h"

namespace platform {

namespace {

// Each hook locks the state briefly and reads it afresh on every call; a fault hook answers its
// fixed code and message only while its flag is set.
CaptureStreamBackend simulatedBackend(const std::shared_ptr<CaptureServiceSim::State>& state) {
    CaptureStreamBackend backend;
    backend.draw = [state](cv::Mat& target, const CaptureContentFilter&, std::uint64_t index) {
        double share = 0;
        {
            std::lock_guard lock(state->mutex);
            // Only the share is read under the lock; drawing happens outside it, so a frame
            // doesn't block the fault setters.
            share = state->letterbox;
        }
        CaptureServiceSim::drawScene(target, index, share);
        return std::optional<CaptureError>();
    };
    backend.failureToAddOutput = [state]() -> std::optional<CaptureError> {
        std::lock_guard lock(state->mutex);
        if (state->faults.addOutputFails) return CaptureError{-3802, "The stream output could not be added."};
        return std::nullopt;
    };
    backend.failureToStop = [state]() -> std::optional<CaptureError> {
        std::lock_guard lock(state->mutex);
        if (state->faults.stopFails) return CaptureError{-3808, "The stream could not be stopped."};
        return std::nullopt;
    };
    backend.failureToUpdate = [state]() -> std::optional<CaptureError> {
        std::lock_guard lock(state->mutex);
        if (state->faults.updateFails) return CaptureError{-3810, "The stream could not be updated."};
        return std::nullopt;
    };
    backend.nextStatus = [state] {
        std::lock_guard lock(state->mutex);
        // One queued status is used per frame, oldest first; once the queue is empty every frame
        // is complete.
        if (state->faults.statuses.empty()) return CaptureFrameStatus::complete;
        auto status = state->faults.statuses.front();
        state->faults.statuses.pop_front();
        return status;
    };
    return backend;
}

}  // namespace

CaptureStreamSim::CaptureStreamSim(std::shared_ptr<CaptureServiceSim::State> state, const CaptureContentFilter& filter,
                                   const CaptureStreamConfiguration& configuration,
                                   std::weak_ptr<CaptureStreamDelegate> delegate)
    : CaptureStreamBase(filter, configuration, std::move(delegate), simulatedBackend(state)), state_(std::move(state)) {
    // The stream registers its own address so stopStreamsWithError can reach it; the destructor
    // removes it under the same lock.
    std::lock_guard lock(state_->mutex);
    state_->streams.push_back(this);
}

CaptureStreamSim::~CaptureStreamSim() {
    std::lock_guard lock(state_->mutex);
    auto& streams = state_->streams;
    streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
}

void CaptureServiceSim::shareableContent(bool, bool, std::function<void(ShareableContentResult)> completion) {
    ShareableContentResult result = ShareableContent{};
    bool fail = false;
    {
        std::lock_guard lock(state_->mutex);
        // Each query uses up one scripted failure, checked and decremented under the state lock;
        // failed queries are still counted below.
        if (state_->faults.shareableContentFailures > 0) {
            --state_->faults.shareableContentFailures;
            fail = true;
        }
    }
    {
        std::lock_guard lock(mutex_);
        ++queries_;
    }
    if (fail) {
        result = CaptureError{kShareableContentError, "The user declined TCCs for application, window, display capture"};
    } else {
        ShareableContent content;
        auto& server = displays_;
        // Displays come from the display server at query time, sized by their bounds cut to whole
        // pixels.
        if (auto ids = server->onlineDisplayList(32)) {
            for (DisplayID id : *ids) {
                const DisplayRect bounds = server->bounds(id);
                content.displays.push_back({id, static_cast<std::uint32_t>(bounds.width),
                                            static_cast<std::uint32_t>(bounds.height), bounds});
            }
        }
        // Windows and applications are copied, so a later setWindows or setApplications doesn't
        // change an answer already built.
        std::lock_guard lock(mutex_);
        content.windows = windows_;
        content.applications = applications_;
        result = std::move(content);
    }
    std::function<void()> answer = [completion = std::move(completion), result = std::move(result)] {
        completion(result);
    };
    {
        std::lock_guard lock(mutex_);
        // While holding, the finished answer is parked and nothing is posted;
        // releaseShareableContent posts it later, in arrival order.
        if (holdingAnswers_) {
            heldAnswers_.push_back(std::move(answer));
            return;
        }
    }
    rt::Runtime::current().main().async(std::move(answer));
}

void CaptureServiceSim::holdShareableContent(bool hold) {
    std::lock_guard lock(mutex_);
    holdingAnswers_ = hold;
}

void CaptureServiceSim::releaseShareableContent() {
    std::vector<std::function<void()>> answers;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and posted after it, so an answer arriving meanwhile waits
        // for a later release if holding is still on.
        answers.swap(heldAnswers_);
    }
    for (auto& answer : answers) rt::Runtime::current().main().async(std::move(answer));
}

std::size_t CaptureServiceSim::heldShareableContentAnswers() const {
    std::lock_guard lock(mutex_);
    return heldAnswers_.size();
}

std::unique_ptr<CaptureStream> CaptureServiceSim::makeStream(const CaptureContentFilter& filter,
                                                             const CaptureStreamConfiguration& configuration,
                                                             std::weak_ptr<CaptureStreamDelegate> delegate) {
    {
        std::lock_guard lock(mutex_);
        ++streamsMade_;
    }
    // The stream holds its own reference to state_, keeping the state alive even if the service is
    // destroyed first.
    return std::make_unique<CaptureStreamSim>(state_, filter, configuration, std::move(delegate));
}

void CaptureServiceSim::failShareableContent(int count) {
    std::lock_guard lock(state_->mutex);
    state_->faults.shareableContentFailures = count;
}
void CaptureServiceSim::setAddOutputFails(bool fails) {
    std::lock_guard lock(state_->mutex);
    state_->faults.addOutputFails = fails;
}
void CaptureServiceSim::setStopFails(bool fails) {
    std::lock_guard lock(state_->mutex);
    state_->faults.stopFails = fails;
}
void CaptureServiceSim::setUpdateFails(bool fails) {
    std::lock_guard lock(state_->mutex);
    state_->faults.updateFails = fails;
}
void CaptureServiceSim::queueFrameStatuses(std::vector<CaptureFrameStatus> statuses) {
    std::lock_guard lock(state_->mutex);
    for (auto s : statuses) state_->faults.statuses.push_back(s);
}
void CaptureServiceSim::stopStreamsWithError(CaptureError error) {
    std::lock_guard lock(state_->mutex);
    // Runs under the state lock, so the registry can't change while streams are told.
    for (auto* stream : state_->streams) stream->stopWithError(error);
}
void CaptureServiceSim::setLetterboxShare(double share) {
    std::lock_guard lock(state_->mutex);
    // Clamped to [0, 0.45]: 0.6 becomes 0.45 and a negative share draws no bars.
    state_->letterbox = std::clamp(share, 0.0, 0.45);
}
double CaptureServiceSim::letterboxShare() const {
    std::lock_guard lock(state_->mutex);
    return state_->letterbox;
}
void CaptureServiceSim::setWindows(std::vector<CaptureWindow> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
}
void CaptureServiceSim::setApplications(std::vector<CaptureApplication> applications) {
    std::lock_guard lock(mutex_);
    applications_ = std::move(applications);
}
int CaptureServiceSim::shareableContentQueries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}
int CaptureServiceSim::streamsMade() const {
    std::lock_guard lock(mutex_);
    return streamsMade_;
}
std::vector<CaptureStreamSim*> CaptureServiceSim::liveStreams() const {
    std::lock_guard lock(state_->mutex);
    return state_->streams;
}

void CaptureServiceSim::drawScene(cv::Mat& target, std::uint64_t index, double letterboxShare) {
    const int w = target.cols;
    const int h = target.rows;
    // Example: h = 1080 at the default share 0.1 gives bar = 108, so rows 0 to 107 and 972 to 1079
    // stay black and the film fills rows 108 to 971.
    const int bar = static_cast<int>(std::lround(h * std::clamp(letterboxShare, 0.0, 0.45)));
    target.setTo(cv::Scalar(0, 0, 0, 255));
    // The film: a sky-to-ground gradient with a sun and a house that move.
    const int top = bar;
    const int bottom = h - bar;
    for (int y = top; y < bottom; ++y) {
        // t runs from 0 at the film's top toward 1; the first 60% is sky, the rest ground; max(1,
        // ...) avoids dividing by zero when the bars leave no film rows.
        const double t = double(y - top) / std::max(1, bottom - top);
        const cv::Scalar colour = t < 0.6 ? cv::Scalar(230 - 80 * t, 170 - 40 * t, 90, 255)
                                          : cv::Scalar(60, 140 - 40 * t, 70 + 30 * t, 255);
        target.row(y).setTo(colour);
    }
    // With w = 1920 and h = 1080: unit = 60, travel = 1680 and the step w / 240 = 8, so frame 10
    // puts the sun at x = 80 and the house at (1920 - 80) % 1680 = 160, moving the other way.
    const int unit = std::max(1, h / 18);
    const int travel = std::max(1, w - 4 * unit);
    // x stays below travel, so the sun's right edge, x + 4 * unit at most, stays inside the width;
    // the same bound keeps the house inside.
    const int x = static_cast<int>((index * std::max(1, w / 240)) % static_cast<std::uint64_t>(travel));
    cv::circle(target, {x + 2 * unit, top + 3 * unit}, 2 * unit, cv::Scalar(60, 220, 255, 255), cv::FILLED);
    const int houseX = (w - x) % travel;
    cv::rectangle(target, cv::Rect(houseX, bottom - 6 * unit, 4 * unit, 5 * unit), cv::Scalar(40, 60, 200, 255),
                  cv::FILLED);
    // The window sits one unit in from the house's left edge and two units below its top.
    cv::rectangle(target, cv::Rect(houseX + unit, bottom - 4 * unit, unit, unit), cv::Scalar(200, 240, 250, 255),
                  cv::FILLED);
}

}  // namespace platform
