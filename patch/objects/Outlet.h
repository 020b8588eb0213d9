#pragma once

// The outlet of a patch object: sending is a direct call into every inlet the
// outlet is connected to, in the order of connection, and the whole
// downstream of one call finishes before the next one starts.
//
//     objects::Uzi counter{8, 1};
//     counter.out.connect([this](number i) { group_.input(i); });
//
// Connections are made while the holder is being built; sending allocates
// nothing. An outlet without connections sends nothing.

#include "runtime/foundation/Lists.h"
#include "runtime/foundation/Types.h"

#include <functional>
#include <utility>
#include <vector>

namespace DSPR {

template <typename... Args>
class Outlet {
public:
    template <typename F>
    Outlet& connect(F&& inlet)
    {
        inlets_.emplace_back(std::forward<F>(inlet));
        return *this;
    }
    void operator()(Args... args) const
    {
        for (const auto& inlet : inlets_)
            inlet(args...);
    }
    bool isConnected() const noexcept { return !inlets_.empty(); }

private:
    std::vector<std::function<void(Args...)>> inlets_;
};

using NumberOutlet = Outlet<number>;
using ListOutlet = Outlet<const list&>;
using BangOutlet = Outlet<>;

} // namespace DSPR
