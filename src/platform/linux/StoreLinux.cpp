#include <mutex>

#include "platform/Store.h"
#include "platform/linux/LinuxBackends.h"
#include "runtime/Runtime.h"

namespace platform {

namespace {

// No application store serves this platform: it knows no product, so every
// identifier asked about is invalid, and it has no receipt and never reports
// a transaction.
class NoProductsRequest final : public StoreProductsRequest {
public:
    explicit NoProductsRequest(std::set<std::string> identifiers) : identifiers_(std::move(identifiers)) {}
    void start(Answer answer) override {
        StoreProductsResponse response;
        response.invalidProductIdentifiers.assign(identifiers_.begin(), identifiers_.end());
        rt::Runtime::current().global().async([answer = std::move(answer), response] { answer(response); });
    }

private:
    std::set<std::string> identifiers_;
};

class StoreLinux final : public Store {
public:
    std::unique_ptr<StoreProductsRequest> makeProductsRequest(const std::set<std::string>& identifiers) override {
        return std::make_unique<NoProductsRequest>(identifiers);
    }
    void addTransactionObserver(std::weak_ptr<StoreTransactionObserver>) override {}
    void removeTransactionObserver(const StoreTransactionObserver*) override {}
    std::optional<std::string> appStoreReceipt() override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<Store> makeStoreLinux() { return std::make_shared<StoreLinux>(); }

}  // namespace platform
