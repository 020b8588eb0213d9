// FixedBlockFifo: streams audio in blocks of any size through a processor
// that only takes blocks of one fixed size B.
//
// Input samples gather in a block of B; each time it is full, the processor
// turns it into a block of B output samples, which are then handed out while
// the next block gathers. The output is the processed stream delayed by
// latency() = B - 1 samples, whatever sizes the blocks come in: the processor
// sees the same blocks, in the same order, for every sequence of caller
// blocks, so its output is the same to the bit.
//
// Memory is taken by prepare; process allocates nothing, takes no lock and
// works on any block length (0 included).
#pragma once

#include "runtime/DSPR.h"

#include <algorithm>
#include <vector>

namespace DSPR {

class FixedBlockFifo {
public:
    // Takes the memory for `channels` channels of blocks of `blockSize`
    // samples (at least 1) and starts empty, with silence to hand out.
    void prepare(Index channels, Index blockSize);
    // Empty again, silence to hand out; the sizes stay.
    void reset() noexcept;

    // The fixed block size (0 before preparation).
    Index blockSize() const noexcept { return block_; }
    // The number of channels.
    Index numChannels() const noexcept { return channels_; }
    // The delay from input to output, in samples: B - 1.
    Index latency() const noexcept { return block_ > 0 ? block_ - 1 : 0; }
    // How many samples of the gathering block are in: the position, within
    // the processor's next block, of the next input sample.
    Index fill() const noexcept { return fill_; }

    // Takes n samples of every channel from inputs[c] and writes n samples to
    // outputs[c]; runBlock(in, out) turns each full block (numChannels()
    // channels of blockSize() samples, in[c] and out[c]) into its output.
    // Missing or null inputs are silence; outputs beyond numChannels() are
    // zeroed, null ones skipped. Every input sample of a stretch is read
    // before the stretch's outputs are written, so inputs and outputs may be
    // the same buffers (and several inputs the same channel). Before
    // preparation every output is zeroed. When runBlock throws, the block it
    // was given counts as processed and the exception travels on.
    template <typename Sample, typename RunBlock>
    void process(const Sample* const* inputs, Index numInputs, Sample* const* outputs, Index numOutputs, Index n, RunBlock&& runBlock)
    {
        if (block_ == 0) {
            zero(outputs, 0, numOutputs, 0, n);
            return;
        }
        for (Index done = 0; done < n;) {
            const Index m = std::min(n - done, block_ - fill_);
            for (Index c = 0; c < channels_; ++c) {
                const Sample* x = inputs != nullptr && c < numInputs ? inputs[c] : nullptr;
                double* into = in_[c] + fill_;
                if (x != nullptr)
                    std::copy_n(x + done, m, into);
                else
                    std::fill_n(into, m, 0.0);
            }
            // Output sample j of the stretch is the processed sample at
            // fill + j + 1 of the held block; the last one may be the first of
            // the block this stretch completes.
            for (Index c = 0; c < channels_ && c < numOutputs; ++c)
                if (outputs != nullptr && outputs[c] != nullptr)
                    std::transform(out_[c] + fill_ + 1, out_[c] + fill_ + m, outputs[c] + done,
                        [](double v) { return static_cast<Sample>(v); });
            fill_ += m;
            if (fill_ == block_) {
                fill_ = 0;
                runBlock(static_cast<const SampleValue* const*>(in_.data()), static_cast<SampleValue* const*>(out_.data()));
            }
            for (Index c = 0; c < channels_ && c < numOutputs; ++c)
                if (outputs != nullptr && outputs[c] != nullptr)
                    outputs[c][done + m - 1] = static_cast<Sample>(out_[c][fill_]);
            zero(outputs, channels_, numOutputs, done, m);
            done += m;
        }
    }

private:
    template <typename Sample>
    static void zero(Sample* const* outputs, Index from, Index numOutputs, Index start, Index n) noexcept
    {
        for (Index c = from; outputs != nullptr && c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                std::fill_n(outputs[c] + start, n, Sample(0));
    }

    std::vector<double> storage_;
    std::vector<SampleValue*> in_;
    std::vector<SampleValue*> out_;
    Index channels_ = 0;
    Index block_ = 0;
    Index fill_ = 0;
};

} // namespace DSPR
