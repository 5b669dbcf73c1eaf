#include "analytics/proto/APMPBArena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// A message's first block is sized from its length, between the smallest
// size and the standard one; every later block is a standard block, or larger
// when one allocation needs more.
constexpr std::size_t kSmallestBlock = 1024;
constexpr std::size_t kStandardBlock = std::size_t{64} << 10;
// Standard blocks a thread keeps for the next messages once their arena is
// gone. Messages read in batches (a hundred bundles at a time) would
// otherwise take fresh memory from the system for every batch and pay a page
// fault on each page they fill.
constexpr std::size_t kSpareBlocksPerThread = 128;

thread_local APMPBArena* tArena = nullptr;

// Set once the thread's spare blocks are gone: an arena that outlives them
// (a message in a static object, freed at exit) frees its blocks itself.
thread_local bool tSpareBlocksGone = false;

class SpareBlocks {
public:
    ~SpareBlocks() {
        for (void* block : blocks_) std::free(block);
        tSpareBlocksGone = true;
    }
    void* take() {
        if (blocks_.empty()) return std::malloc(kStandardBlock);
        void* block = blocks_.back();
        blocks_.pop_back();
        return block;
    }
    void give(void* block) {
        if (blocks_.size() < kSpareBlocksPerThread) {
            blocks_.push_back(block);
        } else {
            std::free(block);
        }
    }

private:
    std::vector<void*> blocks_;
};

thread_local SpareBlocks tSpareBlocks;

std::size_t roundUp(std::size_t size) {
    return (size + APMPBArena::kAlignment - 1) & ~(APMPBArena::kAlignment - 1);
}

}  // namespace

APMPBArena::APMPBArena(std::size_t expected)
    : nextBlockSize_(std::clamp(roundUp(expected), kSmallestBlock, kStandardBlock)) {}

APMPBArena::~APMPBArena() {
    for (const Block& block : blocks_) {
        if (block.size == kStandardBlock && !tSpareBlocksGone) {
            tSpareBlocks.give(block.begin);
        } else {
            std::free(block.begin);
        }
    }
}

bool APMPBArena::addBlock(std::size_t atLeast) {
    const std::size_t size = std::max(nextBlockSize_, atLeast);
    // Not zeroed here: each allocation zeroes what it hands out, so the
    // unused end of the last block costs nothing.
    auto* memory = static_cast<unsigned char*>(size == kStandardBlock && !tSpareBlocksGone ? tSpareBlocks.take() : std::malloc(size));
    if (memory == nullptr) return false;
    blocks_.push_back({memory, size});
    reserved_ += size;
    next_ = memory;
    end_ = memory + size;
    nextBlockSize_ = kStandardBlock;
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
