#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "analytics/foundation/APMError.h"
#include "platform/Store.h"
#include "runtime/Queue.h"

// Products by identifier, as a products request answers them.
using APMProducts = std::map<std::string, platform::StoreProduct>;
// The answer of a products request: the products, the identifiers the store
// reported invalid, the error; a failed request gives no products and no set.
using APMProductsCompletion = std::function<void(std::optional<APMProducts> products,
                                                 std::optional<std::set<std::string>> invalidProductIdentifiers,
                                                 std::optional<APMError> error)>;

// One products request of the store, its answer turned into one completion
// on a given queue. The request keeps itself alive until that completion has
// run.
class APMProductsRequest : public std::enable_shared_from_this<APMProductsRequest> {
public:
    static constexpr std::int64_t kInvalidProductIdentifiersError = 1;

    // A request of the given store. Nothing happens without a queue or a
    // completion. The queue must outlive the request: a global queue, or one
    // the completion holds.
    static void requestProductsWithProductIdentifiers(platform::Store* store, const std::set<std::string>& identifiers,
                                                      rt::Queue* queue, APMProductsCompletion completion);

    // Nothing without a store, or when the store makes no request for these
    // identifiers.
    static std::shared_ptr<APMProductsRequest> initWithProductIdentifiers(platform::Store* store,
                                                                          const std::set<std::string>& identifiers);
    // Starts the request when both are given.
    void requestWithQueue(rt::Queue* queue, APMProductsCompletion completion);
    // The store's answers.
    void productsRequestDidReceiveResponse(const platform::StoreProductsResponse& response);
    void requestDidFailWithError(const platform::StoreError& error);
    // Drops the store's request, the completion and the queue.
    void clearInstance();

    explicit APMProductsRequest(std::unique_ptr<platform::StoreProductsRequest> productsRequest);

private:
    // Calls the stored completion on the stored queue, once.
    void deliver(std::optional<APMProducts> products, std::optional<std::set<std::string>> invalid,
                 std::optional<APMError> error);

    std::mutex mutex_;
    std::unique_ptr<platform::StoreProductsRequest> productsRequest_;
    APMProductsCompletion completionHandler_;
    rt::Queue* queue_ = nullptr;
};
