#include "patch/dsp/SmoothMove.h"

#include <cmath>

namespace DSPR {

Index SmoothMove::lengthAt(SampleRate sampleRate) noexcept
{
    const double samples = std::round(choiceSeconds * sampleRate);
    return samples >= 1 && samples < 1e9 ? static_cast<Index>(samples) : 1;
}

void SmoothMove::prepare(Index length) noexcept
{
    length_ = length > 0 ? length : 1;
    constexpr double twoPi = 6.283185307179586;
    stepSine_ = std::sin(twoPi / static_cast<double>(length_));
    stepCosine_ = std::cos(twoPi / static_cast<double>(length_));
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

} // namespace

void SmoothMove::advance(SampleValue* shares, Index n) noexcept
{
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
