// A purchase the whole way, timers on the virtual clock and the transfer
// real: the simulated store reports a purchased transaction to the front
// end, the controller's duplicate filter keeps it, the reporter logs "_iap",
// the event is stored with its lifetime value, and after the initial upload
// delay its bundle reaches the loopback server. The same transaction
// reported again is dropped as a duplicate.

#include <gtest/gtest.h>

#include <mutex>

#include "InterfaceTestSupport.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/ZEZAzuvizaHttpClient.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/storage/APMUserAttribute.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/sim/StoreSim.h"
#include "support/LoopbackServer.h"

namespace interfacetest {
namespace {

// Limit, in seconds on the runtime's clock, that runUntil below waits for the upload after the
// clock has been moved on; the test fails if the body has not arrived and settled by then.
constexpr double kArrivalSeconds = 20;
// The clock is moved on by this much after the duplicate check, so the engine's first upload comes
// due before the wait starts.
constexpr double kInitialUploadDelay = 15;
constexpr double kPurchaseDate = 1709294400;  // 2024-03-01T12:00:00Z

// Adds a simulated store to the loopback fixture and installs it in the constructor, so it is in
// place before configure() runs in the test body.
class PurchaseEndToEndRealWorldTest : public LoopbackServiceTest {
protected:
    PurchaseEndToEndRealWorldTest() {
        // Priced "2.49" in USD: the stored "price" of 2490000 is this price times one million, and
        // "value" is that times the quantity, 2490000 × 2 = 4980000.
        store_->addProduct({"lens.pack", "2.49", "USD", "Lens pack", std::nullopt});
        // The receipt lists transaction "T100" for the same product, the identifier the reported
        // transaction carries.
        store_->setReceipt(R"([{"productID": "lens.pack", "transactionID": "T100", "originalTransactionID": "T100",
                               "purchaseDateIA5String": "2024-03-01T12:00:00Z", "purchaseType": 1}])");
        platform::install<platform::Store>(store_);
    }

    // The read runs as a block on the measurement's worker queue and drain() runs it before
    // returning; the lambda captures by reference, so the drain must come before the return. The
    // result is empty when no attribute of that name is stored.
    std::optional<APMUserAttribute> userAttribute(const std::string& name) {
        auto measurement = APMMeasurement::sharedInstance();
        std::optional<APMUserAttribute> attribute;
        measurement->scheduler()->scheduleOnWorkerQueueBlockID("read", [&] {
            APMError error;
            attribute = measurement->database()->userAttributeWithName(name, &error);
        });
        drain();
        return attribute;
    }

    // Only the "_iap" rows of the raw events table; after a successful upload this comes back
    // empty.
    std::vector<StoredEvent> storedPurchases() {
        std::vector<StoredEvent> out;
        for (auto& stored : storedEvents())
            if (stored.name == "_iap") out.push_back(stored);
        return out;
    }

    std::shared_ptr<platform::StoreSim> store_ = std::make_shared<platform::StoreSim>();
};

TEST_F(PurchaseEndToEndRealWorldTest, APurchasedTransactionIsUploadedOnceAsIap) {
    std::mutex mutex;
    std::vector<std::string> bodies;
    // The handler may run on another thread than the test's, so each body is appended under the
    // mutex that the wait below also takes; 204 with an empty body answers the upload.
    server_.handle("POST", "/a", [&](const testsupport::ReceivedRequest& request) {
        std::lock_guard lock(mutex);
        bodies.push_back(request.body);
        return testsupport::CannedResponse{204, "", "text/plain", {}};
    });
    configure();
    const auto appID = APMIdentity::sharedInstance()->appIDFromVUV();
    ASSERT_TRUE(appID);
    // The configuration route needs the app identifier, which exists only after configure(), so it
    // is registered here and settle() then lets the start-up timers run against it.
    server_.serve("GET", "/config/app/" + *appID, {404, "", "text/plain", {}});
    settle();

    platform::StoreTransaction transaction;
    transaction.transactionState = platform::StoreTransaction::kStatePurchased;
    transaction.transactionIdentifier = "T100";
    transaction.productIdentifier = "lens.pack";
    // A quantity of 2 makes "value" twice the price and so tells the two apart.
    transaction.quantity = 2;
    transaction.transactionDate = kPurchaseDate;
    store_->updateTransactions({transaction});
    settle();

    auto purchases = storedPurchases();
    ASSERT_EQ(purchases.size(), 1u);
    const auto& parameters = purchases[0].event->parameters();
    EXPECT_EQ(parameters.at("price").int64Value(), 2490000);
    EXPECT_EQ(parameters.at("value").int64Value(), 4980000);
    EXPECT_EQ(parameters.at("quantity").int64Value(), 2);
    EXPECT_EQ(parameters.at("currency").stringValue(), "USD");
    EXPECT_EQ(parameters.at("product_name").stringValue(), "Lens pack");
    EXPECT_TRUE(parameters.contains("_did"));
    auto lifetimeValue = userAttribute("_ltv_USD");
    ASSERT_TRUE(lifetimeValue);
    // The lifetime value equals the "value" of the single purchase.
    EXPECT_EQ(lifetimeValue->value().int64Value(), 4980000);

    // The store reports the same transaction again (a restart, a second
    // observer): the duplicate filter drops it.
    store_->updateTransactions({transaction});
    settle();
    EXPECT_EQ(storedPurchases().size(), 1u);
    EXPECT_EQ(countOf(23141), 1);
    // Not doubled to 9960000: the dropped duplicate adds nothing to the lifetime value.
    EXPECT_EQ(userAttribute("_ltv_USD")->value().int64Value(), 4980000);

    advance(kInitialUploadDelay);
    auto measurement = APMMeasurement::sharedInstance();
    ASSERT_TRUE(runtime().runUntil(
        [&] {
            std::lock_guard lock(mutex);
            // A body alone is not enough: the engine must also have finished the request, or the
            // stored rows would be checked before the response removed them.
            return !bodies.empty() && !measurement->isNetworkRequestPending();
        },
        kArrivalSeconds));
    drain();

    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    // The request body is the encoded batch; its bytes are copied into a vector to decode it.
    auto batch = APMPBMeasurementBatch::initWithBuffer(std::vector<std::uint8_t>(bodies[0].begin(), bodies[0].end()));
    ASSERT_TRUE(batch);
    int uploadedPurchases = 0;
    // Batch field 0 holds the bundles, bundle field 1 their events, and event field 1 the name,
    // the same field storedEvents() fills from the name column.
    for (const auto& bundle : APMPBGetRepeatedMessages(batch.get(), 0, &APMPBMeasurementBundle::messageClass()))
        for (const auto& event : APMPBGetRepeatedMessages(bundle.get(), 1, &APMPBEvent::messageClass()))
            uploadedPurchases += APMPBGetString(event.get(), 1).value_or("") == "_iap";
    EXPECT_EQ(uploadedPurchases, 1);
    // With the upload answered 204, the purchase row has left the raw events table.
    EXPECT_TRUE(storedPurchases().empty());
}

}  // namespace
}  // namespace interfacetest
