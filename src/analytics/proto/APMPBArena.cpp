#include "analytics/proto/APMPBArena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Blocks are never smaller than this, nor a first guess larger than that.
constexpr std::size_t kSmallestBlock = 1024;
constexpr std::size_t kLargestFirstBlock = std::size_t{64} << 20;

thread_local APMPBArena* tArena = nullptr;

std::size_t roundUp(std::size_t size) {
    return (size + APMPBArena::kAlignment - 1) & ~(APMPBArena::kAlignment - 1);
}

}  // namespace

APMPBArena::APMPBArena(std::size_t expected)
    : nextBlockSize_(std::clamp(roundUp(expected), kSmallestBlock, kLargestFirstBlock)) {}

APMPBArena::~APMPBArena() {
    for (const Block& block : blocks_) std::free(block.begin);
}

bool APMPBArena::addBlock(std::size_t atLeast) {
    std::size_t size = std::max(nextBlockSize_, atLeast);
    // Not zeroed here: each allocation zeroes what it hands out, so the
    // unused end of the last block costs nothing.
    auto* memory = static_cast<unsigned char*>(std::malloc(size));
    if (memory == nullptr) return false;
    blocks_.push_back({memory, size});
    reserved_ += size;
    next_ = memory;
    end_ = memory + size;
    // Each block doubles the last, so a large message needs few of them.
    if (nextBlockSize_ <= std::numeric_limits<std::size_t>::max() / 2) nextBlockSize_ *= 2;
    return true;
}

void* APMPBArena::allocateSlowly(std::size_t size) {
    if (size > std::numeric_limits<std::size_t>::max() - kAlignment) return nullptr;
    size = roundUp(size == 0 ? 1 : size);
    if (static_cast<std::size_t>(end_ - next_) < size && !addBlock(size)) return nullptr;
    void* memory = next_;
    next_ += size;
    std::memset(memory, 0, size);
    return memory;
}

bool APMPBArena::owns(const void* pointer) const {
    auto* byte = static_cast<const unsigned char*>(pointer);
    for (const Block& block : blocks_) {
        if (byte >= block.begin && byte < block.begin + block.size) return true;
    }
    return false;
}

APMPBArenaScope::APMPBArenaScope(APMPBArena* arena) : saved_(tArena) { tArena = arena; }

APMPBArenaScope::~APMPBArenaScope() { tArena = saved_; }

void* APMPBAllocate(std::size_t count, std::size_t size) {
    if (tArena == nullptr) return std::calloc(count, size);
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    return tArena->allocate(count * size);
}

void APMPBRelease(void* pointer) {
    if (pointer == nullptr) return;
    if (tArena != nullptr && tArena->owns(pointer)) return;
    std::free(pointer);
}
