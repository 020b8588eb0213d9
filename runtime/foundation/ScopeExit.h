#pragma once

#include <utility>

namespace DSPR {
namespace detail {

// Runs a function when the scope ends, also when an exception leaves it.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit()
    {
        if (active_)
            f_();
    }
    void dismiss() noexcept { active_ = false; }

private:
    F f_;
    bool active_ = true;
};

template <typename F>
ScopeExit<F> onScopeExit(F f)
{
    return ScopeExit<F>(std::move(f));
}

} // namespace detail
} // namespace DSPR
