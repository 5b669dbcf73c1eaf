#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

class APMPObject;

// The control block behind weak references: it outlives its object and reads
// as empty once the object is gone.
struct APMPWeakBox {
    APMPObject* target = nullptr;
    std::int32_t references = 0;
};

// Work list of the collector's mark phase. Marking pushes children here
// instead of recursing, so a chain of a million nested arrays marks in
// constant native stack.
struct APMPMarkStack {
    std::vector<APMPObject*> pending;
    std::uint64_t epoch = 0;
    void push(APMPObject* object) {
        if (object) pending.push_back(object);
    }
};

// Base of everything the script runtime shares: values and scopes. The
// reference count is not atomic because a runtime and all it creates are used
// by one thread at a time; the few values shared by every runtime (undefined,
// null, the booleans, break, continue, the hole marker) are immortal and never
// touch their count.
class APMPObject {
public:
    APMPObject() = default;
    APMPObject(const APMPObject&) = delete;
    APMPObject& operator=(const APMPObject&) = delete;

    void retain() noexcept {
        if (references_ >= 0) ++references_;
    }
    void release() noexcept {
        if (references_ > 0 && --references_ == 0) destroy(this);
    }
    // Shared singletons: counting stops, the object lives for the process.
    void makeImmortal() noexcept { references_ = -1; }
    // Only one strong reference holds the object, so nobody else can see a
    // change made to it in place.
    bool isUniquelyReferenced() const noexcept { return references_ == 1; }

    APMPWeakBox* weakBox();

    // Collector protocol: mark pushes what this object keeps alive (when it
    // was not marked already); sweep drops the contents of unmarked values.
    virtual void mark(APMPMarkStack& stack) {}
    virtual void sweep() {}

protected:
    virtual ~APMPObject();

private:
    static void destroy(APMPObject* object) noexcept;

    std::int32_t references_ = 0;
    APMPWeakBox* weak_ = nullptr;
};

// A per-thread free list of memory blocks of one size, for the objects a run
// makes and frees by the thousand (call scopes, return values): the next one
// takes the block the last one left. At most kMaxKept blocks are kept; the
// thread gives them back when it ends. Under AddressSanitizer nothing is kept,
// so that a use after free is still caught.
template <std::size_t kSize, std::size_t kMaxKept>
class APMPBlockRecycler {
public:
    static void* allocate(std::size_t size) {
        if (size == kSize && pool_.head) {
            Block* block = pool_.head;
            pool_.head = block->next;
            --pool_.count;
            return block;
        }
        return ::operator new(size);
    }
    static void deallocate(void* memory, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
        constexpr std::size_t kKept = 0;
#else
        constexpr std::size_t kKept = kMaxKept;
#endif
        if (size == kSize && pool_.count < kKept && !pool_.closed) {
            if (pool_.count == 0) reaper();
            auto* block = static_cast<Block*>(memory);
            block->next = pool_.head;
            pool_.head = block;
            ++pool_.count;
            return;
        }
        ::operator delete(memory);
    }

private:
    struct Block {
        Block* next;
    };
    struct Pool {
        Block* head = nullptr;
        std::size_t count = 0;
        bool closed = false;
    };
    // Frees the kept blocks when the thread ends; blocks freed after that go
    // straight back to the allocator.
    struct Reaper {
        ~Reaper() {
            pool_.closed = true;
            while (pool_.head) {
                Block* next = pool_.head->next;
                ::operator delete(pool_.head);
                pool_.head = next;
            }
            pool_.count = 0;
        }
    };
    static void reaper() { thread_local Reaper instance; }

    static inline constinit thread_local Pool pool_{};
};

// Strong, intrusive reference.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(T* pointer) noexcept : p_(pointer) {
        if (p_) p_->retain();
    }
    Ref(const Ref& other) noexcept : Ref(other.p_) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& other) noexcept : Ref(other.get()) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& other) noexcept : p_(other.detach()) {}
    ~Ref() {
        if (p_) p_->release();
    }

    Ref& operator=(const Ref& other) noexcept {
        Ref(other).swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept {
        Ref(std::move(other)).swap(*this);
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T* detach() noexcept { return std::exchange(p_, nullptr); }
    void swap(Ref& other) noexcept { std::swap(p_, other.p_); }

    friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }

private:
    T* p_ = nullptr;
};

template <class T, class... Args>
Ref<T> makeRef(Args&&... args) {
    return Ref<T>(new T(std::forward<Args>(args)...));
}

// Weak reference: does not keep its object alive and reads as null after the
// object has been freed.
class APMPWeakRef {
public:
    explicit APMPWeakRef(APMPObject* object);
    APMPWeakRef(const APMPWeakRef& other);
    APMPWeakRef(APMPWeakRef&& other) noexcept;
    APMPWeakRef& operator=(APMPWeakRef other) noexcept;
    ~APMPWeakRef();

    APMPObject* get() const { return box_ ? box_->target : nullptr; }

private:
    APMPWeakBox* box_ = nullptr;
};
