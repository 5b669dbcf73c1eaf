#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One purchase item of the application's receipt.
struct APMInAppPurchaseItem {
    // purchaseType values.
    static constexpr std::int64_t kNonConsumable = 0;
    static constexpr std::int64_t kConsumable = 1;
    static constexpr std::int64_t kNonRenewingSubscription = 2;
    static constexpr std::int64_t kAutoRenewableSubscription = 3;

    bool freeTrial = false;
    bool introductoryOffer = false;
    std::string subscriptionExpirationDateIA5String;
    std::string productID;
    std::string originalTransactionID;
    std::string transactionID;
    std::optional<std::int64_t> webOrderLineItemID;
    std::string originalPurchaseDateIA5String;
    std::string purchaseDateIA5String;
    std::string cancellationDateIA5String;
    std::int64_t purchaseType = kNonConsumable;

    bool isFreeTrial() const { return freeTrial; }
    bool isIntroductoryOffer() const { return introductoryOffer; }
    // Whether the item was bought at the given time (seconds since 1970). The
    // receipt's dates are whole seconds, so the time is compared to the second.
    bool wasPurchasedAt(double transactionDate) const;

    // The items of a receipt, a JSON array of objects whose keys are the
    // fields above, in receipt order. Nothing when the text is not such an
    // array or a field has the wrong type: a receipt that cannot be read
    // whole vouches for no purchase. The reason goes to error.
    static std::optional<std::vector<APMInAppPurchaseItem>> itemsFromReceipt(const std::string& receipt,
                                                                             std::string* error);
};

using APMInAppPurchaseItems = std::vector<APMInAppPurchaseItem>;
