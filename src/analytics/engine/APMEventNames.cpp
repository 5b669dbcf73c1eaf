/*
 * Holds the engine's fixed name tables as constant arrays and turns each into a map or set the
 * first time its accessor is called, keeping it in a function-local static so later calls return
 * the same object. Lookups are exact, case-sensitive string matches. The error-code table repeats
 * the APMEventErrorCode values and, like the enum, has no codes 24 to 27.
 */
#include "analytics/engine/APMEventNames.h"
#include "analytics/foundation/APMReservedNames.h"

#include <set>
#include <utility>

namespace {

// Public event name, internal name.
constexpr std::pair<const char*, const char*> kPublicToInternalEventNames[] = {
    {"adunit_exposure", "_xu"},
    {"ad_activeview", "_aa"},
    {"ad_click", "_ac"},
    {"ad_exposure", "_xa"},
    {"ad_impression", "_ai"},
    {"ad_query", "_aq"},
    {"ad_reward", "_ar"},
    {"app_clear_data", "_cd"},
    {"app_exception", "_ae"},
    {"app_remove", "_ui"},
    {"app_store_refund", "_asr"},
    {"app_store_subscription_cancel", "_asse"},
    {"app_store_subscription_convert", "_assc"},
    {"app_store_subscription_renew", "_assr"},
    {"app_update", "_au"},
    {"app_upgrade", "_ug"},
    {"rozivide_campaign", "_cmp"},
    {"first_open", "_f"},
    {"first_visit", "_v"},
    {"ra_campaign", "_cmp"},
    {"ra_extra_parameter", "_ep"},
    {"in_app_purchase", "_iap"},
    {"notification_dismiss", "_nd"},
    {"notification_foreground", "_nf"},
    {"notification_open", "_no"},
    {"notification_receive", "_nr"},
    {"os_update", "_ou"},
    {"screen_view", "_vs"},
    {"session_start", "_s"},
    {"session_start_with_rollout", "_ssr"},
    {"user_engagement", "_e"},
    {"error", "_err"},
};

// Its keys are reserved public names that an application may still log; the value is the internal
// name, the same pair the main table holds for "ad_impression".
constexpr std::pair<const char*, const char*> kAllowedReservedPublicEventNames[] = {
    {"ad_impression", "_ai"},
};

// Nothing ties these rows to APMEventErrorCode, so an enum value without a row here has no entry
// in APMErrorCodeNames.
constexpr std::pair<std::int64_t, const char*> kErrorCodeNames[] = {
    {0, "NoError"},
    {1, "InvalidVUVAppID"},
    {2, "InvalidEventName"},
    {3, "InvalidParameterName"},
    {4, "InvalidParameterValue"},
    {5, "ParameterLimitReached"},
    {6, "InvalidUserPropertyName"},
    {7, "UserPropertyValueTooLong"},
    {8, "EventLimitReached"},
    {9, "UserPropertyLimitReached"},
    {10, "ConversionEventLimitReached"},
    {11, "EventIsBlocked"},
    {12, "UserPropertyIsBlocked"},
    {13, "EventNameIsReserved"},
    {14, "ParameterNameIsReserved"},
    {15, "UserPropertyNameIsReserved"},
    {16, "PublicEventLimitReached"},
    {17, "TooManyExtraParamEvents"},
    {18, "ValueIsNotNumeric"},
    {19, "CurrencyCodeIsMissingOrInvalid"},
    {20, "InvalidArrayParamName"},
    {21, "InvalidArrayParamEventName"},
    {22, "InvalidArrayParamNesting"},
    {23, "CustomParamsInArrayElement"},
    {28, "ItemScopedCustomParameterLimitReached"},
};

// The only events that may carry an item array.
constexpr const char* kEcommerceEvents[] = {
    "add_payment_info", "add_shipping_info",  "add_to_cart",      "add_to_wishlist",  "begin_checkout",
    "purchase",         "refund",             "remove_from_cart", "select_item",      "select_promotion",
    "view_cart",        "view_item",          "view_item_list",   "view_promotion",   "ecommerce_purchase",
    "checkout_progress", "purchase_refund",   "select_content",   "set_checkout_option", "view_search_results",
};

// Parameters an item may hold without counting as custom.
constexpr const char* kStandardItemParameters[] = {
    "affiliation",     "coupon",          "creative_name",   "creative_slot",   "currency",
    "discount",        "index",           "item_id",         "item_brand",      "item_category",
    "item_category2",  "item_category3",  "item_category4",  "item_category5",  "item_list_name",
    "item_list_id",    "item_name",       "item_variant",    "location_id",     "payment_type",
    "price",           "promotion_id",    "promotion_name",  "quantity",        "shipping",
    "shipping_tier",   "tax",             "transaction_id",  "value",           "checkout_step",
    "checkout_option", "item_list",       "item_location_id",
};

// Public and internal spellings sit side by side, so both "purchase" and "_iap" match, while
// "in_app_purchase" itself does not.
constexpr const char* kPurchaseEventNames[] = {"ecommerce_purchase", "_f", "_iap", "purchase", "refund"};


// On a duplicate key the first pair stays, since emplace never replaces an entry; both tables
// passed here have unique keys.
template <typename Pairs>
std::map<std::string, std::string> mapOf(const Pairs& pairs) {
    std::map<std::string, std::string> map;
    for (const auto& [key, value] : pairs) map.emplace(key, value);
    return map;
}

// Builds a set from any array of C strings; duplicate names collapse into one entry.
template <typename Names>
std::set<std::string> setOf(const Names& names) {
    return std::set<std::string>(std::begin(names), std::end(names));
}

}  // namespace

const std::map<std::string, std::string>& APMPublicToInternalEventNames() {
    // Built on the first call only; the language runs this static initialisation once, even when
    // threads call at the same time.
    static const auto table = mapOf(kPublicToInternalEventNames);
    return table;
}

const std::map<std::string, std::string>& APMInternalToPublicEventNames() {
    static const auto table = [] {
        std::map<std::string, std::string> inverse;
        // The public table is sorted, so the first public spelling of an
        // internal name wins.
        for (const auto& [publicName, internalName] : APMPublicToInternalEventNames()) {
            inverse.emplace(internalName, publicName);
        }
        return inverse;
    }();
    return table;
}

const std::map<std::string, std::string>& APMAllowedReservedPublicEventNames() {
    static const auto table = mapOf(kAllowedReservedPublicEventNames);
    return table;
}

// Keyed by the int64 code, so an APMCode result can be looked up directly; codes 24 to 27 find
// nothing.
const std::map<std::int64_t, std::string>& APMErrorCodeNames() {
    static const auto table = [] {
        std::map<std::int64_t, std::string> names;
        for (const auto& [code, name] : kErrorCodeNames) names.emplace(code, name);
        return names;
    }();
    return table;
}

// Exact match only: "Purchase" or "purchase " is not an ecommerce event.
bool APMIsEcommerceEvent(const std::string& name) {
    static const auto names = setOf(kEcommerceEvents);
    return names.count(name) != 0;
}

bool APMIsStandardItemParameter(const std::string& name) {
    static const auto names = setOf(kStandardItemParameters);
    return names.count(name) != 0;
}

// Only the listed names match, so "ecommerce_purchase" does but "purchase_refund" does not.
bool APMIsPurchaseEventName(const std::string& name) {
    static const auto names = setOf(kPurchaseEventNames);
    return names.count(name) != 0;
}

// Compares against the one shared error event name; every other name, the empty one included,
// counts as not an error.
bool APMIsNotErrorEventName(const std::string& name) { return name != kErrorEventName; }

bool APMIsRealtimeLimitExemptEventName(const std::string& name) {
    // Built from an initializer list instead of an array, but likewise only once.
    static const std::set<std::string> names = {"_iap", "_f", "_dcu", "_fx"};
    return names.count(name) > 0;
}
