#include "analytics/script/APMPObject.h"

namespace {

// Freeing a long chain of nested values would recurse once per link; past this
// depth the frees are queued and done by the outermost one.
constexpr int kMaxNestedDestruction = 64;

void releaseBox(APMPWeakBox* box) {
    if (box && --box->references == 0) delete box;
}

// The depth and the queue's size are plain per-thread words, so that the
// common free (shallow, nothing queued) never touches the queue itself.
constinit thread_local int destroyDepth = 0;
constinit thread_local std::size_t destroyPendingCount = 0;

std::vector<APMPObject*>& pendingDestruction() {
    thread_local std::vector<APMPObject*> pending;
    return pending;
}

}  // namespace

APMPObject::~APMPObject() {
    if (weak_) {
        weak_->target = nullptr;
        releaseBox(weak_);
    }
}

APMPWeakBox* APMPObject::weakBox() {
    if (!weak_) {
        weak_ = new APMPWeakBox;
        weak_->target = this;
        weak_->references = 1;
    }
    return weak_;
}

void APMPObject::destroy(APMPObject* object) noexcept {
    if (destroyDepth >= kMaxNestedDestruction) {
        pendingDestruction().push_back(object);
        ++destroyPendingCount;
        return;
    }
    ++destroyDepth;
    delete object;
    if (destroyDepth == 1) {
        while (destroyPendingCount != 0) {
            std::vector<APMPObject*>& pending = pendingDestruction();
            APMPObject* next = pending.back();
            pending.pop_back();
            --destroyPendingCount;
            delete next;
        }
    }
    --destroyDepth;
}

APMPWeakRef::APMPWeakRef(APMPObject* object) {
    if (object) {
        box_ = object->weakBox();
        ++box_->references;
    }
}

APMPWeakRef::APMPWeakRef(const APMPWeakRef& other) : box_(other.box_) {
    if (box_) ++box_->references;
}

APMPWeakRef::APMPWeakRef(APMPWeakRef&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}

APMPWeakRef& APMPWeakRef::operator=(APMPWeakRef other) noexcept {
    std::swap(box_, other.box_);
    return *this;
}

APMPWeakRef::~APMPWeakRef() { releaseBox(box_); }
