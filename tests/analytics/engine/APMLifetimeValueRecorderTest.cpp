// Lifetime value per currency over a real database file: the amounts of
// each purchase event, bad currencies and values, totals that would leave
// the int64 range, the currency limit with eviction on the virtual clock,
// and database errors injected with SQLite triggers.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <map>

#include "APMEventTestSupport.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMLifetimeValueRecorder.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/configuration/APMPersistedConfig.h"

namespace eventtest {
namespace {

using Totals = std::map<std::string, std::int64_t>;

class APMLifetimeValueRecorderTest : public EventTest {
protected:
    APMLifetimeValueRecorderTest() {
        APMError error;
        database_ = APMDatabase::initWithDatabaseName("ltv.sql", APMPersistedConfig::sharedInstance(), &error);
        EXPECT_TRUE(database_) << error.description;
    }

    static std::shared_ptr<APMEvent> event(const std::string& name, APMParameters parameters) {
        // Names beginning with "_" are the SDK's own, logged with origin "auto".
        const bool internal = name.rfind('_', 0) == 0;
        auto made = APMEvent::initWithOrigin(internal ? "auto" : "app", !internal, name, 1700000000, 0, parameters);
        EXPECT_TRUE(made) << name;
        // The origin follows the leading underscore and the second argument is its negation:
        // "_iap" gives origin "auto" and false, "purchase" gives "app" and true. Every event has
        // timestamp 1700000000.
        return made;
    }
    // Doubles and integers are kept apart on purpose: for "_iap" the recorder treats an integer
    // value as micro-units already but truncates a double, while for other purchase events both
    // are scaled by a million.
    static APMValue text(const std::string& value) { return *APMValue::initWithString(rt::Value(value)); }
    static APMValue number(double value) { return APMValue::initWithDouble(value); }
    static APMValue integer(std::int64_t value) { return APMValue::initWithInt64(value); }

    // Calls the recorder directly with a freshly built event. The answer is true even for bad
    // input, which is only logged, and false when the database fails.
    bool record(const std::string& name, APMParameters parameters) {
        return APMLifetimeValueRecorder::recordLifetimeValueToDatabase(*database_, *event(name, std::move(parameters)));
    }
    bool purchase(const std::string& currency, double value) {
        return record("purchase", {{"currency", text(currency)}, {"value", number(value)}});
    }

    // The stored "_ltv_" properties, by name.
    Totals totals() {
        // The map is keyed by attribute name, so comparing two Totals ignores the order in which
        // the database returns the rows.
        APMError error;
        auto attributes = database_->allLifetimeValueUserAttributes(&error);
        EXPECT_TRUE(attributes) << error.description;
        Totals out;
        for (const auto& attribute : *attributes) {
            EXPECT_EQ(attribute.origin(), "auto");
            EXPECT_TRUE(attribute.value().isInt64());
            out[attribute.name()] = attribute.value().int64Value();
        }
        return out;
    }

    // Runs SQL on the file through a connection of its own, as another
    // process would.
    void execute(const std::string& sql) {
        // A second connection to the same file lets triggers be created and tables dropped
        // underneath database_, which stays open. sqlite3_free on a null message does nothing.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database_->databasePath().c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << message;
        sqlite3_free(message);
        sqlite3_close(db);
    }

    std::unique_ptr<APMDatabase> database_;
};

TEST_F(APMLifetimeValueRecorderTest, EachPurchaseEventAddsItsAmountInMicroUnits) {
    struct Case {
        const char* what;
        std::string name;
        APMParameters parameters;
        Totals expected;
    };
    // Worked numbers: 9.99 USD becomes 9990000 micro-units under the upper-cased name "_ltv_USD".
    // 1200 JPY becomes 1200000000. A refund of 5 becomes -5000000. 0.0000015 is 1.5 micro-units
    // and rounds to 2. An "_iap" integer is stored as given. An "_iap" double of -2.9 becomes -2.
    const Case cases[] = {
        {"purchase in lower-case dollars", "purchase", {{"currency", text("usd")}, {"value", number(9.99)}},
         {{"_ltv_USD", 9990000}}},
        {"ecommerce purchase with an integer value", "ecommerce_purchase",
         {{"currency", text("JPY")}, {"value", integer(1200)}}, {{"_ltv_JPY", 1200000000}}},
        {"refund subtracts", "refund", {{"currency", text("EUR")}, {"value", integer(5)}}, {{"_ltv_EUR", -5000000}}},
        {"a half micro-unit rounds away from zero", "purchase",
         {{"currency", text("GBP")}, {"value", number(0.0000015)}}, {{"_ltv_GBP", 2}}},
        {"in-app purchase in micro-units", "_iap", {{"currency", text("USD")}, {"value", integer(1990000)}},
         {{"_ltv_USD", 1990000}}},
        {"in-app purchase double truncated", "_iap", {{"currency", text("USD")}, {"value", number(-2.9)}},
         {{"_ltv_USD", -2}}},
        {"not a purchase", "level_up", {{"currency", text("USD")}, {"value", integer(5)}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        APMError error;
        // Every stored total is deleted before each case, so each expectation sees that case
        // alone. totals() returns a copy, so deleting while looping over it is fine.
        for (const auto& [name, value] : totals()) ASSERT_TRUE(database_->deleteUserAttributeWithName(name, &error));
        EXPECT_TRUE(record(c.name, c.parameters));
        EXPECT_EQ(totals(), c.expected);
    }
    // Reports are not cleared inside the loop, so code 22006 (level 7) only has to be logged by at
    // least one of the cases.
    EXPECT_TRUE(logged(22006));
    EXPECT_EQ(monitor_->find(22006)->level, 7);

    // Amounts of one currency add up; a refund takes back.
    monitor_->reports.clear();
    // The last case stored nothing, so the store starts empty here. 10 USD adds 10000000 and a
    // refund of 2.5 "usd" subtracts 2500000, both under "_ltv_USD", leaving 7500000.
    EXPECT_TRUE(purchase("USD", 10));
    EXPECT_TRUE(record("refund", {{"currency", text("usd")}, {"value", number(2.5)}}));
    EXPECT_EQ(totals(), (Totals{{"_ltv_USD", 7500000}}));
}

TEST_F(APMLifetimeValueRecorderTest, BadInputIsLoggedAndLeavesTheTotalsWhileTheEventGoesOn) {
    // One stored total gives each case below something it must leave untouched.
    EXPECT_TRUE(purchase("USD", 1));
    const Totals before = totals();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::string name;
        APMParameters parameters;
        std::int64_t code;
    };
    // Each code stands for one rule. 22000 means the currency is not a three-letter string. 22001
    // means the value is missing or not a number. 22002 means the micro-unit amount leaves int64:
    // 1e13 units is 1e19 micro-units, past the maximum of about 9.22e18. A refund of
    // -9223372036854.775808 scales to the int64 minimum, which has no positive counterpart.
    const Case cases[] = {
        {"two-letter currency", "purchase", {{"currency", text("US")}, {"value", integer(1)}}, 22000},
        {"four-letter currency", "purchase", {{"currency", text("USDX")}, {"value", integer(1)}}, 22000},
        {"numeric currency", "purchase", {{"currency", integer(840)}, {"value", integer(1)}}, 22000},
        {"no currency", "purchase", {{"value", integer(1)}}, 22000},
        {"text value", "purchase", {{"currency", text("USD")}, {"value", text("9.99")}}, 22001},
        {"no value", "refund", {{"currency", text("USD")}}, 22001},
        {"1e13 is out of bounds", "purchase", {{"currency", text("USD")}, {"value", number(1e13)}}, 22002},
        {"the largest integer is out of bounds", "purchase",
         {{"currency", text("USD")}, {"value", integer(std::numeric_limits<std::int64_t>::max())}}, 22002},
        {"a refund of the lowest total cannot be negated", "refund",
         {{"currency", text("USD")}, {"value", number(-9223372036854.775808)}}, 22002},
        {"infinite in-app value", "_iap", {{"currency", text("USD")}, {"value", number(infinity)}}, 22002},
        {"in-app double past the int64 range", "_iap", {{"currency", text("USD")}, {"value", number(1e19)}}, 22002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        monitor_->reports.clear();
        EXPECT_TRUE(record(c.name, c.parameters));
        // If the expected code is missing, the first logged code is printed to show what came
        // instead.
        ASSERT_TRUE(logged(c.code)) << (monitor_->reports.empty() ? 0 : monitor_->reports.front().code);
        // Bad input is logged at level 1, and no case may also log the 22006 that accepted
        // purchases produce.
        EXPECT_EQ(monitor_->find(c.code)->level, 1);
        EXPECT_FALSE(logged(22006));
        EXPECT_EQ(totals(), before);
    }
    EXPECT_EQ(message(22002), "Cannot record transaction with value that is out of bounds");
}

TEST_F(APMLifetimeValueRecorderTest, NotANumberValuesAreOutOfBounds) {
    // Event parameters may refuse NaN before the recorder sees it; whatever
    // reaches it must not be stored.
    auto nanEvent = APMEvent::initWithOrigin(
        "app", true, "purchase", 1, 0,
        APMParameters{{"currency", text("USD")}, {"value", number(std::numeric_limits<double>::quiet_NaN())}});
    ASSERT_TRUE(nanEvent);
    // The NaN is refused by the recorder, yet the answer is still true, as for the other bad input
    // above.
    EXPECT_TRUE(APMLifetimeValueRecorder::recordLifetimeValueToDatabase(*database_, *nanEvent));
    EXPECT_TRUE(logged(22002) || logged(22001));
    EXPECT_TRUE(totals().empty());
}

TEST_F(APMLifetimeValueRecorderTest, ATotalThatWouldOverflowStaysAsItWas) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // "_iap" integers are taken as micro-units, so the int64 maximum is stored as it is, and
    // adding 1 to it would overflow. The second call logs 22002 and keeps the maximum.
    EXPECT_TRUE(record("_iap", {{"currency", text("USD")}, {"value", integer(max)}}));
    EXPECT_TRUE(record("_iap", {{"currency", text("USD")}, {"value", integer(1)}}));
    EXPECT_TRUE(logged(22002));
    EXPECT_EQ(totals(), (Totals{{"_ltv_USD", max}}));

    monitor_->reports.clear();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // The same holds at the bottom of the range: the minimum plus -1 would wrap around, so the EUR
    // total stays at the minimum.
    EXPECT_TRUE(record("_iap", {{"currency", text("EUR")}, {"value", integer(min)}}));
    EXPECT_TRUE(record("_iap", {{"currency", text("EUR")}, {"value", integer(-1)}}));
    EXPECT_TRUE(logged(22002));
    EXPECT_EQ(totals()["_ltv_EUR"], min);
}

TEST_F(APMLifetimeValueRecorderTest, ANewCurrencyPastTheLimitEvictsTheOneSetLongestAgo) {
    // Set times at 10-second steps: AAA at 0, BBB at 10, CCC at 20, DDD at 30. The updates below
    // move AAA to 40 and BBB to 50.
    for (const char* currency : {"AAA", "BBB", "CCC", "DDD"}) {
        EXPECT_TRUE(purchase(currency, 1));
        advance(10);
    }
    // Updates move the set times of AAA and BBB past the others: CCC is now
    // the one set longest ago.
    EXPECT_TRUE(purchase("AAA", 1));
    advance(10);
    EXPECT_TRUE(purchase("BBB", 1));
    advance(10);
    EXPECT_EQ(totals().size(), 4u);

    // With four currencies already tracked, EEE evicts CCC, whose set time of 20 is the oldest.
    // AAA and BBB each hold two purchases of 1 (2000000).
    EXPECT_TRUE(purchase("EEE", 1));
    EXPECT_EQ(totals(), (Totals{{"_ltv_AAA", 2000000}, {"_ltv_BBB", 2000000}, {"_ltv_DDD", 1000000},
                                {"_ltv_EEE", 1000000}}));

    // A lower limit from the remote settings evicts one per new currency.
    setSetting("measurement.lifetimevalue.max_currency_tracked", "2");
    advance(10);
    // With the limit now 2, FFF evicts only DDD, the oldest at 30, so four currencies remain
    // rather than two.
    EXPECT_TRUE(purchase("FFF", 1));
    EXPECT_EQ(totals().size(), 4u);
    EXPECT_EQ(totals().count("_ltv_DDD"), 0u);
}

TEST_F(APMLifetimeValueRecorderTest, DatabaseErrorsAnswerNoAndChangeNothing) {
    // USD plus AAA, BBB and CCC make four currencies, so the purchase of EEE below has to evict
    // one first.
    EXPECT_TRUE(purchase("USD", 1));
    for (const char* currency : {"AAA", "BBB", "CCC"}) {
        advance(10);
        EXPECT_TRUE(purchase(currency, 1));
    }
    const Totals before = totals();

    // The store refuses deletes: evicting for a fifth currency fails.
    execute("CREATE TRIGGER no_delete BEFORE DELETE ON user_attributes BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    monitor_->reports.clear();
    // The failed delete makes the answer false with code 22004, and EEE is not written either.
    EXPECT_FALSE(purchase("EEE", 1));
    EXPECT_TRUE(logged(22004));
    EXPECT_EQ(totals(), before);
    // The trigger is dropped so that the next step fails at the write alone, not at the eviction.
    execute("DROP TRIGGER no_delete");

    // The store refuses writes.
    execute("CREATE TRIGGER no_insert BEFORE INSERT ON user_attributes BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    execute("CREATE TRIGGER no_update BEFORE UPDATE ON user_attributes BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    monitor_->reports.clear();
    // USD already exists, so the call is an update. The insert trigger also covers the case where
    // the upsert is done as an insert.
    EXPECT_FALSE(purchase("USD", 1));
    EXPECT_TRUE(logged(22005));
    EXPECT_EQ(monitor_->find(22005)->message,
              "Unable to upsert Lifetime Value User Attribute in database. Name, error");
    EXPECT_EQ(totals(), before);

    // The properties cannot be read at all.
    execute("DROP TABLE user_attributes");
    monitor_->reports.clear();
    // With the table gone, reading the existing properties fails and logs 22003.
    EXPECT_FALSE(purchase("USD", 1));
    EXPECT_TRUE(logged(22003));
    // Bad input is still answered before the database is asked.
    EXPECT_TRUE(purchase("US", 1));
}

TEST_F(APMLifetimeValueRecorderTest, PurchaseEventNames) {
    struct Case {
        const char* name;
        bool purchase, ecommerce;
    };
    // Names match exactly and case-sensitively: "_iapx" and "Purchase" match nothing. "_iap"
    // counts as a purchase but not an e-commerce purchase, and the other three count as both.
    for (const auto& c : {Case{"_iap", true, false}, Case{"purchase", true, true}, Case{"refund", true, true},
                          Case{"ecommerce_purchase", true, true}, Case{"_iapx", false, false},
                          Case{"Purchase", false, false}}) {
        SCOPED_TRACE(c.name);
        auto made = event(c.name, {});
        ASSERT_TRUE(made);
        const APMEvent& e = *made;
        EXPECT_EQ(APMLifetimeValueRecorder::isPurchaseEvent(e), c.purchase);
        EXPECT_EQ(APMLifetimeValueRecorder::isEcommercePurchaseEvent(e), c.ecommerce);
    }
}

}  // namespace
}  // namespace eventtest
