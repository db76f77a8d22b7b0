// Small blocks for one Lua state, kept on free lists of their size class.
// Every handler call makes a few small objects and the collector frees them
// in bursts; the C library's per-thread cache holds only a handful of each
// size, so most of those frees and the next mallocs took its slow path.
// Blocks past the largest class, and frees once the lists hold their bound,
// go to the C library as before.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace talvoro::scripts {

// Under AddressSanitizer every block goes to the C library, so that the
// sanitizer sees each one freed.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPoolBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPoolBlocks = false;
#else
inline constexpr bool kPoolBlocks = true;
#endif
#else
inline constexpr bool kPoolBlocks = true;
#endif

class BlockPool {
  public:
    static constexpr size_t kStep = 16;
    static constexpr size_t kLargest = 256;
    static constexpr size_t kMaxCached = size_t(64) << 10;

    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    ~BlockPool() { clear(); }

    // Lua's allocation contract (lua_Alloc) for blocks of `osize` (0: new)
    // becoming `nsize` (> 0). Null when the memory is not there; a shrink
    // never fails.
    void* resize(void* ptr, size_t osize, size_t nsize) {
        if (!kPoolBlocks)
            return std::realloc(ptr, nsize);
        if (!ptr)
            return nsize <= kLargest ? take(nsize) : std::malloc(nsize);
        if (nsize <= osize && (nsize <= kLargest || osize <= kLargest))
            return ptr; // a block at least as large as its class needs
        if (osize > kLargest)
            return std::realloc(ptr, nsize); // both large
        if (classOf(osize) == classOf(nsize))
            return ptr;
        void* p = nsize <= kLargest ? take(nsize) : std::malloc(nsize);
        if (!p)
            return nullptr;
        std::memcpy(p, ptr, osize);
        give(ptr, osize);
        return p;
    }

    void release(void* ptr, size_t size) {
        if (kPoolBlocks && size <= kLargest)
            give(ptr, size);
        else
            std::free(ptr);
    }

    // Back to the C library, once the state is closed.
    void clear() {
        for (void*& head : free_) {
            while (head) {
                void* next = *static_cast<void**>(head);
                std::free(head);
                head = next;
            }
        }
        cached_ = 0;
    }

  private:
    static size_t classOf(size_t n) { return (n - 1) / kStep; }

    void* take(size_t n) {
        const size_t c = classOf(n);
        if (void* p = free_[c]) {
            free_[c] = *static_cast<void**>(p);
            cached_ -= (c + 1) * kStep;
            return p;
        }
        return std::malloc((c + 1) * kStep);
    }

    // Every block on list c holds at least (c + 1) * kStep bytes.
    void give(void* p, size_t n) {
        const size_t c = classOf(n);
        const size_t size = (c + 1) * kStep;
        if (cached_ + size > kMaxCached) {
            std::free(p);
            return;
        }
        *static_cast<void**>(p) = free_[c];
        free_[c] = p;
        cached_ += size;
    }

    void* free_[kLargest / kStep] = {};
    size_t cached_ = 0;
};

} // namespace talvoro::scripts
