#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "runtime/Queue.h"

// The frames a bench has handed to the frame player and not yet had back.
// When the capture ends, frames are still converting on other threads, and
// each one's completion comes to the main queue later, however loaded the
// machine: a run that ends after a fixed span lets go of what those
// completions read while they may still come. So the run ends when the last
// frame is back. Should one never come back, the run ends at a limit all the
// same, as failed, and what comes after that runs nothing of the bench's.
// Main queue only.
class FramesInFlight {
public:
    // How long the frames under way when the capture ends may take to come
    // back: a frame takes a small part of a second even on a loaded machine.
    static constexpr double kLimitSeconds = 60.0;

    // The completion to hand to the player with a frame: the frame counts
    // as under way until it has run.
    std::function<void()> track(std::function<void()> completion) {
        ++state_->underWay;
        return [state = state_, completion = std::move(completion)] {
            if (state->givenUp) return;
            if (completion) completion();
            --state->underWay;
            state->endIfAllBack();
        };
    }

    // Once no more frames are handed out: `end` runs when every frame is
    // back, at once if none is under way, or at the limit if one is still
    // under way then.
    void whenAllBack(rt::Queue& main, std::function<void()> end) {
        state_->end = std::move(end);
        main.asyncAfter(kLimitSeconds, [weak = std::weak_ptr<State>(state_)] {
            auto state = weak.lock();
            if (!state || !state->end) return;
            state->givenUp = true;
            std::exchange(state->end, nullptr)();
        });
        state_->endIfAllBack();
    }

    // After the run: a run that gave up on frames is an error, and so is
    // the bench's whole run (see anyLost).
    void reportLost(benchmark::State& run) const {
        if (!state_->givenUp) return;
        anyLost_ = true;
        run.SkipWithError((std::to_string(state_->underWay) + " frames never came back from the player").c_str());
    }
    // Whether any run gave up on frames: the bench's exit status.
    static bool anyLost() { return anyLost_; }

private:
    struct State {
        int underWay = 0;
        bool givenUp = false;
        std::function<void()> end;

        void endIfAllBack() {
            if (underWay == 0 && end) std::exchange(end, nullptr)();
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    static inline bool anyLost_ = false;
};
