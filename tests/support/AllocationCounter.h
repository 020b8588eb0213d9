// Counts the memory a program takes from the heap, whatever asks for it:
// operator new in all its forms (aligned included), the malloc family
// (calloc, realloc, posix_memalign, aligned_alloc, memalign, valloc), and
// what the C and C++ libraries take on the program's behalf (strdup, thrown
// exceptions). A program that uses it links the object library
// vantide_test_allocations, which replaces the allocation functions for the
// whole process, so it is a program of its own.
//
// A free is counted on its thread; the live count goes down only for blocks
// the counter saw being taken.
#pragma once

#include <cstddef>

namespace testsupport {

// Allocations made on any thread between start and stop.
void startCountingAllocations();
std::size_t stopCountingAllocations();

// The number of allocations made while `work` runs (on any thread).
template <typename Work>
std::size_t allocationsDuring(Work&& work)
{
    startCountingAllocations();
    work();
    return stopCountingAllocations();
}

// Blocks taken and not yet given back, counted all the time.
long liveBlocks();

// What the calling thread has taken and given back since it started,
// counted all the time: take one reading before the work and one after, on
// the same thread.
struct ThreadHeapUse {
    std::size_t allocations = 0;
    std::size_t frees = 0;

    ThreadHeapUse operator-(const ThreadHeapUse& earlier) const noexcept
    {
        return {allocations - earlier.allocations, frees - earlier.frees};
    }
};
ThreadHeapUse thisThreadHeapUse() noexcept;

// What the calling thread took and gave back while `work` ran; the process's
// other threads (a log writer, a worker) are not counted.
template <typename Work>
ThreadHeapUse heapUseOnThisThreadDuring(Work&& work)
{
    const ThreadHeapUse before = thisThreadHeapUse();
    work();
    return thisThreadHeapUse() - before;
}

} // namespace testsupport
