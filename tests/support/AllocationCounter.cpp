#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// The replacement operator new hands out malloc memory on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void count() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

namespace testsupport {
void startCountingAllocations()
{
    allocations = 0;
    counting = true;
}
std::size_t stopCountingAllocations()
{
    counting = false;
    return allocations;
}
} // namespace testsupport

extern "C" {
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void* __wrap_malloc(std::size_t size)
{
    count();
    return __real_malloc(size);
}
void* __wrap_calloc(std::size_t n, std::size_t size)
{
    count();
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t size)
{
    count();
    return __real_realloc(p, size);
}
}

void* operator new(std::size_t size)
{
    count();
    if (void* p = __real_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
