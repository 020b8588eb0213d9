/*
 * Sizes and clears the FIFO's memory: one flat allocation holds every channel's input block, then
 * every channel's output block, so with 2 channels of 64 samples the second output starts at 192.
 */
#include "adapter/FixedBlockFifo.h"

namespace DSPR {

void FixedBlockFifo::prepare(Index channels, Index blockSize, Blocks blocks)
{
    blocks_ = blocks;
    block_ = std::max<Index>(blockSize, 1);
    channels_ = channels;
    storage_.assign(2 * channels_ * block_, 0.0);
    in_.resize(channels_);
    out_.resize(channels_);
    for (Index c = 0; c < channels_; ++c) {
        in_[c] = storage_.data() + c * block_;
        out_[c] = storage_.data() + (channels_ + c) * block_;
    }
    fill_ = 0;
    held_ = false;
}

void FixedBlockFifo::reset() noexcept
{
    std::fill(storage_.begin(), storage_.end(), 0.0);
    fill_ = 0;
    held_ = false;
}

} // namespace DSPR
