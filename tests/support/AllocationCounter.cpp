#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
std::atomic<long> live{0};
thread_local std::size_t threadAllocations = 0;
thread_local std::size_t threadFrees = 0;

// The blocks the counter saw being taken: an open-addressed set of
// addresses without memory of its own (it lives in the program's zeroed
// data), safe on any number of threads. A freed entry becomes a tombstone
// that a later insertion may reuse, so a search for an address goes on
// past tombstones and stops at the first slot never used.
constexpr std::uintptr_t emptySlot = 0;
constexpr std::uintptr_t freedSlot = 1;
constexpr std::size_t slotCount = std::size_t(1) << 20;
constexpr std::size_t longestProbe = 4096;
std::atomic<std::uintptr_t> slots[slotCount];

std::size_t slotOf(std::uintptr_t address) noexcept
{
    return static_cast<std::size_t>(((address >> 4) * 0x9E3779B97F4A7C15ull) >> 44) & (slotCount - 1);
}

void remember(const void* block) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    std::size_t s = slotOf(address);
    for (std::size_t probe = 0; probe < longestProbe; ++probe, s = (s + 1) & (slotCount - 1)) {
        std::uintptr_t seen = slots[s].load(std::memory_order_relaxed);
        if ((seen == emptySlot || seen == freedSlot) && slots[s].compare_exchange_strong(seen, address)) {
            live.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    // The set is crowded: the block goes untracked, and so will its free.
}

void forget(const void* block) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    std::size_t s = slotOf(address);
    for (std::size_t probe = 0; probe < longestProbe; ++probe, s = (s + 1) & (slotCount - 1)) {
        std::uintptr_t seen = slots[s].load(std::memory_order_relaxed);
        if (seen == emptySlot)
            return;
        if (seen == address && slots[s].compare_exchange_strong(seen, freedSlot)) {
            live.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
    }
}

void taken(const void* block) noexcept
{
    if (block == nullptr)
        return;
    ++threadAllocations;
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    remember(block);
}

void givenBack(const void* block) noexcept
{
    if (block == nullptr)
        return;
    ++threadFrees;
    forget(block);
}

} // namespace

namespace testsupport {
void startCountingAllocations()
{
    allocations.store(0);
    counting.store(true);
}
std::size_t stopCountingAllocations()
{
    counting.store(false);
    return allocations.exchange(0);
}
long liveBlocks() { return live.load(); }
ThreadHeapUse thisThreadHeapUse() noexcept { return {threadAllocations, threadFrees}; }
} // namespace testsupport

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// A sanitizer owns the allocation functions; it tells its hooks about every
// block it hands out or takes back, whichever function was called.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));

namespace {
void onMalloc(const volatile void* block, std::size_t) { taken(const_cast<const void*>(block)); }
void onFree(const volatile void* block) { givenBack(const_cast<const void*>(block)); }
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
} // namespace

#else

// The C library's own entry points, under the names it exports for an
// allocator that wraps it.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
}

// Defined in the program, these take the place of the C library's for the
// whole process: calls from the shared libraries come here too (the C
// library's strdup, the C++ library's operator new in every form and its
// exception allocation).
extern "C" {
void* malloc(std::size_t size) noexcept
{
    void* block = __libc_malloc(size);
    taken(block);
    return block;
}
void* calloc(std::size_t n, std::size_t size) noexcept
{
    void* block = __libc_calloc(n, size);
    taken(block);
    return block;
}
void* realloc(void* p, std::size_t size) noexcept
{
    if (p == nullptr)
        return malloc(size);
    if (size == 0) {
        free(p);
        return nullptr;
    }
    void* block = __libc_realloc(p, size);
    if (block != nullptr) {
        // The old block is given back and a new one taken, even in place.
        givenBack(p);
        taken(block);
    }
    return block;
}
void* reallocarray(void* p, std::size_t n, std::size_t size) noexcept
{
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(n, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, bytes);
}
void free(void* p) noexcept
{
    givenBack(p);
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    void* block = __libc_memalign(alignment, size);
    taken(block);
    return block;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return memalign(alignment, size); }
int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;
    void* block = memalign(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *result = block;
    return 0;
}
void* valloc(std::size_t size) noexcept
{
    void* block = __libc_valloc(size);
    taken(block);
    return block;
}
void* pvalloc(std::size_t size) noexcept
{
    void* block = __libc_pvalloc(size);
    taken(block);
    return block;
}
}

#endif
