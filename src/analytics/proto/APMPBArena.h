#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The memory of one decoded message and everything inside it: records, field
// arrays, string holders and value cells are carved from a few large
// blocks and released together when the arena goes, instead of one heap
// allocation (and one free) each.
//
// The codec allocates through APMPBAllocate and frees through APMPBRelease;
// while an APMPBArenaScope is alive on a thread, those take memory from its
// arena and leave that memory alone. A record built in an arena must not be
// changed in place afterwards: NANOMessageBase copies it out first.
class APMPBArena {
public:
    // `expected` is a guess of the bytes needed (the input's length times a
    // factor); the first block is sized from it.
    explicit APMPBArena(std::size_t expected);
    ~APMPBArena();
    APMPBArena(const APMPBArena&) = delete;
    APMPBArena& operator=(const APMPBArena&) = delete;

    // `size` zeroed bytes aligned for any field value; nullptr when memory
    // runs out. Inline: decoding a batch takes hundreds of thousands.
    void* allocate(std::size_t size) {
        const std::size_t rounded = (size + kAlignment - 1) & ~(kAlignment - 1);
        if (size == 0 || rounded < size || rounded > static_cast<std::size_t>(end_ - next_)) {
            return allocateSlowly(size);
        }
        void* memory = next_;
        next_ += rounded;
        std::memset(memory, 0, rounded);
        return memory;
    }
    // Whether `pointer` lies in one of this arena's blocks.
    bool owns(const void* pointer) const;
    // The bytes taken from the system so far.
    std::size_t reservedBytes() const { return reserved_; }

    // Every value a record holds (pointers, 64-bit cells, doubles) is
    // aligned to this.
    static constexpr std::size_t kAlignment = 8;

private:
    // The rare cases: an empty or huge request, or a full block.
    void* allocateSlowly(std::size_t size);

    struct Block {
        unsigned char* begin;
        std::size_t size;
    };
    bool addBlock(std::size_t atLeast);

    std::vector<Block> blocks_;
    unsigned char* next_ = nullptr;
    unsigned char* end_ = nullptr;
    std::size_t nextBlockSize_;
    std::size_t reserved_ = 0;
};

// Routes the codec's allocations on this thread to `arena` for its lifetime.
class APMPBArenaScope {
public:
    explicit APMPBArenaScope(APMPBArena* arena);
    ~APMPBArenaScope();
    APMPBArenaScope(const APMPBArenaScope&) = delete;
    APMPBArenaScope& operator=(const APMPBArenaScope&) = delete;

private:
    APMPBArena* saved_;
};

// calloc(count, size), or zeroed memory of the current arena.
void* APMPBAllocate(std::size_t count, std::size_t size);
// free(pointer), except for memory of the current arena, which stays.
void APMPBRelease(void* pointer);
