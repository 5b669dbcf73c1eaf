#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analytics/interface/APMInAppPurchaseItem.h"
#include "platform/Store.h"
#include "runtime/Value.h"

// The parameters of a purchase event for one transaction of a product,
// classified against the receipt's purchase items; nothing when the event
// would lack "price", "value", "currency" or "product_id".
std::optional<rt::Value::Dictionary> APMPurchaseParametersForTransaction(
    const std::optional<platform::StoreProduct>& product, std::int64_t quantity, const std::string& transactionID,
    const std::string& originalTransactionID, double transactionDate, const APMInAppPurchaseItems& items);

// quantity x price in micros (1,000,000 per unit of the currency), computed
// exactly and truncated toward zero. Nothing when the price is not decimal
// text or the result does not fit in 64 bits.
std::optional<std::int64_t> APMPurchaseValueInMicros(const std::string& price, std::int64_t quantity);

// The purchase dedupe identifier; -1 without an original transaction ID or a
// product ID.
std::int64_t APMPurchaseDedupeID(const std::string& originalTransactionID,
                                 const std::optional<std::int64_t>& webOrderLineItemID, const std::string& productID);

// Marks a renewal ("sub_renew") or a conversion from a free trial
// ("sub_convert") when the matched item, at index matched of the product's
// items, renews an earlier purchase.
void APMMarkSubscriptionRenewal(rt::Value::Dictionary& parameters, const APMInAppPurchaseItems& productItems,
                                std::size_t matched);
