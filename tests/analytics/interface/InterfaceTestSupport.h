#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analytics/RecordingMonitor.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/ZEZAzuvizaHttpClient.h"
#include "analytics/foundation/APMFileUtil.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/interface/RIDApp.h"
#include "analytics/interface/RIDAzerureduConnector.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "platform/linux/LinuxBackends.h"
#include "runtime/Runtime.h"
#include "support/LoopbackServer.h"
#include "support/TestRuntime.h"

namespace interfacetest {

using analyticstest::RecordingMonitor;

// One stored raw event: its name column and the event decoded from its data.
struct StoredEvent {
    std::string name;
    std::shared_ptr<APMEvent> event;
};

// The raw events of the SDK's database file, in the order they were stored,
// read with SQLite itself; the data of each row is decoded as the engine's
// event with its name put back from the column.
inline std::vector<StoredEvent> storedEvents() {
    std::vector<StoredEvent> out;
    auto path = APMMeasurementDataPath(APMMeasurement::kDatabaseName);
    if (!path || !std::filesystem::exists(*path)) return out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path->c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << *path;
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, data FROM raw_events ORDER BY rowid", -1, &statement, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 1));
            std::vector<std::uint8_t> data(bytes, bytes + sqlite3_column_bytes(statement, 1));
            auto proto = APMPBEvent::initWithBuffer(data);
            APMPBSetStringField(proto.get(), 1, name);
            out.push_back({name, APMEvent::initWithEventProto(*proto)});
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

inline std::vector<std::string> storedNames() {
    std::vector<std::string> names;
    for (const auto& stored : storedEvents()) names.push_back(stored.name);
    return names;
}

// The SDK as the program has it, on the virtual runtime in a temporary home:
// a recording monitor, the bundle's resources (with the shipped service
// configuration file) and the interface library loaded. configure() starts it.
class InterfaceTest : public testsupport::VirtualRuntimeTest {
protected:
    InterfaceTest() {
        monitor_ = RecordingMonitor::install(RecordingMonitor::silentLogger(), 1);
        APMMainBundle::current().setBundlePath(STEREOVANE_RESOURCES_DIR);
        RIDAzerureduConnector::load();
    }

    void configure() {
        RIDApp::configure();
        drain();
    }
    // Runs what is due, and the timers of the next seconds (the engine's
    // start-up work waits a little).
    void settle(double seconds = 1) {
        drain();
        advance(seconds);
        drain();
    }

    int countOf(std::int64_t code) const {
        int n = 0;
        for (const auto& report : monitor_->reports) n += report.code == code;
        return n;
    }

    std::shared_ptr<RecordingMonitor> monitor_;
};

// InterfaceTest with the SDK's services played by a loopback server: the
// application has an identifier (bundles are stored only then), every
// endpoint points at the server, and transfers go through the project's HTTP
// client for real.
class LoopbackServiceTest : public InterfaceTest {
protected:
    static constexpr const char* kBundleIdentifier = "com.quorix.Stereovane";

    LoopbackServiceTest() {
        APMMainBundle::current().setInfoDictionary(
            {{"CFBundleIdentifier", kBundleIdentifier}, {"CFBundleShortVersionString", "1.0"}});
        APMRemoteConfig::setEndpoints({server_.origin(), server_.origin(), server_.origin()});
        auto http = platform::makeHttpClientCurl();
        ZEZAzuviza::installFactory([http](const std::string&) -> std::shared_ptr<ZEZAzuviza> {
            return ZEZAzuvizaHttpClient::make(http, [] { return true; });
        });
    }
    ~LoopbackServiceTest() override { ZEZAzuviza::installFactory(nullptr); }

    testsupport::LoopbackServer server_;
};

}  // namespace interfacetest
