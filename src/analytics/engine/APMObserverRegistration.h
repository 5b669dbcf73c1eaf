/*
 * Ties notification observers to one object's lifetime: each add keeps the token the centre
 * returns, and removeAll or the destructor hands every kept token back to that centre.
 */
#pragma once

#include <string>
#include <vector>

#include "runtime/NotificationCenter.h"

// Observers of one notification centre that are removed when the
// registration goes away.
class APMObserverRegistration {
public:
    // The centre is not owned; it must outlive this object while tokens remain, since the
    // destructor removes them from it.
    explicit APMObserverRegistration(rt::NotificationCenter& center) : center_(&center) {}
    ~APMObserverRegistration() { removeAll(); }
    // Copies are deleted so that no two objects hold the same tokens.
    APMObserverRegistration(const APMObserverRegistration&) = delete;
    APMObserverRegistration& operator=(const APMObserverRegistration&) = delete;

    void add(std::string name, rt::NotificationCenter::Observer observer) {
        tokens_.push_back(center_->addObserver(std::move(name), std::move(observer)));
    }
    void removeAll() {
        for (auto token : tokens_) center_->removeObserver(token);
        tokens_.clear();
    }
    bool empty() const { return tokens_.empty(); }

private:
    rt::NotificationCenter* center_;
    std::vector<rt::ObserverToken> tokens_;
};
