#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/RecordingMonitor.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMScreenViewReporter.h"
#include "runtime/Runtime.h"
#include "runtime/Value.h"
#include "support/TestRuntime.h"

namespace frontendtest {

inline constexpr const char* kAppID = "1:123:ios:abc";

// A screen-view reporter that records the screen views handed to it and
// answers with the screen parameters a test sets.
class RecordingScreenViewReporter final : public APMScreenViewReporter {
public:
    struct ScreenView {
        rt::Value::Dictionary parameters;
        double timestamp;
    };
    void trackScreenWithParameters(const rt::Value::Dictionary& parameters, double timestamp) override {
        views.push_back({parameters, timestamp});
    }
    rt::Value::Dictionary screenParameters() const override { return screen; }

    std::vector<ScreenView> views;
    rt::Value::Dictionary screen;
};

// One row of the events table, its event decoded by the project's codec.
struct StoredEvent {
    std::string name;
    double timestamp = 0;
    std::shared_ptr<APMEvent> event;
};

// One row of the user-property table.
struct StoredProperty {
    std::string origin;
    rt::Value value;
    double setTimestamp = 0;
};

// The front end over the real engine in a fresh virtual runtime in a
// temporary home: the SQLite database and the persisted configuration's
// plist file under the XDG data folder, the defaults suites as plist files
// of their own. The public interface counts as present (start origin "fa"
// goes on); the monitor records every report.
class FrontEndTest : public ::testing::Test {
protected:
    FrontEndTest();
    ~FrontEndTest() override;

    rt::Runtime& runtime() { return *runtime_; }
    std::size_t drain() { return runtime_->runUntilIdle(); }
    void advance(double seconds) { runtime_->advance(seconds); }

    // Starts the SDK with origin "fa" and lets everything due run.
    void start(const rt::Value::Dictionary& options = {});

    // Read back with SQLite from the controller's database file; nothing
    // while the controller has no database.
    std::vector<StoredEvent> storedEvents();
    // The names of the stored events other than the ones the engine writes
    // on its own (those beginning with "_" but "_err").
    std::vector<std::string> storedNames();
    // The codes of the stored "_err" events, in order.
    std::vector<std::int64_t> storedErrorCodes();
    std::map<std::string, StoredProperty> storedProperties();
    // The front end's defaults suite as its plist file holds it.
    rt::Value::Dictionary suiteFile();
    // The persisted configuration's plist file.
    rt::Value::Dictionary persistedConfigFile();
    // Empty while the controller has no database.
    std::filesystem::path databasePath();
    // A plist file's dictionary; empty when the file is missing or is not one.
    static rt::Value::Dictionary readPlistFile(const std::filesystem::path& path);

    testsupport::TempHome home_;
    std::unique_ptr<rt::Runtime> runtime_;
    std::shared_ptr<analyticstest::RecordingMonitor> monitor_;
    std::shared_ptr<RecordingScreenViewReporter> screens_;
};

}  // namespace frontendtest
