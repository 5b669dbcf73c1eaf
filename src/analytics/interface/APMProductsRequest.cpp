/*
 * Wraps one store products request and turns its answer into a single completion on a given queue.
 * The static entry point makes the request, or reports an error on the queue when there is no
 * store or the store refuses. requestWithQueue stores the completion and queue under the mutex and
 * starts the store request. The store's answer is turned into a product map or an error and handed
 * to deliver, which posts to the stored queue. There the completion is taken out exactly once,
 * called, and clearInstance lets go of the store request. The outer completion's capture of the
 * request keeps it alive until then.
 */
#include "analytics/interface/APMProductsRequest.h"

void APMProductsRequest::requestProductsWithProductIdentifiers(platform::Store* store,
                                                               const std::set<std::string>& identifiers,
                                                               rt::Queue* queue, APMProductsCompletion completion) {
    // Without a queue or a completion nothing happens, not even an error completion.
    if (!queue || !completion) return;
    auto request = initWithProductIdentifiers(store, identifiers);
    if (!request) {
        // A missing or refused request is still answered asynchronously, with
        // kInvalidProductIdentifiersError and no products or invalid set.
        queue->async([completion = std::move(completion)] {
            completion(std::nullopt, std::nullopt,
                       APMError::apm_errorWithCode(kInvalidProductIdentifiersError, "Invalid product identifiers."));
        });
        return;
    }
    // The completion holds the request, so it lives until it has answered;
    // clearInstance then lets it go.
    request->requestWithQueue(queue, [request, completion = std::move(completion)](
                                         std::optional<APMProducts> products,
                                         std::optional<std::set<std::string>> invalid, std::optional<APMError> error) {
        completion(std::move(products), std::move(invalid), std::move(error));
    });
}

std::shared_ptr<APMProductsRequest> APMProductsRequest::initWithProductIdentifiers(
    platform::Store* store, const std::set<std::string>& identifiers) {
    // Without a store there is no request, as with a store that refuses one.
    if (!store) return nullptr;
    // The store may refuse and return no request.
    auto productsRequest = store->makeProductsRequest(identifiers);
    if (!productsRequest) return nullptr;
    return std::make_shared<APMProductsRequest>(std::move(productsRequest));
}

APMProductsRequest::APMProductsRequest(std::unique_ptr<platform::StoreProductsRequest> productsRequest)
    : productsRequest_(std::move(productsRequest)) {}

void APMProductsRequest::requestWithQueue(rt::Queue* queue, APMProductsCompletion completion) {
    if (!queue || !completion) return;
    platform::StoreProductsRequest* productsRequest = nullptr;
    {
        // The completion and queue are stored before the start, so an answer that comes back at
        // once finds them; a second call replaces the completion.
        std::lock_guard lock(mutex_);
        completionHandler_ = std::move(completion);
        queue_ = queue;
        productsRequest = productsRequest_.get();
    }
    // After clearInstance the store request is gone, so nothing starts.
    if (!productsRequest) return;
    std::weak_ptr<APMProductsRequest> weakSelf = weak_from_this();
    // The store's callback holds the wrapper weakly, so only the outer completion keeps it alive.
    productsRequest->start([weakSelf](platform::StoreProductsResponse response) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (response.error)
            self->requestDidFailWithError(*response.error);
        else
            self->productsRequestDidReceiveResponse(response);
    });
}

void APMProductsRequest::productsRequestDidReceiveResponse(const platform::StoreProductsResponse& response) {
    APMProducts products;
    // Products with an empty identifier are dropped; when two products share an identifier, the
    // later one is kept.
    for (const auto& product : response.products) {
        if (!product.productIdentifier.empty()) products[product.productIdentifier] = product;
    }
    // The set removes duplicate invalid identifiers.
    std::set<std::string> invalid(response.invalidProductIdentifiers.begin(), response.invalidProductIdentifiers.end());
    deliver(std::move(products), std::move(invalid), std::nullopt);
}

void APMProductsRequest::requestDidFailWithError(const platform::StoreError& error) {
    // The store's code and description are carried over; there are no products and no set, which
    // is the shape of a failed request.
    deliver(std::nullopt, std::nullopt, APMError::apm_errorWithCode(error.code, error.description));
}

void APMProductsRequest::deliver(std::optional<APMProducts> products, std::optional<std::set<std::string>> invalid,
                                 std::optional<APMError> error) {
    rt::Queue* queue = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Once answered or cleared, any later answer is ignored.
        if (!completionHandler_ || !queue_) return;
        queue = queue_;
    }
    std::weak_ptr<APMProductsRequest> weakSelf = weak_from_this();
    // The lambda is mutable so the captured answer can be moved into the completion.
    queue->async([weakSelf, products = std::move(products), invalid = std::move(invalid),
                  error = std::move(error)]() mutable {
        auto self = weakSelf.lock();
        if (!self) return;
        APMProductsCompletion completion;
        {
            std::lock_guard lock(self->mutex_);
            // A request answers once.
            completion = std::move(self->completionHandler_);
            self->completionHandler_ = nullptr;
        }
        if (!completion) return;
        completion(std::move(products), std::move(invalid), std::move(error));
        // The completion being run holds the outer capture of this request, and self keeps it
        // alive until this lambda ends.
        self->clearInstance();
    });
}

void APMProductsRequest::clearInstance() {
    std::unique_ptr<platform::StoreProductsRequest> productsRequest;
    APMProductsCompletion completion;
    {
        std::lock_guard lock(mutex_);
        // Everything is moved into locals and destroyed after the lock is released, so the store
        // request and the completion, which may hold the last reference to this request, are
        // destroyed outside the mutex.
        productsRequest = std::move(productsRequest_);
        completion = std::move(completionHandler_);
        completionHandler_ = nullptr;
        queue_ = nullptr;
    }
}
