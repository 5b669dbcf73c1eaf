// Purchases on the virtual runtime: the product cache over the simulated
// store, the purchase reporter's classification of transactions against the
// receipt, the amounts in micros, the transaction fingerprint and the bad
// input a store or a receipt can hand over.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analytics/RecordingMonitor.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/interface/APMInAppPurchaseProductCache.h"
#include "analytics/interface/APMInAppPurchaseTransactionReporter.h"
#include "analytics/interface/APMPurchaseParameters.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/sim/StoreSim.h"
#include "runtime/Runtime.h"
#include "support/TestRuntime.h"

namespace {

using analyticstest::RecordingMonitor;

// Seconds since 1970 of 2024-03-01T12:00:00Z and of a month later.
constexpr double kMarch = 1709294400;
// kApril lies 2678400 seconds (31 days of 86400) after kMarch. Renewals are reported with this
// date so that it lines up with the kAprilText purchase date of the second receipt item; the
// missing-subscription case uses it with no April item in the receipt.
constexpr double kApril = 1711972800;
// The text forms are what receipt items carry in purchaseDateIA5String, while report() takes the
// same instants as seconds.
constexpr const char* kMarchText = "2024-03-01T12:00:00Z";
constexpr const char* kAprilText = "2024-04-01T12:00:00Z";

// Builds a store product priced "0.99" in USD and titled "Lens pack" unless told otherwise.
// Passing std::nullopt for price, currency or title leaves that field absent, which the bad-input
// cases rely on. The last field is always left empty here.
platform::StoreProduct product(const std::string& id, std::optional<std::string> price = "0.99",
                               std::optional<std::string> currency = "USD",
                               std::optional<std::string> title = "Lens pack") {
    return {id, std::move(price), std::move(currency), std::move(title), std::nullopt};
}

// Fills one receipt purchase item. freeTrial, introductoryOffer and webOrderLineItemID keep their
// defaults; the lambdas in the classification test set them on copies.
APMInAppPurchaseItem item(const std::string& productID, const std::string& transactionID,
                          const std::string& originalTransactionID, std::int64_t type,
                          const std::string& purchaseDate = kMarchText) {
    APMInAppPurchaseItem out;
    out.productID = productID;
    out.transactionID = transactionID;
    out.originalTransactionID = originalTransactionID;
    out.purchaseType = type;
    out.purchaseDateIA5String = purchaseDate;
    return out;
}

// The receipt document of the simulated store for these items.
std::string receiptOf(const std::vector<APMInAppPurchaseItem>& items) {
    // Serializes the items as a JSON array of objects, with one object per item and the same keys
    // the reporter's receipt parser reads back.
    rt::Value::Array list;
    for (const auto& i : items) {
        rt::Value::Dictionary fields{{"freeTrial", i.freeTrial},
                                     {"introductoryOffer", i.introductoryOffer},
                                     {"productID", i.productID},
                                     {"transactionID", i.transactionID},
                                     {"originalTransactionID", i.originalTransactionID},
                                     {"purchaseDateIA5String", i.purchaseDateIA5String},
                                     {"purchaseType", rt::Value(i.purchaseType)}};
        // The key is written only when the item has a web order line id, so its absence in the
        // document means none.
        if (i.webOrderLineItemID) fields["webOrderLineItemID"] = rt::Value(*i.webOrderLineItemID);
        list.push_back(std::move(fields));
    }
    return rt::Value(std::move(list)).toJSON();
}

// One event as the reporter's callback delivered it, kept in delivery order in events_.
struct Event {
    std::string name;
    rt::Value::Dictionary parameters;
};

class InAppPurchaseTest : public testsupport::VirtualRuntimeTest {
protected:
    // Delegates with nullptr so that the constructor below falls back to the simulated store_.
    InAppPurchaseTest() : InAppPurchaseTest(nullptr) {}
    // The world's store is the simulated one unless another is given.
    explicit InAppPurchaseTest(std::shared_ptr<platform::Store> store) {
        // store_ is usable here because default member initializers run before the constructor
        // body.
        if (!store) store = store_;
        // The recording monitor is installed before the reporter exists, so every log code from
        // construction onward is captured for hasCode() and find().
        monitor_ = RecordingMonitor::install(RecordingMonitor::silentLogger());
        platform::install<platform::Store>(store);
        // The reporter gets the same store the platform now holds, and its event callback appends
        // to events_. Reporting is asynchronous, so tests read events_ only after drain().
        reporter_ = std::make_shared<APMInAppPurchaseTransactionReporter>(
            store, [this](const std::string& name, const rt::Value::Dictionary& parameters) {
                events_.push_back({name, parameters});
            });
    }

    // Reports one transaction handed over by value and runs the reporting.
    void report(const std::string& productID, std::int64_t quantity, const std::string& t, const std::string& o,
                double date = kMarch) {
        // The three trailing arguments are passed empty. Without the drain() that follows, the
        // event would not exist yet, as SingleTransactionsAreReportedOnceTheirProductIsKnown
        // shows.
        reporter_->reportTransactionWithProductID(productID, quantity, t, o, date, {}, {}, {});
        drain();
    }

    // Builds a transaction in the purchased state, dated kMarch. The id defaults to "T1"; passing
    // std::nullopt leaves the transaction without an identifier, which the fingerprint cases need.
    static APMPaymentTransaction purchased(const std::string& productID, std::optional<std::string> id = "T1") {
        APMPaymentTransaction t;
        t.transactionState = APMPaymentTransaction::kStatePurchased;
        t.transactionIdentifier = std::move(id);
        t.productIdentifier = productID;
        t.transactionDate = kMarch;
        return t;
    }

    // Subclasses may install another store in the world, but store_ stays the simulated one and is
    // only meaningful when it is the installed store.
    std::shared_ptr<platform::StoreSim> store_ = std::make_shared<platform::StoreSim>();
    std::shared_ptr<RecordingMonitor> monitor_;
    std::shared_ptr<APMInAppPurchaseTransactionReporter> reporter_;
    std::vector<Event> events_;
};

// --- Product cache ------------------------------------------------------------

struct Answer {
    // The three optional results of one products request, plus whether the completion ran on the
    // caller's queue.
    std::optional<APMProducts> products;
    std::optional<std::set<std::string>> invalid;
    std::optional<APMError> error;
    // Set from queue->isCurrent() inside the completion, so it proves that the answer was
    // delivered on the queue passed in.
    bool onCallersQueue = false;
};

class ProductCacheTest : public InAppPurchaseTest {
protected:
    ProductCacheTest() = default;
    explicit ProductCacheTest(std::shared_ptr<platform::Store> store) : InAppPurchaseTest(std::move(store)) {}

    // Issues one cache request and returns its answer after draining the runtime. It yields
    // std::nullopt if the completion never ran, which is how requests that never start are
    // detected.
    std::optional<Answer> request(const std::set<std::string>& identifiers) {
        std::optional<Answer> answer;
        // The queue's shared pointer is copied into the completion so the queue outlives the
        // request.
        auto queue = callersQueue_;
        cache_->requestProductsWithProductIdentifiers(
            identifiers, queue.get(),
            [&answer, queue](std::optional<APMProducts> products, std::optional<std::set<std::string>> invalid,
                             std::optional<APMError> error) {
                answer = Answer{std::move(products), std::move(invalid), std::move(error), queue->isCurrent()};
            });
        // The answer must still be empty straight after the call. This proves the completion is
        // deferred rather than run inside requestProductsWithProductIdentifiers.
        EXPECT_FALSE(answer) << "completions are never called at once";
        drain();
        return answer;
    }

    std::shared_ptr<rt::Queue> callersQueue_ = runtime().makeSerialQueue("caller");
    // Starts as the shared instance. Tests that need a cache without earlier answers replace it
    // with a new one.
    std::shared_ptr<APMInAppPurchaseProductCache> cache_ = APMInAppPurchaseProductCache::sharedInstance();
};

TEST_F(ProductCacheTest, AnswersAreMergedAndAnInvalidIdentifierBecomesAProductOnceTheStoreKnowsIt) {
    store_->addProduct(product("gem"));
    // "gem" is known to the store and "cape" is not, so one answer holds both a product and an
    // invalid identifier.
    auto first = request({"gem", "cape"});
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->onCallersQueue);
    ASSERT_TRUE(first->products);
    EXPECT_EQ(first->products->at("gem").price, "0.99");
    EXPECT_EQ(first->invalid, std::set<std::string>{"cape"});
    EXPECT_FALSE(first->error);
    EXPECT_EQ(cache_->cachedProductForProductIdentifier("gem")->localizedTitle, "Lens pack");
    EXPECT_FALSE(cache_->cachedProductForProductIdentifier("cape"));
    EXPECT_EQ(cache_->invalidProductIdentifiers(), std::set<std::string>{"cape"});

    // Once the store knows "cape", asking again moves it out of the invalid set and into the valid
    // one. The old answer for "gem" is kept, showing that answers are merged.
    store_->addProduct(product("cape", "4.99"));
    ASSERT_TRUE(request({"cape"}));
    EXPECT_EQ(cache_->validProductIdentifiers(), (std::set<std::string>{"cape", "gem"}));
    EXPECT_TRUE(cache_->invalidProductIdentifiers().empty());
}

TEST_F(ProductCacheTest, MoreThanAHundredIdentifiersKeepOnlyTheLastAnswer) {
    struct Case {
        int invalidInLastAnswer;
        std::size_t validAfter;
        std::size_t invalidAfter;
    };
    // Both cases first cache 60 valid products and then get an answer with only unknown
    // identifiers. With 40 unknown the total is 60 + 40 = 100, so both answers stay. With 41
    // unknown the total reaches 101, and only the last answer survives: 41 invalid and 0 valid.
    for (const Case& c : {Case{40, 60, 40}, Case{41, 0, 41}}) {
        SCOPED_TRACE(c.invalidInLastAnswer);
        // A fresh cache for each case, so identifiers merged in the first case cannot push the
        // second over a hundred.
        auto cache = std::make_shared<APMInAppPurchaseProductCache>();
        cache_ = cache;
        std::set<std::string> products, unknown;
        for (int i = 0; i < 60; ++i) {
            store_->addProduct(product("p" + std::to_string(i)));
            products.insert("p" + std::to_string(i));
        }
        for (int i = 0; i < c.invalidInLastAnswer; ++i) unknown.insert("u" + std::to_string(i));
        ASSERT_TRUE(request(products));
        ASSERT_TRUE(request(unknown));
        EXPECT_EQ(cache->validProductIdentifiers().size(), c.validAfter);
        EXPECT_EQ(cache->invalidProductIdentifiers().size(), c.invalidAfter);
    }
}

TEST_F(ProductCacheTest, FailuresReachTheCallerAndMergeNothing) {
    store_->addProduct(product("gem"));
    ASSERT_TRUE(request({"gem"}));

    // The store's error code 7 must reach the caller unchanged, with neither products nor invalid
    // identifiers alongside it.
    store_->setRequestError(platform::StoreError{7, "offline"});
    auto failed = request({"gem", "cape"});
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->products);
    EXPECT_FALSE(failed->invalid);
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->code, 7);
    // The failed request merged nothing, so the set from the first request is untouched.
    EXPECT_EQ(cache_->validProductIdentifiers(), std::set<std::string>{"gem"});

    // A request the store cannot even make.
    store_->setCanMakeRequests(false);
    // When the store cannot make requests, the cache answers with its own error: code 1 and the
    // description checked below. It still leaves the cache as it was.
    auto refused = request({"gem"});
    ASSERT_TRUE(refused && refused->error);
    EXPECT_EQ(refused->error->code, 1);
    EXPECT_EQ(refused->error->description, "Invalid product identifiers.");
    EXPECT_EQ(cache_->validProductIdentifiers(), std::set<std::string>{"gem"});

    // No queue or no completion: no request at all.
    store_->setCanMakeRequests(true);
    // The store's request count before the two calls. An unchanged count after draining shows that
    // a null queue or a null completion starts no request.
    const auto started = store_->requests().size();
    cache_->requestProductsWithProductIdentifiers({"gem"}, nullptr, [](auto, auto, auto) {});
    cache_->requestProductsWithProductIdentifiers({"gem"}, callersQueue_.get(), nullptr);
    drain();
    EXPECT_EQ(store_->requests().size(), started);
}

// The program's store on Linux is the world's store from the start.
class LinuxStoreProductCacheTest : public ProductCacheTest {
protected:
    // The Linux store replaces the simulated one in the world, so store_ in this fixture is not
    // the store being queried.
    LinuxStoreProductCacheTest() : ProductCacheTest(platform::makeStoreLinux()) {}
};

TEST_F(LinuxStoreProductCacheTest, TheLinuxStoreKnowsNoProductAndHoldsNoReceipt) {
    // The Linux store knows no product, so every identifier comes back invalid with an empty
    // product map.
    auto answer = request({"gem", "cape"});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->products && answer->products->empty());
    EXPECT_EQ(answer->invalid, (std::set<std::string>{"cape", "gem"}));
    EXPECT_TRUE(reporter_->parsePurchasedItemsFromReceipt().empty());
    // With no product and no receipt, the report ends with no event and only code 21027, the same
    // code an unknown product gives in the single-transaction test.
    report("gem", 1, "T1", "");
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(monitor_->hasCode(21027));
}

// --- Amounts ------------------------------------------------------------------

TEST(PurchaseValueInMicros, IsExactAndRefusesWhatDoesNotFitIn64Bits) {
    // The 64-bit bounds. In micros they are 9223372036854.775807 and -9223372036854.775808, the
    // largest and smallest amounts that fit.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* price;
        std::int64_t quantity;
        std::optional<std::int64_t> micros;
    };
    // Traces: "0.0000005" × 3 is 1.5 micros, which truncates to 1; "-0.0000015" is -1.5 micros,
    // which truncates toward zero to -1. "1234567.891234567" is 1234567891234.567 micros and keeps
    // 1234567891234. "4611686018427.387904" × 2 is 2^63 micros, one past the maximum, so it is
    // refused. "1" × kMax overflows once scaled by a million. Exponent notation such as "1e5" is
    // refused.
    for (const Case& c : {
             Case{"0.99", 1, 990000},
             Case{"0.99", 3, 2970000},
             // Truncated toward zero after the multiplication.
             Case{"0.0000005", 3, 1},
             Case{"-0.0000015", 1, -1},
             Case{"1234567.891234567", 1, 1234567891234},
             Case{"0.29", 1, 290000},
             Case{"9223372036854.775807", 1, kMax},
             Case{"-9223372036854.775808", 1, kMin},
             Case{"9223372036854.775808", 1, std::nullopt},
             Case{"4611686018427.387904", 2, std::nullopt},
             Case{"1", kMax, std::nullopt},
             Case{"99999999999999999999999999999999999999999", 1, std::nullopt},
             Case{"abc", 1, std::nullopt},
             Case{"1e5", 1, std::nullopt},
         }) {
        SCOPED_TRACE(c.price);
        // The result is std::optional; std::nullopt stands for every refused price or product.
        EXPECT_EQ(APMPurchaseValueInMicros(c.price, c.quantity), c.micros);
    }
}

// --- Classification -----------------------------------------------------------

TEST_F(InAppPurchaseTest, TransactionsAreClassifiedAgainstTheReceiptsPurchaseItems) {
    using Item = APMInAppPurchaseItem;
    // Each helper takes the item by value and returns a changed copy, so the same item() call can
    // be wrapped inside a case literal.
    auto freeTrial = [](Item i) {
        i.freeTrial = true;
        return i;
    };
    auto introductory = [](Item i) {
        i.introductoryOffer = true;
        return i;
    };
    // The web order line id set here feeds the expected _did through APMPurchaseDedupeID("7000",
    // 900, "gem").
    auto webOrder = [](Item i, std::int64_t id) {
        i.webOrderLineItemID = id;
        return i;
    };
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::string t, o;
        double date;
        std::string name;
        rt::Value::Dictionary expected;  // keys beyond product_id, currency and product_name
    };
    // A consumable whose ids match is "_iap" with a _did; if only the transaction id matches, it
    // is still "_iap" but without _did. A receipt item for another product, or a restored
    // non-consumable whose transaction id is not in the receipt, gives "_iapx". A subscription
    // purchase later than the first, whose April date matches a receipt item, is "_assr", or
    // "_assc" when the first item was a free trial. Subscription _did values come from the
    // original transaction id.
    const Case cases[] = {
        {"consumable", {item("gem", "1000", "1000", Item::kConsumable)}, "1000", "", kMarch, "_iap",
         {{"price", 990000}, {"value", 990000}, {"quantity", 1}, {"_did", rt::Value(-82759689759299257LL)}}},
        {"consumable whose ids differ", {item("gem", "1001", "1000", Item::kConsumable)}, "1001", "", kMarch, "_iap",
         {{"price", 990000}, {"value", 990000}, {"quantity", 1}}},
        {"no purchase item", {item("cape", "1000", "1000", Item::kConsumable)}, "1000", "", kMarch, "_iapx",
         {{"price", 990000}, {"value", 990000}, {"quantity", 1}}},
        {"restored non-consumable", {item("gem", "1000", "1000", Item::kNonConsumable)}, "2000", "1000", kMarch,
         "_iapx", {{"price", 990000}, {"value", 990000}, {"quantity", 1}}},
        {"non-renewing subscription",
         {item("gem", "1000", "1000", Item::kNonRenewingSubscription)}, "1000", "", kMarch, "_iap",
         {{"price", 990000}, {"value", 990000}, {"quantity", 1}, {"subscription", 1},
          {"_did", rt::Value(-82759689759299257LL)}}},
        {"first auto-renewable purchase",
         {webOrder(item("gem", "7000", "7000", Item::kAutoRenewableSubscription), 900)}, "7000", "", kMarch, "_iap",
         {{"price", 990000}, {"value", 990000}, {"quantity", 1}, {"subscription", 1},
          {"_did", APMPurchaseDedupeID("7000", 900, "gem")}}},
        {"renewal",
         {item("gem", "7000", "7000", Item::kAutoRenewableSubscription),
          item("gem", "7001", "7000", Item::kAutoRenewableSubscription, kAprilText)},
         "7001", "7000", kApril, "_assr",
         {{"price", 990000}, {"value", 990000}, {"quantity", 1}, {"_did", APMPurchaseDedupeID("7000", {}, "gem")}}},
        {"conversion from a free trial",
         {freeTrial(item("gem", "7000", "7000", Item::kAutoRenewableSubscription)),
          item("gem", "7001", "7000", Item::kAutoRenewableSubscription, kAprilText)},
         "7001", "7000", kApril, "_assc",
         {{"price", 990000}, {"value", 990000}, {"quantity", 1}, {"_did", APMPurchaseDedupeID("7000", {}, "gem")}}},
        {"free trial", {freeTrial(item("gem", "7000", "7000", Item::kAutoRenewableSubscription))}, "7000", "",
         kMarch, "_iap",
         {{"price", 0}, {"value", 0}, {"quantity", 1}, {"original_price", 990000}, {"price_is_discounted", 1},
          {"free_trial", 1}, {"subscription", 1}, {"_did", APMPurchaseDedupeID("7000", {}, "gem")}}},
        {"free trial bought again", {freeTrial(item("gem", "7000", "7000", Item::kAutoRenewableSubscription))},
         "7002", "7000", kMarch, "_iapx",
         {{"price", 0}, {"value", 0}, {"quantity", 1}, {"original_price", 990000}, {"price_is_discounted", 1},
          {"free_trial", 1}, {"subscription", 1}, {"_did", APMPurchaseDedupeID("7000", {}, "gem")}}},
        {"introductory offer (the product has no introductory price)",
         {introductory(item("gem", "7000", "7000", Item::kAutoRenewableSubscription))}, "7000", "", kMarch, "_iap",
         {{"price", 990000}, {"value", 990000}, {"quantity", 1}, {"price_is_discounted", 1}, {"subscription", 1},
          {"_did", APMPurchaseDedupeID("7000", {}, "gem")}}},
        {"subscription missing in the receipt",
         {item("gem", "7000", "7000", Item::kAutoRenewableSubscription)}, "7009", "7000", kApril, "_iapx",
         {{"price", 990000}, {"value", 990000}, {"quantity", 1}, {"subscription", 1}}},
        {"two subscription purchases at the same time",
         {item("gem", "7000", "7000", Item::kAutoRenewableSubscription),
          item("gem", "7001", "7000", Item::kAutoRenewableSubscription)},
         "7001", "7000", kMarch, "_iapx",
         {{"price", 990000}, {"value", 990000}, {"quantity", 1}, {"subscription", 1}}},
        // Several consumables, none bought at the transaction's time: the
        // receipt does not vouch for it, so it is not a renewal ("_assr").
        {"consumable missing among several",
         {item("gem", "1000", "1000", Item::kConsumable), item("gem", "1001", "1001", Item::kConsumable)}, "1002",
         "", kApril, "_iapx", {{"price", 990000}, {"value", 990000}, {"quantity", 1}}},
    };
    // One product serves every case, so only the receipt and the transaction change between cases.
    store_->addProduct(product("gem"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_.clear();
        // Each case replaces the whole receipt, so no item from an earlier case can vouch for a
        // later one.
        store_->setReceipt(receiptOf(c.items));
        report("gem", 1, c.t, c.o, c.date);
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].name, c.name);
        // The three keys that every case shares are added here, so each case lists only its own
        // extra keys.
        rt::Value::Dictionary expected = c.expected;
        expected["product_id"] = "gem";
        expected["currency"] = "USD";
        expected["product_name"] = "Lens pack";
        // Comparing the JSON of both dictionaries requires exactly the same keys and values, so an
        // unexpected extra parameter also fails the case.
        EXPECT_EQ(rt::Value(events_[0].parameters).toJSON(), rt::Value(expected).toJSON());
    }
}

TEST_F(InAppPurchaseTest, IntroductoryPricesAndSandboxReceipts) {
    auto discounted = product("gem");
    // An introductory price of "0.49" on the product decides the discounted price, because the
    // receipt item below has introductoryOffer set.
    discounted.introductoryPrice = platform::StoreProductDiscount{"0.49", 1};
    store_->addProduct(discounted);
    APMInAppPurchaseItem intro = item("gem", "7000", "7000", APMInAppPurchaseItem::kAutoRenewableSubscription);
    intro.introductoryOffer = true;
    store_->setReceipt(receiptOf({intro}));
    // Quantity 2: price is the per-unit introductory 490000 micros, value is 2 × 490000 = 980000,
    // and original_price keeps the regular 990000.
    report("gem", 2, "7000", "");
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].parameters.at("price"), rt::Value(490000));
    EXPECT_EQ(events_[0].parameters.at("value"), rt::Value(980000));
    EXPECT_EQ(events_[0].parameters.at("original_price"), rt::Value(990000));

    // A free introductory price counts as a free trial.
    auto freeIntro = product("cape");
    // The introductory price has no amount, so the purchase is priced at 0 like a free trial while
    // original_price keeps 990000.
    freeIntro.introductoryPrice = platform::StoreProductDiscount{std::nullopt, 2};
    store_->addProduct(freeIntro);
    // The same item is reused for the second product; its ids and date stay as before.
    intro.productID = "cape";
    store_->setReceipt(receiptOf({intro}));
    report("cape", 1, "7000", "");
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1].parameters.at("price"), rt::Value(0));
    EXPECT_EQ(events_[1].parameters.at("original_price"), rt::Value(990000));

    // Unvalidated purchases under a sandbox receipt say so; "_iap" does not
    // (the engine marks those).
    APMMainBundle::current().setAppStoreReceiptURL("/Applications/Stereovane.app/Contents/_MASReceipt/sandboxReceipt");
    // Without a receipt nothing validates the purchase, so it becomes "_iapx" carrying sandbox =
    // 1.
    store_->setReceipt(std::nullopt);
    report("gem", 1, "7000", "");
    ASSERT_EQ(events_.size(), 3u);
    EXPECT_EQ(events_[2].name, "_iapx");
    EXPECT_EQ(events_[2].parameters.at("sandbox"), rt::Value(1));
    EXPECT_FALSE(events_[2].parameters.contains("invalid"));
}

// --- Bad input ----------------------------------------------------------------

TEST_F(InAppPurchaseTest, BadProductsAndQuantitiesLogNoEvent) {
    struct Case {
        const char* what;
        platform::StoreProduct product;
        std::int64_t quantity;
        std::optional<std::int64_t> code;
    };
    // A missing price, a missing or empty currency, and a quantity of zero or below all end
    // without an event, and no particular code is required for them. Prices whose micros overflow,
    // and non-numeric prices, must log 40028. "92233720368" fits as a price of 92233720368000000
    // micros, but its value at quantity 1000000 does not.
    const Case cases[] = {
        {"no price", product("gem", std::nullopt), 1, std::nullopt},
        {"no currency", product("gem", "0.99", std::nullopt), 1, std::nullopt},
        {"empty currency", product("gem", "0.99", ""), 1, std::nullopt},
        {"quantity 0", product("gem"), 0, std::nullopt},
        {"negative quantity", product("gem"), -3, std::nullopt},
        {"price beyond 64-bit micros", product("gem", "9223372036855"), 1, 40028},
        {"value beyond 64-bit micros", product("gem", "92233720368"), 1000000, 40028},
        {"price that is no number", product("gem", "N/A"), 1, 40028},
    };
    // A valid receipt item, so any missing event comes from the product or the quantity, never
    // from validation.
    store_->setReceipt(receiptOf({item("gem", "1000", "1000", APMInAppPurchaseItem::kConsumable)}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case so that hasCode() looks only at this case's reports.
        monitor_->reports.clear();
        // This entry takes the product and the parsed receipt items directly, with no cache lookup
        // and no queue, so the outcome can be checked without drain().
        reporter_->reportTransactionWithProduct(c.product, c.quantity, "1000", "", kMarch,
                                                reporter_->parsePurchasedItemsFromReceipt());
        EXPECT_TRUE(events_.empty());
        if (c.code) {
            EXPECT_TRUE(monitor_->hasCode(*c.code));
        }
    }
    // Without a title the purchase is still reported, without a name.
    reporter_->reportTransactionWithProduct(product("gem", "0.99", "USD", std::nullopt), 1, "1000", "", kMarch, {});
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_FALSE(events_[0].parameters.contains("product_name"));
    // No product, or one without an identifier.
    reporter_->reportTransactionWithProduct(std::nullopt, 1, "1000", "", kMarch, {});
    reporter_->reportTransactionWithProduct(product(""), 1, "1000", "", kMarch, {});
    EXPECT_EQ(events_.size(), 1u);
    EXPECT_TRUE(monitor_->hasCode(40026));
    EXPECT_TRUE(monitor_->hasCode(40027));
}

TEST_F(InAppPurchaseTest, ReceiptsThatCannotBeReadValidateNothing) {
    struct Case {
        const char* what;
        std::optional<std::string> receipt;
        bool logged;
    };
    // An absent or empty receipt validates nothing and logs no 21029. Unparseable JSON, a
    // non-array, a non-object item and wrongly typed fields do log 21029. In every case the report
    // is still made as "_iapx".
    const Case cases[] = {
        {"no receipt", std::nullopt, false},
        {"empty", "", false},
        {"not JSON", "{\"productID\": ", true},
        {"not a list", "{\"productID\": \"gem\"}", true},
        {"an item that is not an object", "[\"gem\"]", true},
        {"a wrong type", R"([{"productID": "gem", "transactionID": 1000, "originalTransactionID": "1000"}])", true},
        {"a wrong flag", R"([{"productID": "gem", "freeTrial": "yes"}])", true},
    };
    store_->addProduct(product("gem"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_.clear();
        monitor_->reports.clear();
        store_->setReceipt(c.receipt);
        report("gem", 1, "1000", "");
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].name, "_iapx");
        EXPECT_EQ(monitor_->hasCode(21029), c.logged);
    }
    // A readable receipt is logged as parsed.
    store_->setReceipt(receiptOf({item("gem", "1000", "1000", APMInAppPurchaseItem::kConsumable)}));
    report("gem", 1, "1000", "");
    EXPECT_TRUE(monitor_->hasCode(21028));
    EXPECT_EQ(events_.back().name, "_iap");
}

TEST_F(InAppPurchaseTest, FingerprintsAreTheDigestOfUsableIdentifiers) {
    struct Case {
        std::int64_t state;
        std::optional<std::string> id;
        std::optional<std::string> fingerprint;
        std::optional<std::int64_t> code;
    };
    // Usable identifiers give fixed 32-character digests. A missing id, an empty id and
    // "0000-000-0" each give no fingerprint and exactly one code, at level 2. Failed and restored
    // transactions give no fingerprint and log nothing.
    for (const Case& c : {
             Case{APMPaymentTransaction::kStatePurchased, "T1", "ce499dea30cfce118f4fe85da0227e83", std::nullopt},
             Case{APMPaymentTransaction::kStatePurchased, "0-01", "7449a6ef9953c1222bd2b9871004dd2f", std::nullopt},
             Case{APMPaymentTransaction::kStatePurchased, std::nullopt, std::nullopt, 21015},
             Case{APMPaymentTransaction::kStatePurchased, "", std::nullopt, 21016},
             Case{APMPaymentTransaction::kStatePurchased, "0000-000-0", std::nullopt, 21017},
             Case{APMPaymentTransaction::kStateFailed, "T1", std::nullopt, std::nullopt},
             Case{APMPaymentTransaction::kStateRestored, "T1", std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(c.id.value_or("(none)"));
        monitor_->reports.clear();
        auto transaction = purchased("gem", c.id);
        transaction.transactionState = c.state;
        // A non-zero error code on every case shows that it does not stop a purchased transaction
        // from getting a fingerprint.
        transaction.errorCode = 3;
        EXPECT_EQ(APMInAppPurchaseTransactionReporter::transactionFingerprint(transaction), c.fingerprint);
        if (c.code) {
            // Exactly one code per refused identifier, with no extra reports.
            ASSERT_EQ(monitor_->codes(), std::vector<std::int64_t>{*c.code});
            EXPECT_EQ(monitor_->reports[0].level, 2);
        } else {
            EXPECT_TRUE(monitor_->reports.empty());
        }
    }
}

// --- The two entries --------------------------------------------------------------

TEST_F(InAppPurchaseTest, PaymentQueueBatchesAskTheStoreForProductsNotCachedYet) {
    store_->addProduct(product("gem"));
    store_->addProduct(product("cape", "4.99"));
    store_->setReceipt(receiptOf({item("gem", "T1", "T1", APMInAppPurchaseItem::kConsumable),
                                  item("cape", "T2", "T2", APMInAppPurchaseItem::kConsumable)}));
    // A failed transaction for a cached product: it makes no event.
    auto failed = purchased("gem", "T9");
    failed.transactionState = APMPaymentTransaction::kStateFailed;
    // Quantity 2 at "4.99" gives value 2 × 4990000 = 9980000 micros, which is checked below.
    auto cape = purchased("cape", "T2");
    cape.quantity = 2;
    // Five transactions: purchased "gem", failed "gem", two "cape", one with an empty product id,
    // and unknown "hat". Only "gem" and "cape" produce events.
    reporter_->paymentQueue(nullptr, {purchased("gem"), failed, cape, purchased("", "T3"), purchased("hat", "T4")});
    EXPECT_TRUE(events_.empty()) << "reports run on the global queue";
    drain();
    // One store request covers every distinct non-empty product id in the batch, sorted in the
    // set. The empty id is never asked for.
    EXPECT_EQ(store_->requests(), (std::vector<std::set<std::string>>{{"cape", "gem", "hat"}}));
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].parameters.at("product_id"), rt::Value("gem"));
    EXPECT_EQ(events_[1].parameters.at("value"), rt::Value(9980000));
    EXPECT_TRUE(monitor_->hasCode(40026)) << "the unknown product gives no event";

    // Cached now: no further request.
    reporter_->paymentQueue(nullptr, {purchased("gem")});
    drain();
    EXPECT_EQ(store_->requests().size(), 1u);
    EXPECT_EQ(events_.size(), 3u);

    // A failed products request drops the batch.
    store_->setRequestError(platform::StoreError{5, "offline"});
    reporter_->paymentQueue(nullptr, {purchased("scarf")});
    drain();
    EXPECT_EQ(events_.size(), 3u);
    ASSERT_TRUE(monitor_->find(21027));
    EXPECT_EQ(monitor_->find(21027)->level, 1);
}

TEST_F(InAppPurchaseTest, SingleTransactionsAreReportedOnceTheirProductIsKnown) {
    store_->addProduct(product("gem"));
    store_->setReceipt(receiptOf({item("gem", "T1", "T1", APMInAppPurchaseItem::kConsumable)}));
    // Called without report(), so the empty events_ shows the work was queued rather than done
    // inline.
    reporter_->reportTransactionWithProductID("gem", 1, "T1", "", kMarch, {}, {}, {});
    EXPECT_TRUE(events_.empty());
    drain();
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].name, "_iap");

    // A product the store does not know: nothing but the log line.
    report("hat", 1, "T2", "");
    EXPECT_EQ(events_.size(), 1u);
    EXPECT_TRUE(monitor_->hasCode(21027));
}

}  // namespace
