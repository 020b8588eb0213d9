#pragma once

// The checks by which control code refuses values that are not finite
// numbers before they reach a design or a filter state.

#include "runtime/DSPR.h"

#include <cmath>

namespace DSPR {

inline bool allFinite(const double* values, Index count) noexcept
{
    for (Index i = 0; i < count; ++i) {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

// The items a receiver reads from a list: the first `count`, or fewer when
// the list is shorter.
inline bool leadingItemsFinite(const list& values, Index count) noexcept
{
    return allFinite(values.begin(), values.length() < count ? values.length() : count);
}

} // namespace DSPR
