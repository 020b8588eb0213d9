#pragma once

// SmoothMove: how a setting that changes while signal runs (a gain, a
// filter's coefficients, a layout's share) reaches its new value without a
// click: along
//
//     s(u) = u - sin(2 pi u) / (2 pi),   u from 0 to 1 over the move,
//
// which leaves no step in the value, its slope or its curvature at either end
// (a jump clicks, a linear ramp leaves a kink at each end). A SmoothMove
// counts one move's samples and gives the share of the move done at each;
// the owner keeps the values it moves between (MovingSetting).
//
// Allocation-free, for the audio thread.

#include "runtime/DSPR.h"

namespace DSPR {

class SmoothMove {
public:
    // How long a setting takes to move when a SPHERE or CONTOUR choice
    // changes it: long enough that the move leaves nothing of a click on a
    // steady tone, short enough to end inside the patch's level dip.
    static constexpr double choiceSeconds = 0.08;
    // That time in whole samples at a rate (at least 1).
    static Index lengthAt(SampleRate sampleRate) noexcept;

    // The length of a move in samples (at least 1). A move under way ends.
    void prepare(Index length) noexcept;
    Index length() const noexcept { return length_; }

    // A move starts at the next sample (from its beginning again when one is
    // under way).
    void start() noexcept;
    // The move, if any, ends at once.
    void finish() noexcept;
    bool moving() const noexcept { return position_ < length_; }

    // The share done at the last sample given: 0 before the first sample of
    // a move, 1 once it has ended.
    double share() const noexcept { return share_; }
    // Writes the share done at each of the next n samples (1 from the move's
    // last sample on) and advances.
    void advance(SampleValue* shares, Index n) noexcept;
    // The same for one sample.
    double next() noexcept;

private:
    // Samples in a move.
    Index length_ = 1;
    // Samples of the move done (length_ when none is under way).
    Index position_ = 1;
    // The share done at the last sample given.
    double share_ = 1;
    // sin(2 pi u) and cos(2 pi u) at the last sample, carried from sample to
    // sample by a rotation of one sample's angle: no sine to evaluate per
    // sample.
    double sine_ = 0;
    double cosine_ = 1;
    // sin and cos of one sample's angle, 2 pi / length_.
    double stepSine_ = 0;
    double stepCosine_ = 1;
};

// A setting on the move: where it started and where it goes.
struct MovingSetting {
    double from = 0;
    double to = 0;

    // Its value when `share` of the move is done: exactly `to` once done.
    double at(double share) const noexcept { return share < 1 ? from + (to - from) * share : to; }
    // Holds `value`, no move.
    void hold(double value) noexcept { from = to = value; }
    // A move from where it stands at `share` of the move under way to `target`.
    void retarget(double target, double share) noexcept
    {
        from = at(share);
        to = target;
    }
};

} // namespace DSPR
