#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement operator new hands out malloc memory on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
std::atomic<long> live{0};

void count() noexcept
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
void taken(const void* block) noexcept
{
    if (block != nullptr)
        live.fetch_add(1, std::memory_order_relaxed);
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
} // namespace testsupport

// Calls to the malloc family from everything linked into the program come
// here (--wrap), the runtime's platform among them.
extern "C" {
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void __real_free(void*);
void* __wrap_malloc(std::size_t size)
{
    count();
    void* block = __real_malloc(size);
    taken(block);
    return block;
}
void* __wrap_calloc(std::size_t n, std::size_t size)
{
    count();
    void* block = __real_calloc(n, size);
    taken(block);
    return block;
}
void* __wrap_realloc(void* p, std::size_t size)
{
    count();
    void* block = __real_realloc(p, size);
    if (p == nullptr)
        taken(block);
    else if (size == 0 && block == nullptr)
        live.fetch_sub(1, std::memory_order_relaxed); // freed
    return block;
}
void __wrap_free(void* p)
{
    if (p != nullptr)
        live.fetch_sub(1, std::memory_order_relaxed);
    __real_free(p);
}
}

void* operator new(std::size_t size)
{
    count();
    if (void* p = __real_malloc(size == 0 ? 1 : size)) {
        taken(p);
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
