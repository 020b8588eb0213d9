#include "patch/objects/LineRamp.h"

#include <cmath>

namespace DSPR {

namespace {
constexpr std::size_t reservedSegments = 16;
}

LineRamp::LineRamp(ObjectHost& host, ClockId completionId, number initialValue, number defaultTimeMs, number keepRamp)
    : host_(host), completionId_(completionId), defaultTime_(defaultTimeMs), keepRamp_(keepRamp), currentValue_(initialValue)
{
    segments_.reserve(3 * reservedSegments);
    host_.onClock(completionId_);
}

void LineRamp::setDefaultTime(number ms)
{
    if (std::isfinite(ms))
        defaultTime_ = ms;
}

void LineRamp::setSegments(const list& values)
{
    const Index count = values.length();
    if (count == 0)
        return;
    for (Index k = 0; k < count; k += 2) {
        if (!std::isfinite(values[k]))
            return;
    }
    if (count == 1 && defaultTime_ == 0) {
        segments_.clear();
        currentValue_ = values[0];
        return;
    }

    // Where the ramp stands at the event's sample. A segment running there is
    // cut at it; a segment that would only begin there or later is dropped
    // with everything after it, so that any number of lists at one sample
    // leave one cut segment, not one each.
    const double now = static_cast<double>(host_.processedSamples()) + static_cast<double>(host_.sampleOffset());
    double start = currentValue_;
    bool cut = false;
    for (std::size_t k = 0; k + 2 < segments_.size(); k += 3) {
        const double end = segments_[k + 2];
        if (end > now) {
            const double begins = k == 0 ? firstStart_ : segments_[k - 1];
            if (begins >= now) {
                segments_.resize(k);
            } else {
                const double reached = segments_[k] - (end - now) * segments_[k + 1];
                segments_[k] = reached;
                segments_[k + 2] = now;
                segments_.resize(k + 3);
                start = reached;
            }
            cut = true;
            break;
        }
        start = segments_[k];
    }
    if (!cut) {
        const double lastEnd = segments_.empty() ? static_cast<double>(host_.processedSamples()) : segments_.back();
        if (now > lastEnd) {
            // Hold the value until the event's sample.
            if (segments_.empty())
                firstStart_ = lastEnd;
            segments_.push_back(start);
            segments_.push_back(0);
            segments_.push_back(now);
        }
    }

    // The segments never outgrow the room reserved up front. Without room
    // for the new ones, what leads up to the event's sample becomes one
    // straight segment from the block's start; a list longer than the whole
    // room loses its last pairs.
    const std::size_t room = segments_.capacity() / 3;
    std::size_t wanted = static_cast<std::size_t>((count + 1) / 2);
    if (wanted + 1 > room)
        wanted = room - 1;
    if (segments_.size() / 3 + wanted > room) {
        const double blockStart = static_cast<double>(host_.processedSamples());
        segments_.clear();
        if (now > blockStart) {
            firstStart_ = blockStart;
            segments_.push_back(start);
            segments_.push_back((start - currentValue_) / (now - blockStart));
            segments_.push_back(now);
        } else {
            currentValue_ = start;
        }
    }

    const double rate = host_.sampleRate();
    double previousEnd = now;
    for (Index k = 0; k < count && k / 2 < wanted; k += 2) {
        const double target = values[k];
        double duration;
        if (k + 1 < count) {
            const double time = values[k + 1];
            // A time that is not a finite number steps like a time of 0 and
            // does not become the default time.
            duration = std::isfinite(time) ? time * rate * 0.001 : 0;
            if (keepRamp_ != 0 && std::isfinite(time))
                defaultTime_ = time;
        } else {
            duration = defaultTime_ * rate * 0.001;
        }
        if (!(duration > 0) || !std::isfinite(duration))
            duration = 1;
        const double end = previousEnd + duration;
        if (segments_.empty())
            firstStart_ = previousEnd;
        segments_.push_back(target);
        segments_.push_back((target - start) / duration);
        segments_.push_back(end);
        start = target;
        previousEnd = end;
    }
}

void LineRamp::finish() noexcept
{
    if (segments_.empty())
        return;
    // Each triple is (target, increment, end position).
    currentValue_ = segments_[segments_.size() - 3];
    firstStart_ = segments_.back();
    segments_.clear();
    arrived();
}

void LineRamp::arrived() noexcept
{
    if (keepRamp_ == 0)
        defaultTime_ = 0;
}

void LineRamp::perform(SampleValue* out, Index n)
{
    const double counter = static_cast<double>(host_.processedSamples());
    Index i = 0;
    double value = currentValue_;
    while (!segments_.empty() && i < n) {
        const double target = segments_[0];
        const double increment = segments_[1];
        double remaining = segments_[2] - counter - static_cast<double>(i);
        while (remaining > 0 && i < n) {
            out[i] = value;
            value = value + increment;
            ++i;
            remaining = remaining - 1;
        }
        if (!(remaining > 0)) {
            firstStart_ = segments_[2];
            segments_.erase(segments_.begin(), segments_.begin() + 3);
            value = target;
            if (segments_.empty()) {
                host_.scheduleClockWithValue(completionId_, host_.currentTime() + static_cast<double>(n) * 1000 / host_.sampleRate(), 0);
                arrived();
            }
        }
    }
    for (; i < n; ++i)
        out[i] = value;
    currentValue_ = value;
}

} // namespace DSPR
