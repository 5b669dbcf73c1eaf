#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analytics/storage/APMMonitor.h"
#include "support/TestRuntime.h"

namespace storagetest {

// A monitor that keeps every report it receives (before any level
// filtering), so tests can assert the codes the storage layer logs.
class RecordingMonitor : public APMMonitor {
public:
    struct Report {
        std::int64_t level;
        std::int64_t code;
        std::string message;
        std::vector<APMLogContext> contexts;
    };

    using APMMonitor::APMMonitor;
    using APMMonitor::logWithLevel;
    void logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                      const std::vector<APMLogContext>& contexts) override;

    std::vector<Report> reports;
    bool hasCode(std::int64_t code) const;
    std::vector<std::int64_t> codes() const;
};

// A fresh virtual runtime in a temporary home, with a recording monitor
// installed as the SDK's monitor and its console lines kept in `lines`.
class StorageTest : public testsupport::VirtualRuntimeTest {
protected:
    StorageTest();
    ~StorageTest() override;

    std::filesystem::path tempPath(const std::string& name) const { return home_.path() / name; }

    std::shared_ptr<RecordingMonitor> monitor_;
    std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace storagetest
