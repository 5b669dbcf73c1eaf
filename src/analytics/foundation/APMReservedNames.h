#pragma once

// The SDK's own event, parameter and user-property names and the origins it
// logs under, shared by the layers that write, read and bundle events, so a
// name means the same everywhere it is checked.

// Events.
inline constexpr const char* kErrorEventName = "_err";
inline constexpr const char* kFirstOpenEventName = "_f";
inline constexpr const char* kSessionStartEventName = "_s";
inline constexpr const char* kEngagementEventName = "_e";
inline constexpr const char* kDCUEventName = "_dcu";
inline constexpr const char* kCampaignEvent = "_cmp";
inline constexpr const char* kScreenViewEventName = "screen_view";

// Event parameters.
inline constexpr const char* kOriginParameter = "_o";
inline constexpr const char* kEngagementTimeParameter = "_et";
inline constexpr const char* kFreerideParameter = "_fr";
inline constexpr const char* kPreviousFirstOpenCountParameter = "_pfo";
inline constexpr const char* kScreenNameParameter = "_sn";
inline constexpr const char* kScreenClassParameter = "_sc";
inline constexpr const char* kScreenInstanceParameter = "_si";
inline constexpr const char* kValueParameter = "value";
inline constexpr const char* kCurrencyParameter = "currency";

// User properties.
inline constexpr const char* kUserIDProperty = "_id";
inline constexpr const char* kNonPersonalizedAdsProperty = "_npa";
inline constexpr const char* kLastAdvertisingIDResetProperty = "_lair";

// Origins.
inline constexpr const char* kOriginApp = "app";
inline constexpr const char* kOriginAuto = "auto";
inline constexpr const char* kOriginAdLibrary = "am";
