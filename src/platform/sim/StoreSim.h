#pragma once

#include "platform/sim/Backend.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Store.h"

namespace platform {

// A store that tests script: its products, an error for the next requests,
// whether requests can be made at all, the receipt, and the transactions it
// reports to its observers. Requests answer on the runtime's default global
// queue, as a store's own thread would. Safe to use from any thread.
class StoreSim final : public Store, public std::enable_shared_from_this<StoreSim> {
public:
    void addProduct(StoreProduct product);
    // The error every following request fails with; nothing to answer again.
    void setRequestError(std::optional<StoreError> error);
    // When false, the store makes no request at all.
    void setCanMakeRequests(bool can);
    void setReceipt(std::optional<std::string> receipt);
    // Reports transactions to every observer still alive, on the caller's thread.
    void updateTransactions(const std::vector<StoreTransaction>& transactions);
    // The identifier sets of the requests started so far.
    std::vector<std::set<std::string>> requests() const;

    std::unique_ptr<StoreProductsRequest> makeProductsRequest(const std::set<std::string>& identifiers) override;
    void addTransactionObserver(std::weak_ptr<StoreTransactionObserver> observer) override;
    void removeTransactionObserver(const StoreTransactionObserver* observer) override;
    std::optional<std::string> appStoreReceipt() override;

private:
    class Request;
    StoreProductsResponse answerFor(const std::set<std::string>& identifiers);

    mutable std::mutex mutex_;
    std::map<std::string, StoreProduct> products_;
    std::optional<StoreError> requestError_;
    bool canMakeRequests_ = true;
    std::optional<std::string> receipt_;
    std::vector<std::weak_ptr<StoreTransactionObserver>> observers_;
    std::vector<std::set<std::string>> requests_;
};

}  // namespace platform
