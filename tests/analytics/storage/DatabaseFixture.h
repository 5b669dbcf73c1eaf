/*
 * Gives storage tests a fresh measurement database under a test engine and a persisted
 * configuration of its own, plus helpers to inspect it. Construction installs the engine, then
 * creates the configuration and opens the database on them. Until deliverSettings stores a
 * configuration, the engine's remote settings, and so limits(), are the defaults. raw and count
 * read the file behind the database's back or through its store, and bundle builds wire messages
 * to hand it.
 */
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>

#include "StorageTestSupport.h"
#include "analytics/MeasurementConfigs.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/foundation/APMFileUtil.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"

namespace storagetest {

// A measurement database in the test's home, with the test engine installed
// and a persisted configuration of its own.
class DatabaseTest : public StorageTest {
protected:
    static constexpr const char* kName = "measurement.sql";
    static constexpr const char* kAppID = "1:123:ios:abc";

    DatabaseTest() {
        storagetest::TestEngine::install(engine_);
        persisted_ = APMPersistedConfig::initWithSuiteName("test.suite");
        APMError error;
        // The error is only filled when opening fails; EXPECT lets the test go on with a null
        // database_.
        database_ = APMDatabase::initWithDatabaseName(kName, persisted_, &error);
        EXPECT_TRUE(database_) << error.description;
    }

    std::string path() const { return *APMMeasurementDataPath(kName); }
    // The remote settings in force: the delivered ones, else the defaults.
    const APMDatabaseLimits& limits() const { return *engine_->remoteConfig(); }
    static const APMDatabaseLimits& defaultLimits() { return *APMRemoteConfig::defaultInstance(); }
    double now() { return runtime().clock().now(); }

    // Runs SQL on the file through a connection of its own.
    void raw(const std::string& sql) {
        sqlite3* db = nullptr;
        // A second connection sees only what the database has already written to the file. A
        // failing ASSERT returns from raw at once.
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        sqlite3_close(db);
    }
    std::int64_t count(const std::string& table) {
        // -1 stands for a count the store could not give.
        return database_->store()->rowCountForTableWithName(table, nullptr).value_or(-1);
    }

    // A configuration of this app that carries the given remote settings.
    static std::unique_ptr<APMPBMeasurementConfig> configurationWithSettings(
        const std::map<std::string, std::string>& settings) {
        return analyticstest::configurationWithSettings(kAppID, settings);
    }

    // Remote settings delivered by a configuration the database stores.
    void deliverSettings(const std::map<std::string, std::string>& settings) {
        auto config = configurationWithSettings(settings);
        // The no-op deleter leaves database_ the sole owner. sharedDatabase_ is declared after it,
        // so it is destroyed first.
        sharedDatabase_ = std::shared_ptr<APMDatabase>(database_.get(), [](APMDatabase*) {});
        // From here on remoteConfig(), and so limits(), answer with these settings instead of the
        // defaults.
        engine_->config = APMRemoteConfig::initWithAppID(kAppID, sharedDatabase_, config.get(), nullptr);
        ASSERT_TRUE(engine_->config);
    }

    static std::unique_ptr<APMPBMeasurementBundle> bundle(std::int64_t endMilliseconds,
                                                          const std::string& appID = kAppID,
                                                          std::size_t padding = 0) {
        // Zero or empty arguments leave their fields unset; padding n adds n 'p' characters, e.g.
        // 3 gives "ppp", to make a bundle larger.
        auto message = APMPBMeasurementBundle::initWithBuffer({});
        if (!appID.empty()) APMPBSetStringField(message.get(), 14, appID);
        if (endMilliseconds) APMPBSetInt64Field(message.get(), 5, endMilliseconds);
        if (padding) APMPBSetStringField(message.get(), 8, std::string(padding, 'p'));
        return message;
    }

    std::shared_ptr<TestEngine> engine_ = std::make_shared<TestEngine>();
    std::shared_ptr<APMPersistedConfig> persisted_;
    std::unique_ptr<APMDatabase> database_;
    std::shared_ptr<APMDatabase> sharedDatabase_;
};

}  // namespace storagetest
