#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Value.h"

namespace platform {

// What the user handed over for matching.
enum class ConversionInput { emailAddress, phoneNumber, hashedEmailAddress, hashedPhoneNumber };

// One query of the on-device conversion library: it hashes the identifier
// into the address of a data-set query and reads the match from the answer.
class OnDeviceConversionClient {
public:
    virtual ~OnDeviceConversionClient() = default;

    // The data-set query for this attempt; none when the client cannot make one.
    virtual std::optional<std::string> PSMRequestURLWithRetryCount(std::int32_t retryCount) = 0;
    // 2 phone number, 3 hashed e-mail address, 4 hashed phone number; any
    // other value an e-mail address.
    virtual std::int64_t inputType() const = 0;
    // The matched value; none or empty for no match.
    virtual std::optional<std::string> parsedPSMValueFromResponse(const std::vector<std::uint8_t>& body) = 0;
    // None when the client offers no debug key.
    virtual std::optional<std::string> debugKey() const = 0;
};

// The on-device conversion library, an outside component: on a machine
// without it isLinked() is false and nothing else is asked.
class OnDeviceConversion {
public:
    virtual ~OnDeviceConversion() = default;

    virtual bool isLinked() const = 0;
    // Whether the library can make a client of this input, with or without
    // a hash-prefix length.
    virtual bool hasInitializer(ConversionInput input, bool withPrefixBitLength) const = 0;
    // The identifier is text for e-mail addresses and phone numbers and bytes
    // for hashed ones. None when the library refuses it.
    virtual std::shared_ptr<OnDeviceConversionClient> makeClient(ConversionInput input, const rt::Value& identifier,
                                                                 const std::string& appID,
                                                                 std::optional<std::int32_t> prefixBitLength) = 0;
};

}  // namespace platform
