/*
 * Turns a JSON receipt, a list of objects, into purchase items, and tells whether an item's
 * purchase date falls in the same whole second as a transaction time. itemsFromReceipt reads each
 * optional field through readField, which leaves a field at its default when it is missing or null
 * and rejects the whole receipt when a field has the wrong type. wasPurchasedAt parses the stored
 * date text with secondsOfIA5Date.
 */
#include "analytics/interface/APMInAppPurchaseItem.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "runtime/Value.h"

namespace {

// An RFC 3339 time in UTC ("2024-03-01T12:00:00Z", fractions of a second
// allowed and dropped) as whole seconds since 1970.
std::optional<std::int64_t> secondsOfIA5Date(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    // The %n count is not part of sscanf's return, so exactly six conversions must succeed;
    // consumed then marks where the seconds field ended.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6)
        return std::nullopt;
    std::size_t rest = static_cast<std::size_t>(consumed);
    // Any digits after a dot are skipped, so "12:00:00.75Z" yields the same second as "12:00:00Z".
    if (rest < text.size() && text[rest] == '.') {
        ++rest;
        while (rest < text.size() && text[rest] >= '0' && text[rest] <= '9') ++rest;
    }
    // Only a bare trailing "Z" is accepted; a numeric offset such as "+01:00", or any other
    // trailing text, makes the date unreadable.
    if (text.substr(rest) != "Z") return std::nullopt;
    // Counted on the calendar, not with the C library's timegm, which reads
    // (and may set up) the process's time-zone state. Fields past their
    // range carry over as timegm's do: month 13 is January of the next year,
    // 31 February the 3rd (or 2nd) of March.
    const int months = month - 1;
    // This is floor division, so months below zero borrow from the year before. Month 13 gives
    // months 12 and yearsOver 1, which is January of the next year. Month 0 gives months -1 and
    // yearsOver -1, which is December of the year before.
    const int yearsOver = months >= 0 ? months / 12 : (months - 11) / 12;
    const std::chrono::year_month_day first{std::chrono::year(year + yearsOver),
                                             std::chrono::month(static_cast<unsigned>(months - yearsOver * 12 + 1)),
                                             std::chrono::day(1)};
    // The day is added as an offset from the 1st so that it can overflow. For 31 February, 1
    // February plus 30 days is 3 March in a common year and 2 March in a leap year.
    const auto moment = std::chrono::sys_days(first) + std::chrono::days(day - 1) + std::chrono::hours(hour) +
                        std::chrono::minutes(minute) + std::chrono::seconds(second);
    return static_cast<std::int64_t>(moment.time_since_epoch().count());
}

// Reads one field into out when present; false when it has the wrong type.
template <class T, class Out>
bool readField(const rt::Value::Dictionary& item, const char* key, std::optional<T> (rt::Value::*as)() const,
               Out& out) {
    auto it = item.find(key);
    // A missing or null key leaves out untouched and still counts as a successful read.
    if (it == item.end() || it->second.isNull()) return true;
    auto value = (it->second.*as)();
    if (!value) return false;
    out = *value;
    return true;
}

bool readString(const rt::Value::Dictionary& item, const char* key, std::string& out) {
    return readField(item, key, &rt::Value::asString, out);
}
bool readBool(const rt::Value::Dictionary& item, const char* key, bool& out) {
    return readField(item, key, &rt::Value::asBool, out);
}
bool readInt(const rt::Value::Dictionary& item, const char* key, std::optional<std::int64_t>& out) {
    return readField(item, key, &rt::Value::asInt, out);
}

}  // namespace

bool APMInAppPurchaseItem::wasPurchasedAt(double transactionDate) const {
    auto purchased = secondsOfIA5Date(purchaseDateIA5String);
    // The transaction time is floored before the comparison. For example, 1709294400.7 matches a
    // purchase date of 1709294400 seconds. A NaN or infinite time, or an unparsable purchase date,
    // gives false.
    return purchased && std::isfinite(transactionDate) &&
           *purchased == static_cast<std::int64_t>(std::floor(transactionDate));
}

std::optional<APMInAppPurchaseItems> APMInAppPurchaseItem::itemsFromReceipt(const std::string& receipt,
                                                                           std::string* error) {
    auto fail = [error](std::string reason) -> std::optional<APMInAppPurchaseItems> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    std::string jsonError;
    auto document = rt::Value::fromJSON(receipt, &jsonError);
    if (!document) return fail("not JSON: " + jsonError);
    const auto* list = document->asArray();
    if (!list) return fail("not a list of purchase items");
    APMInAppPurchaseItems items;
    for (const auto& entry : *list) {
        const auto* fields = entry.asDictionary();
        // One bad entry fails the whole receipt, so no partial list is ever returned.
        if (!fields) return fail("a purchase item is not an object");
        APMInAppPurchaseItem item;
        std::optional<std::int64_t> purchaseType;
        const bool read = readBool(*fields, "freeTrial", item.freeTrial) &&
                          readBool(*fields, "introductoryOffer", item.introductoryOffer) &&
                          readString(*fields, "subscriptionExpirationDateIA5String",
                                     item.subscriptionExpirationDateIA5String) &&
                          readString(*fields, "productID", item.productID) &&
                          readString(*fields, "originalTransactionID", item.originalTransactionID) &&
                          readString(*fields, "transactionID", item.transactionID) &&
                          readInt(*fields, "webOrderLineItemID", item.webOrderLineItemID) &&
                          readString(*fields, "originalPurchaseDateIA5String", item.originalPurchaseDateIA5String) &&
                          readString(*fields, "purchaseDateIA5String", item.purchaseDateIA5String) &&
                          readString(*fields, "cancellationDateIA5String", item.cancellationDateIA5String) &&
                          readInt(*fields, "purchaseType", purchaseType);
        // The && chain stops at the first field of the wrong type; the half-filled item is then
        // dropped along with the rest.
        if (!read) return fail("a purchase item has a field of the wrong type");
        // A purchaseType that is absent or null becomes kNonConsumable.
        item.purchaseType = purchaseType.value_or(kNonConsumable);
        items.push_back(std::move(item));
    }
    return items;
}
