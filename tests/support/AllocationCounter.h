// Counts the memory code takes: through the global operator new and through
// the malloc family (the runtime's platform and the lock-free queues take
// their memory there). A program that uses it links the object library
// vantide_test_allocations, which replaces operator new and wraps malloc,
// calloc, realloc and free at link time, so it is a program of its own.
#pragma once

#include <cstddef>

namespace testsupport {

// Allocations made on any thread between start and stop.
void startCountingAllocations();
std::size_t stopCountingAllocations();

// The number of allocations made while `work` runs.
template <typename Work>
std::size_t allocationsDuring(Work&& work)
{
    startCountingAllocations();
    work();
    return stopCountingAllocations();
}

// Blocks taken and not yet given back, counted all the time.
long liveBlocks();

} // namespace testsupport
