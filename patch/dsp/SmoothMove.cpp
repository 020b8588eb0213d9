#include "patch/dsp/SmoothMove.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <utility>

namespace DSPR {

Index SmoothMove::lengthAt(SampleRate sampleRate) noexcept
{
    const double samples = std::round(choiceSeconds * sampleRate);
    return samples >= 1 && samples < 1e9 ? static_cast<Index>(samples) : 1;
}

namespace {

// sin and cos of one sample's angle in a move of `length` samples.
std::pair<double, double> stepOf(Index length) noexcept
{
    constexpr double twoPi = 6.283185307179586;
    return {std::sin(twoPi / static_cast<double>(length)), std::cos(twoPi / static_cast<double>(length))};
}

const double* sharesTableFor(Index length) noexcept;

} // namespace

void SmoothMove::prepare(Index length) noexcept
{
    length_ = length > 0 ? length : 1;
    std::tie(stepSine_, stepCosine_) = stepOf(length_);
    table_ = sharesTableFor(length_);
    finish();
}

void SmoothMove::start() noexcept
{
    position_ = 0;
    share_ = 0;
    sine_ = 0;
    cosine_ = 1;
}

void SmoothMove::finish() noexcept
{
    position_ = length_;
    share_ = 1;
}

namespace {

// A move's running state, held in locals while a block's shares are made
// (the shares written never have to be read back as the state).
struct MoveState {
    Index position;
    double share, sine, cosine;
};

// One sample of a move: the share done at it.
inline double nextShare(MoveState& m, Index length, double stepSine, double stepCosine) noexcept
{
    if (m.position >= length)
        return m.share;
    ++m.position;
    if (m.position == length) {
        m.share = 1;
        return m.share;
    }
    const double sine = m.sine * stepCosine + m.cosine * stepSine;
    m.cosine = m.cosine * stepCosine - m.sine * stepSine;
    m.sine = sine;
    constexpr double twoPi = 6.283185307179586;
    m.share = static_cast<double>(m.position) / static_cast<double>(length) - m.sine / twoPi;
    return m.share;
}

// All the tables are made at the first preparation that wants one, so that
// a later preparation at another rate takes no memory.
class ShareTables {
public:
    static constexpr SampleRate rates[] = {44100, 48000, 88200, 96000, 176400, 192000};

    const double* find(Index length) noexcept
    {
        Index slot = 0;
        while (slot < std::size(rates) && SmoothMove::lengthAt(rates[slot]) != length)
            ++slot;
        if (slot == std::size(rates))
            return nullptr;
        if (!made_.load(std::memory_order_acquire)) {
            const std::lock_guard<std::mutex> lock(making_);
            if (!made_.load(std::memory_order_relaxed)) {
                for (Index k = 0; k < std::size(rates); ++k)
                    make(tables_[k], SmoothMove::lengthAt(rates[k]));
                made_.store(true, std::memory_order_release);
            }
        }
        return tables_[slot].get();
    }

private:
    // The shares of a move of `length` samples (none when the memory is
    // refused: that length's moves then work theirs out sample by sample).
    static void make(std::unique_ptr<double[]>& table, Index length) noexcept
    {
        table.reset(new (std::nothrow) double[length]);
        if (table == nullptr)
            return;
        const auto [stepSine, stepCosine] = stepOf(length);
        MoveState m{0, 0, 0, 1};
        for (Index k = 0; k < length; ++k)
            table[k] = nextShare(m, length, stepSine, stepCosine);
    }

    std::unique_ptr<double[]> tables_[std::size(rates)];
    std::atomic<bool> made_{false};
    std::mutex making_;
};

ShareTables shareTables;

const double* sharesTableFor(Index length) noexcept { return shareTables.find(length); }

} // namespace

void SmoothMove::advance(SampleValue* shares, Index n) noexcept
{
    if (table_ != nullptr) {
        // The move's shares from its table; past its end, the last one (1).
        const Index moving = position_ < length_ ? std::min(n, length_ - position_) : 0;
        std::copy_n(table_ + position_, moving, shares);
        position_ += moving;
        if (moving > 0)
            share_ = shares[moving - 1];
        std::fill(shares + moving, shares + n, share_);
        return;
    }
    MoveState m{position_, share_, sine_, cosine_};
    for (Index i = 0; i < n; ++i)
        shares[i] = nextShare(m, length_, stepSine_, stepCosine_);
    position_ = m.position;
    share_ = m.share;
    sine_ = m.sine;
    cosine_ = m.cosine;
}

double SmoothMove::next() noexcept
{
    double share = 0;
    advance(&share, 1);
    return share;
}

} // namespace DSPR
