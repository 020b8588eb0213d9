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

void SmoothMove::advance(SampleValue* shares, Index n) noexcept
{
    for (Index i = 0; i < n; ++i)
        shares[i] = next();
}

double SmoothMove::next() noexcept
{
    if (position_ >= length_)
        return share_;
    ++position_;
    if (position_ == length_) {
        share_ = 1;
        return share_;
    }
    const double sine = sine_ * stepCosine_ + cosine_ * stepSine_;
    cosine_ = cosine_ * stepCosine_ - sine_ * stepSine_;
    sine_ = sine;
    constexpr double twoPi = 6.283185307179586;
    share_ = static_cast<double>(position_) / static_cast<double>(length_) - sine_ / twoPi;
    return share_;
}

} // namespace DSPR
