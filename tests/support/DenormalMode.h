// Flushes subnormal results and operands to zero while it lives (what the
// processor does for a block), or makes sure it is off: for benchmarks of
// code the processor runs.
#pragma once

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

class DenormalMode {
public:
    explicit DenormalMode(bool flush)
    {
#if defined(__x86_64__)
        saved_ = _mm_getcsr();
        const unsigned bits = 0x8040; // flush to zero, denormals are zero
        _mm_setcsr(flush ? (saved_ | bits) : (saved_ & ~bits));
#else
        (void)flush;
#endif
    }
    ~DenormalMode()
    {
#if defined(__x86_64__)
        _mm_setcsr(saved_);
#endif
    }
    DenormalMode(const DenormalMode&) = delete;
    DenormalMode& operator=(const DenormalMode&) = delete;

private:
    unsigned saved_ = 0;
};
