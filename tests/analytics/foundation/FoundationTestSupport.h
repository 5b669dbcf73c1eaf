#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analytics/RecordingMonitor.h"
#include "support/TestRuntime.h"

namespace foundationtest {

using analyticstest::RecordingMonitor;

// A fresh virtual runtime in a temporary home, with a recording monitor
// installed as the SDK's monitor and its console lines kept in `lines`.
class FoundationTest : public testsupport::VirtualRuntimeTest {
protected:
    FoundationTest();
    ~FoundationTest() override;

    std::filesystem::path tempPath(const std::string& name) const { return home_.path() / name; }

    std::shared_ptr<RecordingMonitor> monitor_;
    std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace foundationtest
