/*
 * Supplies the per-runtime background-session handler through APMEngineSeam. install replaces the
 * handler that current returns, and without an installed handler the class below answers.
 */
#include "analytics/interface/APMBackgroundURLSessionHandler.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public APMBackgroundURLSessionHandler {
public:
    void handleEventsForBackgroundURLSessionID(const std::string&, rt::Block completionHandler) override {
        // An empty completion handler is skipped; otherwise it runs at once on the calling thread.
        if (completionHandler) completionHandler();
    }
};

using Seam = APMEngineSeam<APMBackgroundURLSessionHandler, StandIn>;

}  // namespace

std::shared_ptr<APMBackgroundURLSessionHandler> APMBackgroundURLSessionHandler::current() { return Seam::current(); }

void APMBackgroundURLSessionHandler::install(std::shared_ptr<APMBackgroundURLSessionHandler> handler) {
    Seam::install(std::move(handler));
}
