/*
 * Builds the parameters of one automatic purchase event from the store's product, the transaction
 * and the receipt's purchase items. APMPurchaseParametersForTransaction fills in the product id,
 * the price and value in micros, the quantity, the currency and the name. classify then compares
 * the transaction with the receipt items of the same product to mark it invalid, a subscription, a
 * renewal or a conversion, and to give it a dedupe id. applyDiscounts rewrites the prices for free
 * trials and introductory offers. Parameters missing a price, value, currency or product id are
 * not returned at all, and the reporter reads the flags that are left to choose the event name.
 */
#include "analytics/interface/APMPurchaseParameters.h"

#include <limits>
#include <vector>

#include "analytics/engine/APMMeasurement.h"
#include "analytics/foundation/APMDataMD5.h"
#include "analytics/foundation/APMDecimalNumber.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"

namespace {

// Micros are the amount times 10^6.
constexpr int kMicrosDigits = 6;
// 10^38 still fits in a signed 128-bit integer.
constexpr int kMaxPowerOfTen = 38;

constexpr const char* kProductID = "product_id";
constexpr const char* kPrice = "price";
constexpr const char* kValue = "value";
constexpr const char* kQuantity = "quantity";
constexpr const char* kCurrency = "currency";
constexpr const char* kProductName = "product_name";
constexpr const char* kInvalid = "invalid";
constexpr const char* kDedupeID = "_did";
constexpr const char* kSubscription = "subscription";
constexpr const char* kFreeTrial = "free_trial";
constexpr const char* kPriceIsDiscounted = "price_is_discounted";
constexpr const char* kOriginalPrice = "original_price";
constexpr const char* kSubscriptionRenewal = "sub_renew";
constexpr const char* kSubscriptionConversion = "sub_convert";

// Every message of the classification is verbose.
template <class... Contexts>
void logVerbose(std::int64_t code, const char* message, const Contexts&... contexts) {
    APMMeasurement::monitor()->logWithLevel(kLevelVerbose, code, message, contexts...);
}

// Callers keep the exponent between 0 and kMaxPowerOfTen, so the loop never overflows.
__int128 powerOfTen(int exponent) {
    __int128 result = 1;
    for (int i = 0; i < exponent; ++i) result *= 10;
    return result;
}

// Only a value of exactly 1 counts as set.
bool isOne(const rt::Value::Dictionary& parameters, const char* key) {
    auto it = parameters.find(key);
    return it != parameters.end() && it->second.asInt() == 1;
}

// Sets key to the amount in micros; an amount that cannot be given in 64-bit
// micros leaves the key out (so the event is not logged) and says why.
void setMicros(rt::Value::Dictionary& parameters, const char* key, const std::string& productID,
               const std::string& price, std::int64_t quantity) {
    // Example: price "0.99" with quantity 3 gives 2970000.
    if (auto micros = APMPurchaseValueInMicros(price, quantity)) {
        parameters[key] = rt::Value(*micros);
        return;
    }
    // Erasing matters when a key already holds an amount, as when applyDiscounts rewrites the
    // price. Without it the old full price would stay, and the event would be logged with that
    // wrong price.
    parameters.erase(key);
    APMMeasurement::monitor()->logWithLevel(kLevelError, 40028,
                                            "IAP amount cannot be given in 64-bit micros. Product ID, price, quantity",
                                            productID, price, static_cast<long long>(quantity));
}

// The price ("price", "value", "quantity") of a product with a price. A
// quantity below 1 is no purchase, so it gets no "value".
void setPrice(rt::Value::Dictionary& parameters, const std::string& productID, const std::string& price,
              std::int64_t quantity) {
    // "price" is the unit price, so it always uses quantity 1.
    setMicros(parameters, kPrice, productID, price, 1);
    // With quantity 0 the event has no "value", so the final required-key check drops it.
    if (quantity > 0) setMicros(parameters, kValue, productID, price, quantity);
}

void markInvalid(rt::Value::Dictionary& parameters) { parameters[kInvalid] = rt::Value(1); }

// A purchase made for free: the undiscounted price is kept aside.
void applyFreeTrial(rt::Value::Dictionary& parameters) {
    // The full price moves to "original_price" before it is zeroed; with no price, only the
    // discount flag is set.
    if (auto price = parameters.find(kPrice); price != parameters.end()) {
        parameters[kOriginalPrice] = price->second;
        price->second = rt::Value(0);
    }
    parameters[kPriceIsDiscounted] = rt::Value(1);
    // Only amounts the purchase has are zeroed: a transaction without a
    // quantity stays without a value, and so unreported.
    if (auto value = parameters.find(kValue); value != parameters.end()) value->second = rt::Value(0);
}

// t and o are the transaction's two identifiers, and items is the whole receipt list. classify
// only adds keys here, apart from the prices that applyDiscounts later changes.
void classify(rt::Value::Dictionary& parameters, const std::string& productID, const std::string& t,
              const std::string& o, double transactionDate, const APMInAppPurchaseItems& items) {
    // An empty identifier is only logged, and classification goes on.
    if (t.empty()) logVerbose(40003, "Transaction ID cannot be nil or empty.");
    APMInAppPurchaseItems productItems;
    for (const auto& candidate : items)
        if (candidate.productID == productID) productItems.push_back(candidate);
    if (productItems.empty()) {
        logVerbose(40020, "Transaction missing in receipt will be reported as invalid", productID);
        markInvalid(parameters);
        return;
    }
    // The last item of this product, in receipt order, decides the purchase type.
    const APMInAppPurchaseItem& item = productItems.back();
    const std::int64_t type = item.purchaseType;
    // Example: t "2" with o "1" counts as restored or repurchased; if either is empty, it does
    // not.
    const bool restoredOrRepurchased = !t.empty() && !o.empty() && t != o;
    if (type == APMInAppPurchaseItem::kNonConsumable && restoredOrRepurchased) {
        logVerbose(40005, "Restore/repurchase of non-consumable item will be reported as invalid");
        markInvalid(parameters);
        return;
    }
    // A webOrderLineItemID alone makes the item a subscription, whatever its purchaseType says.
    const bool isSubscription = type == APMInAppPurchaseItem::kNonRenewingSubscription ||
                                type == APMInAppPurchaseItem::kAutoRenewableSubscription ||
                                item.webOrderLineItemID.has_value();
    const bool single = productItems.size() == 1;
    const bool sameIDs = item.transactionID == item.originalTransactionID;
    // A single receipt item with matching identifiers that is not a subscription is a plain
    // one-time purchase, deduplicated by its original transaction id and product.
    if (single && sameIDs && !isSubscription) {
        if (type == APMInAppPurchaseItem::kConsumable)
            logVerbose(40021, "Transaction of consumable item will be reported");
        else
            logVerbose(40022, "Transaction of non-consumable item will be reported");
        parameters[kDedupeID] = rt::Value(APMPurchaseDedupeID(item.originalTransactionID, std::nullopt, item.productID));
        return;
    }
    // Such a transaction is reported with no dedupe id and no invalid flag.
    if (single && !sameIDs && !isSubscription) {
        logVerbose(40007,
                   "Transaction with mismatched transaction ID and original transaction ID will be reported as "
                   "consumable");
        return;
    }
    // wasPurchasedAt compares to the second, so several items of the product can match one
    // transaction date.
    std::vector<std::size_t> dateItems;
    for (std::size_t i = 0; i < productItems.size(); ++i)
        if (productItems[i].wasPurchasedAt(transactionDate)) dateItems.push_back(i);
    // A subscription that no item matches by date is invalid, but it still carries the
    // subscription flag.
    if (dateItems.empty() && isSubscription) {
        logVerbose(40023, "Subscription transaction missing in receipt will be reported as invalid", productID);
        markInvalid(parameters);
        parameters[kSubscription] = rt::Value(1);
        return;
    }
    // Two or more items bought at the same second cannot be told apart, so the transaction is
    // marked invalid.
    if (dateItems.size() >= 2) {
        logVerbose(40024, "Subscription transaction with duplicate transaction date will be reported as invalid",
                   productID, static_cast<long long>(dateItems.size()));
        markInvalid(parameters);
        parameters[kSubscription] = rt::Value(1);
        return;
    }
    if (dateItems.empty()) {
        // Several purchases of a product that is no subscription, none of them
        // made at the time of this transaction: the receipt does not hold it,
        // so it cannot be validated, as a product with no purchase at all.
        logVerbose(40020, "Transaction missing in receipt will be reported as invalid", productID);
        markInvalid(parameters);
        return;
    }
    // From here exactly one item matches.
    const std::size_t matched = dateItems.front();
    const APMInAppPurchaseItem& m = productItems[matched];
    // A non-renewing subscription is deduplicated without the web order id and gets no renewal or
    // conversion flag.
    if (m.purchaseType == APMInAppPurchaseItem::kNonRenewingSubscription) {
        parameters[kSubscription] = rt::Value(1);
        parameters[kDedupeID] = rt::Value(APMPurchaseDedupeID(m.originalTransactionID, std::nullopt, m.productID));
        logVerbose(40025, "Transaction of non-renewing subscription will be reported");
        return;
    }
    // Only the first purchase, whose two ids are equal, gets the subscription flag; renewals do
    // not.
    if (m.originalTransactionID == m.transactionID) parameters[kSubscription] = rt::Value(1);
    // The webOrderLineItemID is included, so items that share an original transaction id but have
    // different webOrderLineItemID values get different dedupe ids.
    parameters[kDedupeID] = rt::Value(APMPurchaseDedupeID(m.originalTransactionID, m.webOrderLineItemID, m.productID));
    // A full-price auto-renewable may be a renewal or a conversion, and APMMarkSubscriptionRenewal
    // decides which.
    if (!m.isFreeTrial() && !m.isIntroductoryOffer()) {
        logVerbose(40008, "Transaction of auto-renewable subscription will be reported");
        APMMarkSubscriptionRenewal(parameters, productItems, matched);
        return;
    }
    if (m.isFreeTrial()) {
        parameters[kFreeTrial] = rt::Value(1);
        // A free trial whose ids differ is marked invalid, and free_trial stays set, so
        // applyDiscounts still zeroes its price.
        if (restoredOrRepurchased) {
            logVerbose(40011, "Repurchase of free-trial auto-renewable subscription will be reported as invalid");
            markInvalid(parameters);
            return;
        }
        logVerbose(40009, "Transaction of free-trial auto-renewable subscription will be reported");
    }
    // An item can be both a free trial and an introductory offer; in that case both blocks run and
    // the flag is set.
    if (m.isIntroductoryOffer()) {
        parameters[kPriceIsDiscounted] = rt::Value(1);
        APMMarkSubscriptionRenewal(parameters, productItems, matched);
        logVerbose(40018, "Transaction of introductory offer will be reported");
    }
    logVerbose(40010, "Transaction of auto-renewable subscription renewal will be reported");
}

// The receipt's free-trial flag wins: the price is zeroed whatever discount the product lists.
void applyDiscounts(rt::Value::Dictionary& parameters, const platform::StoreProduct& product, std::int64_t quantity) {
    if (isOne(parameters, kFreeTrial)) {
        applyFreeTrial(parameters);
        return;
    }
    // Only a transaction that classify marked discounted, and whose product has an introductory
    // price, is rewritten.
    if (!isOne(parameters, kPriceIsDiscounted) || !product.introductoryPrice) return;
    const platform::StoreProductDiscount& discount = *product.introductoryPrice;
    // A discount whose payment mode is a free trial is priced at zero, just like a receipt free
    // trial.
    if (discount.paymentMode == platform::StoreProductDiscount::kPaymentModeFreeTrial) {
        applyFreeTrial(parameters);
        return;
    }
    // Without a discount price, the full price stays, but the discount flag remains.
    if (!discount.price) return;
    // The full price is kept before setPrice overwrites "price" and "value" with the discount. If
    // the discount cannot be given in micros, "price" is erased and the event is dropped.
    if (auto price = parameters.find(kPrice); price != parameters.end()) parameters[kOriginalPrice] = price->second;
    setPrice(parameters, product.productIdentifier, *discount.price, quantity);
}

}  // namespace

std::optional<rt::Value::Dictionary> APMPurchaseParametersForTransaction(
    const std::optional<platform::StoreProduct>& product, std::int64_t quantity, const std::string& transactionID,
    const std::string& originalTransactionID, double transactionDate, const APMInAppPurchaseItems& items) {
    if (!product) {
        logVerbose(40026, "IAP Transaction cannot be created from nil product");
        return std::nullopt;
    }
    const std::string& productID = product->productIdentifier;
    if (productID.empty()) {
        logVerbose(40027, "IAP Transaction cannot be created from empty or nil product ID");
        return std::nullopt;
    }
    rt::Value::Dictionary parameters{{kProductID, rt::Value(productID)}};
    // Without a product price there is no price, value or quantity, so the transaction never
    // passes the required-key check.
    if (product->price) {
        setPrice(parameters, productID, *product->price, quantity);
        if (quantity > 0) parameters[kQuantity] = rt::Value(quantity);
    }
    // An empty currency code counts as none, which also drops the event.
    if (product->currencyCode && !product->currencyCode->empty())
        parameters[kCurrency] = rt::Value(*product->currencyCode);
    if (product->localizedTitle) parameters[kProductName] = rt::Value(*product->localizedTitle);
    // classify must run before applyDiscounts, because applyDiscounts reads the free_trial and
    // price_is_discounted flags that classify sets.
    classify(parameters, productID, transactionID, originalTransactionID, transactionDate, items);
    applyDiscounts(parameters, *product, quantity);
    // Any missing required key gives no parameters, even though classify has already logged its
    // verdict.
    for (const char* required : {kPrice, kValue, kCurrency, kProductID})
        if (!parameters.contains(required)) return std::nullopt;
    return parameters;
}

std::optional<std::int64_t> APMPurchaseValueInMicros(const std::string& price, std::int64_t quantity) {
    // A string that is not a plain decimal number gives no amount.
    if (!APMIsDecimalNumberString(price)) return std::nullopt;
    const auto number = APMDecimalNumber::fromString(price);
    if (!number) return std::nullopt;
    // The price is digits x 10^exponent, held exactly.
    __int128 digits = 0;
    // The significant digits are built into one exact integer, and an overflow gives no amount.
    for (char c : number->significantDigits()) {
        if (__builtin_mul_overflow(digits, 10, &digits) || __builtin_add_overflow(digits, c - '0', &digits))
            return std::nullopt;
    }
    __int128 micros = 0;
    if (__builtin_mul_overflow(digits, static_cast<__int128>(quantity), &micros)) return std::nullopt;
    // Example: "12.34" has digits 1234 and exponent -2, so scale is 4 and the result is 12340000.
    // For "0.0000005", digits 5 and exponent -7 give scale -1, and 5 / 10 is 0.
    const int scale = number->exponent() + kMicrosDigits;
    if (scale >= 0) {
        if (scale > kMaxPowerOfTen || __builtin_mul_overflow(micros, powerOfTen(scale), &micros)) return std::nullopt;
    } else {
        // Division truncates toward zero, as the amount is to be.
        micros = -scale > kMaxPowerOfTen ? 0 : micros / powerOfTen(-scale);
    }
    // The sign is applied only after the magnitude has been scaled.
    if (number->isNegative()) micros = -micros;
    // An amount outside the signed 64-bit range gives no amount.
    if (micros < std::numeric_limits<std::int64_t>::min() || micros > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return static_cast<std::int64_t>(micros);
}

std::int64_t APMPurchaseDedupeID(const std::string& originalTransactionID,
                                 const std::optional<std::int64_t>& webOrderLineItemID, const std::string& productID) {
    // An empty original transaction id or product id gives -1 rather than a hash.
    if (originalTransactionID.empty() || productID.empty()) return -1;
    std::string text = originalTransactionID;
    // Example: original id "1000", web order id 42 and product "p" are hashed as "100042p".
    if (webOrderLineItemID) text += std::to_string(*webOrderLineItemID);
    text += productID;
    return apm_64LSBMD5(APMBytes(text.begin(), text.end()));
}

void APMMarkSubscriptionRenewal(rt::Value::Dictionary& parameters, const APMInAppPurchaseItems& productItems,
                                std::size_t matched) {
    // An empty list or an out-of-range index marks nothing.
    if (productItems.empty() || matched >= productItems.size()) return;
    const APMInAppPurchaseItem& m = productItems[matched];
    // A first purchase, whose two ids are equal, is neither a renewal nor a conversion.
    if (m.originalTransactionID == m.transactionID) return;
    // A free-trial item just before the match makes this a conversion; at index 0, or after a paid
    // item, it is a renewal.
    const bool previousIsFreeTrial = matched > 0 && productItems[matched - 1].isFreeTrial();
    parameters[previousIsFreeTrial ? kSubscriptionConversion : kSubscriptionRenewal] = rt::Value(1);
}
