// Small helpers for the shared DSP tests.
#pragma once

#include "../patch/PatchTesting.h"
#include "runtime/DSPR.h"

#include <initializer_list>
#include <vector>

namespace dsptest {

using namespace DSPR;

using patchtest::makeList;

inline std::vector<double> impulse(Index n)
{
    std::vector<double> v(n, 0.0);
    if (n > 0)
        v[0] = 1;
    return v;
}

} // namespace dsptest
