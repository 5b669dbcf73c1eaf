#include "analytics/script/APMPNumberValue.h"

#include <cmath>
#include <new>

#include "analytics/script/APMPText.h"

std::u16string APMPNumberValue::stringValueOrError(APMPErrorSlot&) const { return APMPNumberToString(_value); }

bool APMPNumberValue::isEqualTo(const APMPRuntimeValue& other, EqualityContext&) const {
    const auto* number = APMPAs<APMPNumberValue>(&other);
    if (!number) return false;
    return number->_value == _value || (std::isnan(number->_value) && std::isnan(_value));
}

namespace {

// Enough blocks for the numbers a loop keeps in flight; more are returned to
// the allocator. Under AddressSanitizer nothing is recycled, so that a number
// used after it was freed is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kMaxRecycledNumbers = 0;
#else
constexpr std::size_t kMaxRecycledNumbers = 1024;
#endif

struct RecycledNumbers {
    struct Block {
        Block* next;
    };
    Block* head = nullptr;
    std::size_t count = 0;
    ~RecycledNumbers() {
        while (head) {
            Block* next = head->next;
            ::operator delete(head);
            head = next;
        }
    }
};

thread_local RecycledNumbers recycled;

}  // namespace

void* APMPNumberValue::operator new(std::size_t size) {
    if (size == sizeof(APMPNumberValue) && recycled.head) {
        RecycledNumbers::Block* block = recycled.head;
        recycled.head = block->next;
        --recycled.count;
        return block;
    }
    return ::operator new(size);
}

void APMPNumberValue::operator delete(void* block, std::size_t size) {
    if (size == sizeof(APMPNumberValue) && recycled.count < kMaxRecycledNumbers) {
        auto* recycledBlock = static_cast<RecycledNumbers::Block*>(block);
        recycledBlock->next = recycled.head;
        recycled.head = recycledBlock;
        ++recycled.count;
        return;
    }
    ::operator delete(block);
}
