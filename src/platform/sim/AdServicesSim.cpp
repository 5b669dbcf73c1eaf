/*
 * Scripted ad services behind one mutex, so a test can script and query from any thread; queued
 * tokens and errors come back first in, first out.
 */
#include "platform/sim/AdServicesSim.h"

namespace platform {

void AdServicesSim::setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

void AdServicesSim::setEndpoint(std::string endpoint) {
    std::lock_guard lock(mutex_);
    endpoint_ = std::move(endpoint);
}

void AdServicesSim::queueToken(std::string token) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::move(token), std::nullopt});
}

void AdServicesSim::queueError(std::string error) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::nullopt, std::move(error)});
}

int AdServicesSim::tokenRequests() const {
    std::lock_guard lock(mutex_);
    return tokenRequests_;
}

bool AdServicesSim::isAvailable() const {
    std::lock_guard lock(mutex_);
    return available_;
}

AdServices::TokenResult AdServicesSim::attributionToken() {
    std::lock_guard lock(mutex_);
    ++tokenRequests_;
    // Every call is counted, even with nothing queued; an empty queue answers a fixed error and no
    // token.
    if (answers_.empty()) return {std::nullopt, std::string("no token scripted")};
    TokenResult answer = answers_.front();
    answers_.pop_front();
    return answer;
}

std::string AdServicesSim::attributionEndpoint() const {
    std::lock_guard lock(mutex_);
    return endpoint_;
}

}  // namespace platform
