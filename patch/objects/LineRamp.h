#pragma once

// LineRamp: the patch's `linetilde` object. It turns lists of (target, time in
// ms) pairs into a per-sample signal that moves linearly from target to target.
//
// The pending segments are triples (target, increment per sample, end
// position), the end an absolute, possibly fractional, sample position on the
// holder's processed-sample count. A new list takes effect at the sample of
// the event that brings it (the holder's sample offset): a running segment is
// cut there and every later one dropped, and the new segments start from the
// value reached at that sample.
//
//   setSegments([v])          with a default time of 0: jump to v for the
//                             whole next block; otherwise ramp to v over the
//                             default time
//   setSegments([v1, t1, ...]) ramp to v1 over t1 ms, and so on; a last target
//                             without a time uses the default time; with the
//                             keep-ramp flag set every explicit time also
//                             becomes the default time
//   perform(out, n)           once per block, from the holder's process
//   finish()                  the ramp stands at its last target at once,
//                             as if its segments had run their course (for a
//                             move that nothing heard would smooth)
//
// When the last segment ends inside a block, perform schedules the completion
// clock event on the holder at (block start + one block duration), value 0; a
// ramp registers its completion clock with the holder, which only takes the
// event's time. A time of 0 or less makes a one-sample step, and so does a
// time that is not a finite number (which never becomes the default time). A
// list with a target that is not a finite number is ignored. Room for
// reservedSegments pending segments (LineRamp.cpp) is reserved up front and
// never outgrown, so the audio thread does not allocate for them: lists that
// pile up at one sample leave one cut segment behind them, and without room
// for a new list what leads up to its sample becomes one straight segment
// from the block's start.

#include "patch/frame/ObjectHost.h"

#include <vector>

namespace DSPR {

class LineRamp {
public:
    LineRamp(ObjectHost& host, ClockId completionId, number initialValue = 0, number defaultTimeMs = 0, number keepRamp = 1);
    LineRamp(const LineRamp&) = delete;
    LineRamp& operator=(const LineRamp&) = delete;

    void setSegments(const list& values);
    // A time that is not a finite number is ignored.
    void setDefaultTime(number ms);
    void perform(SampleValue* out, Index n);
    // Schedules no completion clock.
    void finish() noexcept;

    number currentValue() const noexcept { return currentValue_; }
    number defaultTime() const noexcept { return defaultTime_; }
    number keepRamp() const noexcept { return keepRamp_; }
    ClockId completionId() const noexcept { return completionId_; }
    // The pending segments as flat triples (target, increment, end position).
    const std::vector<number>& segments() const noexcept { return segments_; }

private:
    // The last segment has run its course: without the keep-ramp flag the
    // default time goes back to 0.
    void arrived() noexcept;

    ObjectHost& host_;
    ClockId completionId_;
    number defaultTime_;
    number keepRamp_;
    number currentValue_;
    std::vector<number> segments_;
    // Where the first pending segment begins (sample position).
    double firstStart_ = 0;
};

} // namespace DSPR
