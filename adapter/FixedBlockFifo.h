// FixedBlockFifo: streams audio in blocks of any size through a processor
// that takes blocks of at most B samples; the one place where a caller's
// blocks are cut.
//
// Fixed blocks (a processor that only takes blocks of B): input samples
// gather in a block of B; each time it is full, the processor turns it into a
// block of B output samples, which are then handed out while the next block
// gathers. The output is the processed stream delayed by latency() = B - 1
// samples, whatever sizes the blocks come in: the processor sees the same
// blocks, in the same order, for every sequence of caller blocks, so its
// output is the same to the bit. A processor may also write a block's
// output on demand, as its samples are handed out (the second process): the
// callback that completes a block then carries only the part of its work
// that the block's first output sample needs.
//
// Blocks up to B (a processor that takes any block up to B): each caller
// block goes through at once, cut into stretches of B from its start and a
// last shorter one; latency() = 0.
//
// Memory is taken by prepare; process allocates nothing, takes no lock and
// works on any block length (0 included).
#pragma once

#include "runtime/DSPR.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace DSPR {

class FixedBlockFifo {
public:
    // What the processor takes: blocks of exactly B, or of any length up to B.
    enum class Blocks { fixed, upToSize };

    // Takes the memory for `channels` channels of blocks of `blockSize`
    // samples (at least 1) and starts empty, with silence to hand out.
    void prepare(Index channels, Index blockSize, Blocks blocks = Blocks::fixed);
    // Empty again, silence to hand out; the sizes stay.
    void reset() noexcept;

    // B (0 before preparation).
    Index blockSize() const noexcept { return block_; }
    // As prepared; 0 before preparation.
    Index numChannels() const noexcept { return channels_; }
    // As prepared; true before preparation (when nothing is processed).
    bool fixedBlocks() const noexcept { return blocks_ == Blocks::fixed; }
    // The delay from input to output, in samples: B - 1 with fixed blocks.
    Index latency() const noexcept { return block_ > 0 && fixedBlocks() ? block_ - 1 : 0; }
    // How many samples of the gathering block are in: the position, within
    // the processor's next block, of the next input sample (always 0 with
    // blocks up to B).
    Index fill() const noexcept { return fill_; }

    // Takes n samples of every channel from inputs[c] and writes n samples to
    // outputs[c]; runBlock(in, out, length) turns each block (numChannels()
    // channels of `length` samples, in[c] and out[c]) into its output.
    // Missing or null inputs are silence; outputs beyond numChannels() are
    // zeroed, null ones skipped. Every input sample of a stretch is read
    // before the stretch's outputs are written, so inputs and outputs may be
    // the same buffers (and several inputs the same channel). Before
    // preparation every output is zeroed. When runBlock throws, the block it
    // was given counts as processed and the exception travels on.
    template <typename Sample, typename RunBlock>
    void process(const Sample* const* inputs, Index numInputs, Sample* const* outputs, Index numOutputs, Index n, RunBlock&& runBlock)
    {
        process(inputs, numInputs, outputs, numOutputs, n, runBlock, nullptr);
    }

    // The same, with fixed blocks whose output is written on demand: runBlock
    // may leave a block's output to finishBlock(out, upTo), which is called
    // before output samples of the block are handed out, and writes at least
    // out[c][0, upTo) of the block's output (the same buffers runBlock was
    // given; earlier samples it wrote stay). A call that completes a block
    // asks for its first samples alone, as it hands them out; a later call
    // for all of it. What is left unwritten goes out as silence. After a reset
    // nothing is asked of a block run before.
    template <typename Sample, typename RunBlock, typename FinishBlock>
    void process(const Sample* const* inputs, Index numInputs, Sample* const* outputs, Index numOutputs, Index n, RunBlock&& runBlock,
        FinishBlock&& finishBlock)
    {
        constexpr bool onDemand = !std::is_same_v<std::decay_t<FinishBlock>, std::nullptr_t>;
        if (block_ == 0) {
            zero(outputs, 0, numOutputs, 0, n);
            return;
        }
        if (!fixedBlocks()) {
            for (Index done = 0; done < n;) {
                const Index m = std::min(n - done, block_);
                gather(inputs, numInputs, done, m);
                // What the processor leaves unwritten reads as silence.
                for (Index c = 0; c < channels_; ++c)
                    std::fill_n(out_[c], m, 0.0);
                runBlock(static_cast<const SampleValue* const*>(in_.data()), static_cast<SampleValue* const*>(out_.data()), m);
                handOut(outputs, numOutputs, done, 0, m);
                done += m;
            }
            return;
        }
        bool ranBlock = false;
        for (Index done = 0; done < n;) {
            const Index m = std::min(n - done, block_ - fill_);
            gather(inputs, numInputs, done, m);
            // Output sample j of the stretch is the processed sample at
            // fill + j + 1 of the held block; the last one may be the first of
            // the block this stretch completes.
            // Until a block has run in this call the held block's output is
            // asked for whole: a stretch that completes a block hands out the
            // rest of it anyway, and a call that runs no block has the time.
            // After that, only what is handed out: the call has run a block.
            if constexpr (onDemand) {
                if (m > 1 && held_)
                    finishBlock(static_cast<SampleValue* const*>(out_.data()), ranBlock ? fill_ + m : block_);
            }
            handOut(outputs, numOutputs, done, fill_ + 1, m - 1);
            fill_ += m;
            if (fill_ == block_) {
                fill_ = 0;
                if constexpr (onDemand) {
                    for (Index c = 0; c < channels_; ++c)
                        std::fill_n(out_[c], block_, 0.0);
                    held_ = true;
                }
                runBlock(static_cast<const SampleValue* const*>(in_.data()), static_cast<SampleValue* const*>(out_.data()), block_);
                ranBlock = true;
            }
            if constexpr (onDemand) {
                if (held_)
                    finishBlock(static_cast<SampleValue* const*>(out_.data()), ranBlock ? fill_ + 1 : block_);
            }
            handOut(outputs, numOutputs, done + m - 1, fill_, 1);
            done += m;
        }
    }

private:
    // Copies m samples from position `from` of each input into the gathering
    // block at its fill.
    template <typename Sample>
    void gather(const Sample* const* inputs, Index numInputs, Index from, Index m) noexcept
    {
        for (Index c = 0; c < channels_; ++c) {
            const Sample* x = inputs != nullptr && c < numInputs ? inputs[c] : nullptr;
            double* into = in_[c] + fill_;
            if (x != nullptr)
                std::copy_n(x + from, m, into);
            else
                std::fill_n(into, m, 0.0);
        }
    }

    // Writes m processed samples, from position `at` of the output block, to
    // each output at `to`; outputs beyond the channels get silence.
    template <typename Sample>
    void handOut(Sample* const* outputs, Index numOutputs, Index to, Index at, Index m) noexcept
    {
        for (Index c = 0; c < channels_ && c < numOutputs; ++c)
            if (outputs != nullptr && outputs[c] != nullptr)
                std::transform(out_[c] + at, out_[c] + at + m, outputs[c] + to, [](double v) { return static_cast<Sample>(v); });
        zero(outputs, channels_, numOutputs, to, m);
    }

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
    // Whether the held block came from runBlock (not a reset's silence).
    bool held_ = false;
    Blocks blocks_ = Blocks::fixed;
};

} // namespace DSPR
