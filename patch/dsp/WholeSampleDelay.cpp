/*
 * Keeps recent input in one ring per channel and reads it back a set number of samples behind the
 * write position. Each block first stores every channel's input, then reads the outputs, and only
 * then moves the shared write position on. A changed delay waits as a target beside the current
 * one until a block with samples has faded between them.
 */
#include "patch/dsp/WholeSampleDelay.h"

#include <algorithm>

namespace DSPR {

void WholeSampleDelay::prepare(Index channels, Index maxDelay, Index maxBlock, Index delay)
{
    Index length = 1;
    // Room for the longest delay plus a block keeps a block's writes off samples it has yet to
    // read: 100 + 64 gives 256. The power of two lets the mask wrap positions.
    while (length < maxDelay + maxBlock)
        length *= 2;
    ring_.assign(channels * length, 0.0);
    channels_ = channels;
    mask_ = length - 1;
    write_ = 0;
    maxDelay_ = maxDelay;
    maxBlock_ = maxBlock;
    current_ = target_ = std::min(delay, maxDelay);
    started_ = false;
}

void WholeSampleDelay::reset() noexcept
{
    std::fill(ring_.begin(), ring_.end(), 0.0);
    write_ = 0;
    current_ = target_;
    started_ = false;
}

void WholeSampleDelay::setDelay(Index samples) noexcept
{
    target_ = std::min(samples, maxDelay_);
    if (!started_)
        current_ = target_;
}

bool WholeSampleDelay::holdsSignal() const noexcept
{
    // Looks through the whole ring, so samples older than the current delay count too.
    return std::any_of(ring_.begin(), ring_.end(), [](SampleValue v) { return v != 0.0; });
}

void WholeSampleDelay::jumpTo(Index samples) noexcept { current_ = target_ = std::min(samples, maxDelay_); }

void WholeSampleDelay::process(const SampleValue* const* in, SampleValue* const* out, Index n) noexcept
{
    // Returns before any state changes, so a pending delay change stays pending.
    if (n > maxBlock_) {
        for (Index c = 0; c < channels_; ++c)
            if (out[c] != nullptr)
                std::fill_n(out[c], n, 0.0);
        return;
    }
    const Index length = mask_ + 1;
    // A block is at most the ring's length less the longest delay, so it
    // wraps at most once: in two stretches of plain copies.
    const Index firstWrite = std::min(n, length - write_);
    for (Index c = 0; c < channels_; ++c) {
        SampleValue* ring = ring_.data() + c * length;
        const SampleValue* x = in[c];
        if (x != nullptr) {
            std::copy_n(x, firstWrite, ring + write_);
            std::copy_n(x + firstWrite, n - firstWrite, ring);
        } else {
            // Silence has to be written, or samples from the ring's previous round would be heard
            // again.
            std::fill_n(ring + write_, firstWrite, 0.0);
            std::fill_n(ring, n - firstWrite, 0.0);
        }
    }
    // Positions are kept a whole ring ahead, so that subtracting a delay never
    // goes below zero.
    const Index start = write_ + length;
    // With a ring of 8, write_ = 2 and a delay of 5, reading starts at (10 - 5) & 7 = 5; a block
    // of 4 then takes 3 samples there and 1 from the ring's start.
    const Index steadyRead = (start - current_) & mask_;
    const Index firstRead = std::min(n, length - steadyRead);
    for (Index c = 0; c < channels_; ++c) {
        const SampleValue* ring = ring_.data() + c * length;
        SampleValue* y = out[c];
        if (y == nullptr)
            continue;
        if (current_ == target_) {
            std::copy_n(ring + steadyRead, firstRead, y);
            std::copy_n(ring, n - firstRead, y + firstRead);
        } else {
            const double step = 1.0 / static_cast<double>(n);
            for (Index i = 0; i < n; ++i) {
                // The new delay's weight for n = 4 runs 0.25, 0.5, 0.75, 1.
                const double g = static_cast<double>(i + 1) * step;
                y[i] = (1.0 - g) * ring[(start + i - current_) & mask_] + g * ring[(start + i - target_) & mask_];
            }
        }
    }
    // An empty block has faded nothing, so it must not use up the pending change.
    if (n > 0) {
        current_ = target_;
        started_ = true;
    }
    write_ = (write_ + n) & mask_;
}

} // namespace DSPR
