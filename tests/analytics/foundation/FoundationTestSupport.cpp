/*
 * Builds each fixture's monitor on a logger whose sink appends every console line to lines_,
 * installs it, then drains queued start-up work.
 */
#include "FoundationTestSupport.h"

namespace foundationtest {

FoundationTest::FoundationTest() {
    auto logger = std::make_shared<APMASLLogger>();
    auto lines = lines_;
    logger->setSink([lines](RULLoggerLevel, const std::string& line) { lines->push_back(line); });
    monitor_ = RecordingMonitor::install(logger);
    drain();
}

FoundationTest::~FoundationTest() = default;

}  // namespace foundationtest
