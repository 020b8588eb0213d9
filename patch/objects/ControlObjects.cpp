/*
 * Control-rate message objects: small arithmetic, list joining, splitting and grouping, counting,
 * clipping and delaying. An input method stores what arrived, works out a result and calls the
 * outlets directly, so everything downstream runs before the input call returns. The delay is the
 * exception: it goes through a host clock and sends from that clock's handler.
 */
#include "patch/objects/ControlObjects.h"

#include <cmath>

namespace DSPR {
namespace objects {

namespace ops {
number divide(number a, number b) noexcept { return b == 0 ? 0 : a / b; }
// Operands are swapped, so the zero test is on a: (4, 2) gives 0.5.
number reverseDivide(number a, number b) noexcept { return a == 0 ? 0 : b / a; }
number tangent(number a, number) noexcept { return std::tan(a); }
number squareRoot(number a, number) noexcept { return a > 0 ? std::sqrt(a) : 0; }
number dbToGain(number a, number) noexcept { return std::pow(10.0, 0.05 * a); }
} // namespace ops

Unjoin::Unjoin(Index outlets) : outlets_(outlets) {}

void Unjoin::input(const list& values)
{
    const Index n = values.length() < outlets_.size() ? values.length() : outlets_.size();
    // Outlets fire from last to first, so the first one goes after the others. Three values into
    // two outlets send values[1], then values[0]; the third is dropped.
    for (Index k = n; k > 0; --k)
        outlets_[k - 1](values[k - 1]);
}

Join::Join(Index inlets) : inlets_(inlets)
{
    // Every inlet starts as a single 0, so it holds its place in the joined list before it is
    // first set.
    for (list& l : inlets_)
        l.push(0);
    joined_.reserve(inlets * 8);
}

void Join::set(Index k, const list& values)
{
    if (k >= inlets_.size())
        return;
    inlets_[k] = values;
    sendIfHot(k);
}

void Join::set(Index k, number value)
{
    if (k >= inlets_.size())
        return;
    inlets_[k].clear();
    inlets_[k].push(value);
    sendIfHot(k);
}

void Join::sendIfHot(Index k)
{
    // Only inlet 0 sends; the others just store.
    if (k != 0)
        return;
    joined_.clear();
    for (const list& l : inlets_) {
        for (number v : l)
            joined_.push(v);
    }
    if (!joined_.empty())
        out(joined_);
}

ListReg::ListReg(Index capacity)
{
    stored_.reserve(capacity);
    lastSent_.reserve(capacity);
}

void ListReg::in1(const list& values)
{
    if (&values == &lastSent_) {
        // Fed its own output: nothing changes but the send.
        stored_ = lastSent_;
    } else {
        stored_ = values;
        // An empty list is stored but does not replace the last one sent, which goes out again
        // below.
        if (!values.empty())
            lastSent_ = values;
    }
    out(lastSent_);
}

void ListReg::bang()
{
    if (!stored_.empty())
        lastSent_ = stored_;
    out(lastSent_);
}

ListGroup::ListGroup(number groupSize) : groupSize_(groupSize)
{
    if (groupSize_ >= 1 && groupSize_ < 65536) {
        const auto size = static_cast<Index>(groupSize_);
        collected_.reserve(2 * size);
        group_.reserve(size);
    }
}

void ListGroup::input(number value)
{
    // Written as a negation so that NaN is refused too.
    if (!(groupSize_ >= 1))
        return; // nothing could ever complete a group
    const double size = std::trunc(groupSize_);
    collected_.push_back(value);
    while (static_cast<double>(collected_.size()) >= size) {
        const auto n = static_cast<std::size_t>(size);
        group_.clear();
        for (std::size_t i = 0; i < n; ++i)
            group_.push(collected_[i]);
        // The group is removed before it is sent, so an input made from within out() does not
        // count it twice.
        collected_.erase(collected_.begin(), collected_.begin() + static_cast<std::ptrdiff_t>(n));
        out(group_);
    }
}

void Uzi::bang()
{
    if (!std::isfinite(count_) || !std::isfinite(offset_))
        return; // an endless count would never return
    // A count of 2.5 with offset 10 sends 10, 11 and 12; zero or less sends nothing.
    for (double i = 0; count_ > i; i += 1)
        out(i + offset_);
}

void Trigger::input(number value)
{
    for (Index k = outlets_.size(); k > 0; --k)
        outlets_[k - 1](value);
}

void Arith::in1(number value)
{
    in1_ = value;
    result_ = op_(in1_, in2_);
    out(result_);
}

void Split::input(number value)
{
    last_ = value;
    if (low_ <= value && value <= high_)
        inside(value);
    else
        outside(value);
}

void Clip::input(number value)
{
    last_ = value;
    // The maximum is tested first, so it wins over a larger minimum; NaN ends as the minimum.
    if (value > maximum_)
        result_ = maximum_;
    else
        result_ = minimum_ < value ? value : minimum_;
    out(result_);
}

void SampleRateReporter::bang()
{
    lastReported_ = host_.sampleRate();
    out(lastReported_);
}

void SampleRateReporter::setUp(const PrepareInfo& info)
{
    if (!info.needsSetUp(setUpDone_))
        return;
    if (host_.sampleRate() != lastReported_)
        bang();
    setUpDone_ = true;
}

MessageDelay::MessageDelay(ObjectHost& host, ClockId clock, number delayMs) : host_(host), clock_(clock), delayMs_(delayMs)
{
    // The handler captures this, so the object must stay at its address while the host can call
    // it.
    host_.onClock(clock_, [this](bool, ParameterValue) { out(); });
}

void MessageDelay::bang() { host_.scheduleClock(clock_, host_.currentTime() + delayMs_); }

} // namespace objects
} // namespace DSPR
