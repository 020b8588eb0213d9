// Counts the memory a piece of code takes on the calling thread: through the
// global operator new and through the malloc family (the runtime's platform
// takes its memory there). A program that uses it links the object library
// vantide_test_allocations, which replaces operator new and wraps malloc,
// calloc and realloc at link time.
#pragma once

#include <cstddef>

namespace testsupport {

void startCountingAllocations();
std::size_t stopCountingAllocations();

// The number of allocations `work` made on this thread.
template <typename Work>
std::size_t allocationsDuring(Work&& work)
{
    startCountingAllocations();
    work();
    return stopCountingAllocations();
}

} // namespace testsupport
