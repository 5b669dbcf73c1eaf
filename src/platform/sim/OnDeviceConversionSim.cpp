/*
 * Scripts an on-device conversion library for tests. The constructor registers an initializer for
 * every input kind, both with and without a prefix bit length. Tests then change linking,
 * initializers, endpoint and debug key, each under one mutex. makeClient succeeds only while
 * linked and only when the initializer for that input and prefix choice is present. Each success
 * is recorded in made_ and returns a SimClient holding copies of the endpoint and debug key
 * current at that moment; that client builds request URLs from them and reads response bodies back
 * as text.
 */
#include "platform/sim/OnDeviceConversionSim.h"

namespace platform {

namespace {

// Maps each input kind to its numeric type: phone number 2, hashed email 3, hashed phone 4. An
// email address, and any value outside the enum, falls through to 1.
std::int64_t inputTypeOf(ConversionInput input) {
    switch (input) {
        case ConversionInput::phoneNumber: return 2;
        case ConversionInput::hashedEmailAddress: return 3;
        case ConversionInput::hashedPhoneNumber: return 4;
        case ConversionInput::emailAddress: break;
    }
    return 1;
}

class SimClient final : public OnDeviceConversionClient {
public:
    SimClient(ConversionInput input, std::optional<std::string> endpoint, std::optional<std::string> debugKey)
        : input_(input), endpoint_(std::move(endpoint)), debugKey_(std::move(debugKey)) {}

    // With no endpoint no URL can be built, so nullopt is returned. Otherwise, for example,
    // endpoint "E", a hashed email and retry 2 give "E?type=3&retry=2".
    std::optional<std::string> PSMRequestURLWithRetryCount(std::int32_t retryCount) override {
        if (!endpoint_) return std::nullopt;
        return *endpoint_ + "?type=" + std::to_string(inputTypeOf(input_)) + "&retry=" + std::to_string(retryCount);
    }
    std::int64_t inputType() const override { return inputTypeOf(input_); }
    // The whole body is taken as the matched value, byte for byte; an empty body gives an empty
    // string, never nullopt.
    std::optional<std::string> parsedPSMValueFromResponse(const std::vector<std::uint8_t>& body) override {
        return std::string(body.begin(), body.end());
    }
    std::optional<std::string> debugKey() const override { return debugKey_; }

private:
    ConversionInput input_;
    std::optional<std::string> endpoint_;
    std::optional<std::string> debugKey_;
};

}  // namespace

OnDeviceConversionSim::OnDeviceConversionSim() {
    for (auto input : {ConversionInput::emailAddress, ConversionInput::phoneNumber,
                       ConversionInput::hashedEmailAddress, ConversionInput::hashedPhoneNumber}) {
        // Both variants are inserted, so a fresh sim accepts every makeClient call until a test
        // removes one with setInitializer.
        initializers_.insert({input, true});
        initializers_.insert({input, false});
    }
}

void OnDeviceConversionSim::setLinked(bool linked) {
    std::lock_guard lock(mutex_);
    linked_ = linked;
}

void OnDeviceConversionSim::setInitializer(ConversionInput input, bool withPrefixBitLength, bool present) {
    std::lock_guard lock(mutex_);
    if (present) {
        initializers_.insert({input, withPrefixBitLength});
    } else {
        initializers_.erase({input, withPrefixBitLength});
    }
}

void OnDeviceConversionSim::setEndpoint(std::optional<std::string> endpoint) {
    std::lock_guard lock(mutex_);
    endpoint_ = std::move(endpoint);
}

void OnDeviceConversionSim::setDebugKey(std::optional<std::string> key) {
    std::lock_guard lock(mutex_);
    debugKey_ = std::move(key);
}

std::vector<OnDeviceConversionSim::MadeClient> OnDeviceConversionSim::madeClients() const {
    std::lock_guard lock(mutex_);
    return made_;
}

bool OnDeviceConversionSim::isLinked() const {
    std::lock_guard lock(mutex_);
    return linked_;
}

bool OnDeviceConversionSim::hasInitializer(ConversionInput input, bool withPrefixBitLength) const {
    std::lock_guard lock(mutex_);
    // Answers false whenever unlinked, even if the pair is still in the set.
    return linked_ && initializers_.count({input, withPrefixBitLength}) > 0;
}

std::shared_ptr<OnDeviceConversionClient> OnDeviceConversionSim::makeClient(
    ConversionInput input, const rt::Value& identifier, const std::string& appID,
    std::optional<std::int32_t> prefixBitLength) {
    std::lock_guard lock(mutex_);
    // The key uses has_value(), so any prefix length, even 0, selects the with-prefix initializer.
    // A refused call is not recorded in made_.
    if (!linked_ || !initializers_.count({input, prefixBitLength.has_value()})) return nullptr;
    made_.push_back({input, identifier, appID, prefixBitLength});
    // The client copies endpoint_ and debugKey_ now, so later setEndpoint or setDebugKey calls
    // only affect clients made afterwards.
    return std::make_shared<SimClient>(input, endpoint_, debugKey_);
}

}  // namespace platform
