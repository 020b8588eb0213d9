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
// A choice's move at a host's rate copies its shares from a table made once
// per process; other lengths work them out as they go, with the same bits.
// The first preparation takes memory and a lock; after it, allocation-free
// and lock-free, for the audio thread.

#include "runtime/DSPR.h"

#include <array>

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
    // The process's first preparation of a tabulated length makes the tables
    // (memory and a lock: prepare off the audio thread); later ones only find
    // them.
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
    // Whether this move is where `other` is (the same length, sample and
    // state): from here on both give the same shares, as moves started
    // together do.
    bool inStepWith(const SmoothMove& other) const noexcept
    {
        return length_ == other.length_ && position_ == other.position_ && share_ == other.share_ && sine_ == other.sine_
            && cosine_ == other.cosine_;
    }

private:
    // Samples in a move.
    Index length_ = 1;
    // Samples of the move done (length_ when none is under way).
    Index position_ = 1;
    // The share done at the last sample given.
    double share_ = 1;
    // sin(2 pi u) and cos(2 pi u) at the last sample, carried from sample to
    // sample by a rotation of one sample's angle: no sine to evaluate per
    // sample (while no table serves the length).
    double sine_ = 0;
    double cosine_ = 1;
    // sin and cos of one sample's angle, 2 pi / length_.
    double stepSine_ = 0;
    double stepCosine_ = 1;
    // The shares of a whole move of this length, made once per process by
    // the same rotation (null: worked out sample by sample).
    const double* table_ = nullptr;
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

// Gains that move together: each new set of values moves every gain from
// where it stands in one SmoothMove of choiceSeconds, or is held at once.
// Owners apply them to their signals sample by sample while they move.
//
// Allocation-free, for the audio thread.
template <Index count>
class MovingGains {
public:
    // The move's length at a rate; a move under way ends where it was going.
    void prepare(SampleRate sampleRate) noexcept
    {
        const Index length = SmoothMove::lengthAt(sampleRate);
        if (move_.length() == length)
            return;
        move_.prepare(length);
        finish();
    }

    // The gains take `values` at once.
    void hold(const std::array<double, count>& values) noexcept
    {
        move_.finish();
        for (Index k = 0; k < count; ++k)
            gains_[k].hold(values[k]);
    }
    // The gains move from where they stand to `values` (nothing changes when
    // they are already on their way there).
    void moveTo(const std::array<double, count>& values) noexcept
    {
        bool same = true;
        for (Index k = 0; k < count; ++k)
            same = same && gains_[k].to == values[k];
        if (same)
            return;
        const double share = move_.share();
        for (Index k = 0; k < count; ++k)
            gains_[k].retarget(values[k], share);
        move_.start();
    }
    // A move under way ends at its values.
    void finish() noexcept
    {
        move_.finish();
        for (MovingSetting& gain : gains_)
            gain.hold(gain.to);
    }

    bool moving() const noexcept { return move_.moving(); }
    // The value gain k moves to (or holds).
    double target(Index k) const noexcept { return gains_[k].to; }

    // The shares of the move at the next n samples, written to `buffer`
    // (room for n), or null when no move runs: every gain is at its target.
    const SampleValue* advance(SampleValue* buffer, Index n) noexcept
    {
        if (!move_.moving())
            return nullptr;
        move_.advance(buffer, n);
        return buffer;
    }
    // out = in x gain k over n samples, `shares` from advance; `in` may be
    // `out`.
    void apply(Index k, const SampleValue* shares, const SampleValue* in, SampleValue* out, Index n) const noexcept
    {
        const MovingSetting& gain = gains_[k];
        if (shares == nullptr) {
            for (Index i = 0; i < n; ++i)
                out[i] = in[i] * gain.to;
            return;
        }
        for (Index i = 0; i < n; ++i)
            out[i] = in[i] * gain.at(shares[i]);
    }

private:
    SmoothMove move_;
    std::array<MovingSetting, count> gains_{};
};

} // namespace DSPR
