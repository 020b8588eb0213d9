#pragma once

// WholeSampleDelay: delays a few channels by the same whole number of
// samples. The delay is set at preparation and may change between blocks: a
// change moves from the old delay to the new one over the next block with a
// linear crossfade (the block's last sample reads the new delay alone), so a
// moved delay neither clicks nor drops samples.
//
// The memory is taken at preparation (a ring of a power of two at least the
// longest delay plus the longest block, per channel); processing allocates
// nothing and takes no lock.

#include "runtime/DSPR.h"

#include <vector>

namespace DSPR {

class WholeSampleDelay {
public:
    // Takes the memory for `channels` channels, delays up to `maxDelay` and
    // blocks up to `maxBlock` samples; starts at `delay` (clamped) with
    // silence held.
    void prepare(Index channels, Index maxDelay, Index maxBlock, Index delay);
    // Silence held again; the delay stays and no crossfade is pending.
    void reset() noexcept;
    // The delay of the blocks after the next one, clamped to the longest
    // prepared; the next block crossfades to it (before the first block after
    // a preparation or reset, nothing has come out yet: it holds at once).
    void setDelay(Index samples) noexcept;
    // The delay of the next blocks, clamped, at once: no crossfade, so only
    // for a signal that is silenced around the change. The held input stays.
    void jumpTo(Index samples) noexcept;
    // Whether the held input is anything but silence.
    bool holdsSignal() const noexcept;
    // The delay the next block ends at.
    Index delay() const noexcept { return target_; }
    // The longest delay prepared.
    Index maxDelay() const noexcept { return maxDelay_; }
    // Delays n samples (at most the prepared block) of every channel from
    // in[c] to out[c]. Every input is read before any output is written, so
    // inputs and outputs may be the same blocks. Null channels read silence
    // and write nothing; a block longer than prepared is silence (and is not
    // taken in).
    void process(const SampleValue* const* in, SampleValue* const* out, Index n) noexcept;

private:
    std::vector<SampleValue> ring_;
    Index channels_ = 0;
    Index mask_ = 0;
    Index write_ = 0;
    Index maxDelay_ = 0;
    Index maxBlock_ = 0;
    Index current_ = 0;
    Index target_ = 0;
    bool started_ = false;
};

} // namespace DSPR
