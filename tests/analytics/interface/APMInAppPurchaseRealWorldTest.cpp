// Purchase reports that overlap, on the real runtime's threads (also run
// from the ThreadSanitizer build): every report reads the receipt into a
// list of its own, so one report finishing never takes the purchase items
// from under another and no purchase turns unvalidated ("_iapx").

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/interface/APMInAppPurchaseProductCache.h"
#include "analytics/interface/APMInAppPurchaseTransactionReporter.h"
#include "platform/Platform.h"
#include "platform/sim/StoreSim.h"
#include "runtime/Runtime.h"
#include "support/TestRuntime.h"

namespace {

constexpr int kThreads = 6;
constexpr int kReportsPerThread = 40;
constexpr int kProducts = 4;
constexpr auto kPatience = std::chrono::seconds(60);

TEST(RealWorldPurchaseReporter, OverlappingReportsEachKeepTheirOwnPurchaseItems) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    auto store = std::make_shared<platform::StoreSim>();
    platform::install<platform::Store>(store);
    rt::Value::Array receipt;
    std::set<std::string> identifiers;
    for (int p = 0; p < kProducts; ++p) {
        const std::string id = "p" + std::to_string(p);
        identifiers.insert(id);
        store->addProduct({id, "1.25", "EUR", "Product", std::nullopt});
        receipt.push_back(rt::Value::Dictionary{{"productID", id},
                                                {"transactionID", "T" + id},
                                                {"originalTransactionID", "T" + id},
                                                {"purchaseDateIA5String", "2024-03-01T12:00:00Z"},
                                                {"purchaseType", 1}});
    }
    store->setReceipt(rt::Value(receipt).toJSON());

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> names;
    int total = 0;
    auto reporter = std::make_shared<APMInAppPurchaseTransactionReporter>(
        store, [&](const std::string& name, const rt::Value::Dictionary&) {
            std::lock_guard lock(mutex);
            ++names[name];
            ++total;
            changed.notify_all();
        });

    // The products are cached first, so the batches are reported as they come.
    std::promise<void> cached;
    APMInAppPurchaseProductCache::sharedInstance()->requestProductsWithProductIdentifiers(
        identifiers, &runtime->global(), [&cached](auto, auto, auto) { cached.set_value(); });
    ASSERT_EQ(cached.get_future().wait_for(kPatience), std::future_status::ready);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, reporter] {
            for (int i = 0; i < kReportsPerThread; ++i) {
                const std::string id = "p" + std::to_string((t + i) % kProducts);
                APMPaymentTransaction transaction;
                transaction.transactionState = APMPaymentTransaction::kStatePurchased;
                transaction.transactionIdentifier = "T" + id;
                transaction.productIdentifier = id;
                transaction.transactionDate = 1709294400;
                // Batches on this thread, batches and single transactions
                // on the global queue, all at once.
                switch (i % 3) {
                case 0: reporter->reportTransactionsFromArray({transaction}); break;
                case 1: reporter->paymentQueue(nullptr, {transaction}); break;
                default:
                    reporter->reportTransactionWithProductID(id, 1, "T" + id, "", 1709294400, {}, {}, {});
                    break;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return total == kThreads * kReportsPerThread; }));
    EXPECT_EQ(names, (std::map<std::string, int>{{"_iap", kThreads * kReportsPerThread}}));
}

}  // namespace
