// Small helpers for the shared DSP tests.
#pragma once

#include "runtime/DSPR.h"

#include <initializer_list>
#include <vector>

namespace dsptest {

using namespace DSPR;

inline list makeList(std::initializer_list<double> values)
{
    list l;
    for (double v : values)
        l.push(v);
    return l;
}

inline std::vector<double> impulse(Index n)
{
    std::vector<double> v(n, 0.0);
    if (n > 0)
        v[0] = 1;
    return v;
}

} // namespace dsptest
