// The FIFO between the host's blocks and a processor, against the
// straightforward forms: for a fixed-block processor the whole signal cut
// into blocks of B and processed one after another, delayed by B - 1
// samples; for one that takes blocks up to B each host block cut into pieces
// of B from its start, processed at once.
#include "adapter/FixedBlockFifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace DSPR;

namespace {

constexpr Index channels = 2;

// A processor whose output shows where each block starts and which block it
// is: sample i of block k on channel c becomes x + k + i / 1024 + c / 8, and a
// running sum of its own inputs keeps state from block to block.
struct BlockMarker {
    Index block = 0;
    Index k = 0;
    double sum = 0;
    void run(const SampleValue* const* in, SampleValue* const* out) { run(in, out, block); }
    void run(const SampleValue* const* in, SampleValue* const* out, Index length)
    {
        for (Index i = 0; i < length; ++i) {
            for (Index c = 0; c < channels; ++c)
                out[c][i] = in[c][i] + static_cast<double>(k) + static_cast<double>(i) / 1024 + static_cast<double>(c) / 8 + sum;
            sum += in[0][i] * 0.5;
        }
        ++k;
    }
};

std::vector<std::vector<double>> signal(Index n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::vector<double>> x(channels, std::vector<double>(n));
    for (auto& channel : x)
        for (double& v : channel)
            v = static_cast<double>(static_cast<float>(u(generator))); // exact in float too
    return x;
}

// The straightforward form: blocks of B, then the delay.
std::vector<std::vector<double>> reference(const std::vector<std::vector<double>>& x, Index block)
{
    const Index n = x[0].size();
    BlockMarker marker{block};
    std::vector<std::vector<double>> processed(channels, std::vector<double>(n + block, 0.0));
    std::vector<std::vector<double>> padded = x;
    for (auto& channel : padded)
        channel.resize(n + block, 0.0);
    for (Index start = 0; start + block <= n + block; start += block) {
        const SampleValue* in[channels] = {padded[0].data() + start, padded[1].data() + start};
        SampleValue* out[channels] = {processed[0].data() + start, processed[1].data() + start};
        marker.run(in, out);
    }
    std::vector<std::vector<double>> y(channels, std::vector<double>(n, 0.0));
    for (Index c = 0; c < channels; ++c)
        for (Index t = block - 1; t < n; ++t)
            y[c][t] = processed[c][t - (block - 1)];
    return y;
}

// The host's block sizes: a fixed pattern, cycled, or a seeded random one.
std::vector<Index> hostBlocks(const std::vector<Index>& pattern, unsigned seed, Index block, Index total)
{
    std::vector<Index> sizes;
    std::mt19937 generator(seed);
    std::uniform_int_distribution<Index> size(0, 3 * block + 2);
    for (Index done = 0, k = 0; done < total; ++k) {
        const Index n = std::min(total - done, pattern.empty() ? size(generator) : pattern[k % pattern.size()]);
        sizes.push_back(n);
        done += n;
    }
    return sizes;
}

template <typename Sample>
std::vector<std::vector<double>> streamed(const std::vector<std::vector<double>>& x, Index block, const std::vector<Index>& sizes,
    bool inPlace, bool mono, FixedBlockFifo::Blocks blocks = FixedBlockFifo::Blocks::fixed)
{
    const Index n = x[0].size();
    FixedBlockFifo fifo;
    fifo.prepare(channels, block, blocks);
    BlockMarker marker{block};
    std::vector<std::vector<Sample>> in(channels, std::vector<Sample>(n)), out(channels, std::vector<Sample>(n, Sample(9)));
    for (Index c = 0; c < channels; ++c)
        for (Index t = 0; t < n; ++t)
            in[c][t] = static_cast<Sample>(x[c][t]);
    Index done = 0;
    for (const Index size : sizes) {
        const Sample* inputs[channels];
        Sample* outputs[channels];
        for (Index c = 0; c < channels; ++c) {
            inputs[c] = in[mono ? 0 : c].data() + done;
            outputs[c] = (inPlace ? in[c] : out[c]).data() + done;
        }
        fifo.process(inputs, channels, outputs, channels, size, [&](const SampleValue* const* i, SampleValue* const* o, Index length) {
            EXPECT_TRUE(blocks == FixedBlockFifo::Blocks::fixed ? length == block : length >= 1 && length <= block) << length;
            marker.run(i, o, length);
        });
        done += size;
    }
    std::vector<std::vector<double>> y(channels, std::vector<double>(n));
    for (Index c = 0; c < channels; ++c)
        for (Index t = 0; t < n; ++t)
            y[c][t] = static_cast<double>((inPlace ? in[c] : out[c])[t]);
    return y;
}

// The straightforward form for a processor that takes blocks up to B: each
// host block cut into pieces of B from its start, processed in place of the
// input, without delay.
std::vector<std::vector<double>> piecewise(const std::vector<std::vector<double>>& x, Index block, const std::vector<Index>& sizes)
{
    BlockMarker marker{block};
    std::vector<std::vector<double>> y(channels, std::vector<double>(x[0].size()));
    Index done = 0;
    for (const Index size : sizes) {
        for (Index at = 0; at < size; at += block) {
            const SampleValue* in[channels] = {x[0].data() + done + at, x[1].data() + done + at};
            SampleValue* out[channels] = {y[0].data() + done + at, y[1].data() + done + at};
            marker.run(in, out, std::min(block, size - at));
        }
        done += size;
    }
    return y;
}

} // namespace

TEST(FixedBlockFifo, EveryHostBlockSequenceGivesTheBlockwiseOutputDelayedByOneBlockLessOne)
{
    struct Pattern {
        const char* name;
        std::vector<Index> sizes; // empty: random
        unsigned seed;
    };
    for (const Index block : {Index{1}, Index{5}, Index{233}}) {
        const Index total = 20 * block + 17;
        const auto x = signal(total, static_cast<unsigned>(block));
        const auto expected = reference(x, block);
        const Pattern patterns[] = {{"1", {1}, 0}, {"7", {7}, 0}, {"B-1", {block - 1 > 0 ? block - 1 : 1}, 0}, {"B", {block}, 0},
            {"B+1", {block + 1}, 0}, {"3B+5", {3 * block + 5}, 0}, {"with empty blocks", {0, 4, 0, 9}, 0}, {"random 1", {}, 1},
            {"random 2", {}, 2}, {"random 3", {}, 3}};
        for (const Pattern& p : patterns) {
            const auto sizes = hostBlocks(p.sizes, p.seed, block, total);
            for (const bool inPlace : {false, true}) {
                SCOPED_TRACE("B " + std::to_string(block) + ", host blocks " + p.name + (inPlace ? ", in place" : ""));
                EXPECT_EQ(streamed<double>(x, block, sizes, inPlace, false), expected);
                // Single precision: the same processing, rounded on the way out.
                auto rounded = expected;
                for (auto& channel : rounded)
                    for (double& v : channel)
                        v = static_cast<double>(static_cast<float>(v));
                EXPECT_EQ(streamed<float>(x, block, sizes, inPlace, false), rounded);
            }
        }
    }
}

// One host channel read as both inputs, in place: each input is taken before
// the outputs of its stretch are written.
TEST(FixedBlockFifo, OneChannelMayFeedEveryInputInPlace)
{
    const Index block = 64;
    const Index total = 1000;
    auto x = signal(total, 9);
    x[1] = x[0];
    const auto expected = reference(x, block);
    for (const unsigned seed : {4u, 5u}) {
        const auto sizes = hostBlocks({}, seed, block, total);
        EXPECT_EQ(streamed<double>(x, block, sizes, true, true), expected) << "seed " << seed;
    }
}

TEST(FixedBlockFifo, SilenceBeforePreparationAndBeyondItsChannels)
{
    FixedBlockFifo fifo;
    EXPECT_EQ(fifo.latency(), 0u);
    std::vector<float> a(10, 1.0f), b(10, 1.0f), c(10, 1.0f);
    float* outputs[3] = {a.data(), b.data(), c.data()};
    int runs = 0;
    auto count = [&](const SampleValue* const*, SampleValue* const*, Index) { ++runs; };
    fifo.process(static_cast<const float* const*>(outputs), 3, outputs, 3, 10, count);
    EXPECT_EQ(a, std::vector<float>(10, 0.0f));
    EXPECT_EQ(runs, 0);

    fifo.prepare(2, 4);
    EXPECT_EQ(fifo.latency(), 3u);
    std::fill(a.begin(), a.end(), 1.0f);
    std::fill(c.begin(), c.end(), 1.0f);
    fifo.process(static_cast<const float* const*>(outputs), 3, outputs, 3, 10, count);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(fifo.fill(), 2u);
    EXPECT_EQ(c, std::vector<float>(10, 0.0f)) << "a third channel is silence";

    // Missing inputs are silence; a reset forgets what was gathered.
    fifo.reset();
    EXPECT_EQ(fifo.fill(), 0u);
    float* two[2] = {a.data(), b.data()};
    fifo.process(static_cast<const float* const*>(nullptr), 0, two, 2, 10,
        [&](const SampleValue* const* in, SampleValue* const* out, Index) {
            for (Index k = 0; k < 2; ++k)
                for (Index i = 0; i < 4; ++i) {
                    EXPECT_EQ(in[k][i], 0.0);
                    out[k][i] = 1.0;
                }
        });
    EXPECT_EQ(a[2], 0.0f);
    EXPECT_EQ(a[3], 1.0f) << "the first processed sample comes out B - 1 samples later";
}

// A processor that takes any block up to B: host blocks within B go through
// whole, longer ones (twice and ten times B, and random ones) in pieces of B
// from their start and a shorter last one, all without delay.
TEST(FixedBlockFifo, BlocksUpToTheSizeGoThroughAtOnceInPiecesOfAtMostTheSize)
{
    for (const Index block : {Index{1}, Index{5}, Index{64}}) {
        const Index total = 23 * block + 11;
        const auto x = signal(total, static_cast<unsigned>(block) + 40);
        const std::vector<std::vector<Index>> patterns
            = {{block}, {block - 1 > 0 ? block - 1 : 1}, {2 * block}, {10 * block}, {3, 10 * block + 1, 0, block + 1}, {}};
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            const auto sizes = hostBlocks(patterns[p], static_cast<unsigned>(p), block, total);
            const auto expected = piecewise(x, block, sizes);
            for (const bool inPlace : {false, true}) {
                SCOPED_TRACE("B " + std::to_string(block) + ", pattern " + std::to_string(p) + (inPlace ? ", in place" : ""));
                EXPECT_EQ(streamed<double>(x, block, sizes, inPlace, false, FixedBlockFifo::Blocks::upToSize), expected);
                auto rounded = expected;
                for (auto& channel : rounded)
                    for (double& v : channel)
                        v = static_cast<double>(static_cast<float>(v));
                EXPECT_EQ(streamed<float>(x, block, sizes, inPlace, false, FixedBlockFifo::Blocks::upToSize), rounded);
            }
        }
    }
    FixedBlockFifo fifo;
    fifo.prepare(2, 8, FixedBlockFifo::Blocks::upToSize);
    EXPECT_EQ(fifo.latency(), 0u);
    EXPECT_FALSE(fifo.fixedBlocks());
}

// A processor that writes a block's output only on demand: runBlock keeps the
// block's output (BlockMarker's) and finishBlock hands out what is asked for,
// and no more unless told to run ahead.
struct OnDemandMarker {
    BlockMarker marker;
    Index runAhead = 0;
    // Beyond this position of a block nothing is ever written.
    Index writable = 0;
    std::vector<std::vector<double>> held;
    Index written = 0;
    // The first position asked for after each block; asks for less than
    // the whole block in calls that ran no block.
    std::vector<Index> firstAsks;
    bool ranInThisCall = false;
    int partialAsksWithoutABlock = 0;
    bool asked = true;
    explicit OnDemandMarker(Index block) : marker{block}, writable(block), held(channels, std::vector<double>(block)) {}
    void runBlock(const SampleValue* const* in, Index length)
    {
        SampleValue* out[channels] = {held[0].data(), held[1].data()};
        marker.run(in, out, length);
        written = 0;
        asked = false;
        ranInThisCall = true;
    }
    void finishBlock(SampleValue* const* out, Index upTo)
    {
        if (!ranInThisCall && upTo != marker.block)
            ++partialAsksWithoutABlock;
        if (!asked) {
            firstAsks.push_back(upTo);
            asked = true;
        }
        const Index to = std::min(std::min(std::max(upTo, written + runAhead), marker.block), writable);
        for (Index c = 0; c < channels; ++c)
            for (Index i = written; i < to; ++i)
                out[c][i] = held[c][i];
        written = std::max(written, to);
    }
};

std::vector<std::vector<double>> streamedOnDemand(const std::vector<std::vector<double>>& x, OnDemandMarker& processor,
    const std::vector<Index>& sizes, Index resetAt = 0)
{
    const Index n = x[0].size();
    FixedBlockFifo fifo;
    fifo.prepare(channels, processor.marker.block);
    std::vector<std::vector<double>> y(channels, std::vector<double>(n, 9.0));
    Index done = 0;
    for (const Index size : sizes) {
        if (resetAt > 0 && done == resetAt)
            fifo.reset();
        const double* inputs[channels] = {x[0].data() + done, x[1].data() + done};
        double* outputs[channels] = {y[0].data() + done, y[1].data() + done};
        processor.ranInThisCall = false;
        fifo.process(
            inputs, channels, outputs, channels, size,
            [&](const SampleValue* const* i, SampleValue* const* o, Index length) {
                // Nothing of the block is written here.
                processor.runBlock(i, length);
                for (Index c = 0; c < channels; ++c)
                    EXPECT_EQ(o[c][0], 0.0);
            },
            [&](SampleValue* const* o, Index upTo) { processor.finishBlock(o, upTo); });
        done += size;
    }
    return y;
}

// Output on demand: every sample is asked for before it is handed out (the
// output is the blockwise one), the callback that completes a block asks for
// its first sample alone, a callback that runs no block for the whole held
// block, and a processor that runs ahead changes nothing.
TEST(FixedBlockFifo, OutputOnDemandIsAskedForBeforeItIsHandedOut)
{
    for (const Index block : {Index{1}, Index{5}, Index{233}}) {
        const Index total = 20 * block + 17;
        const auto x = signal(total, static_cast<unsigned>(block) + 40);
        const auto expected = reference(x, block);
        for (const std::vector<Index>& pattern : {std::vector<Index>{1}, {7}, {block}, {3 * block + 5}, {0, 4, 0, 9}, {}}) {
            for (const unsigned seed : {1u, 2u}) {
                for (const Index runAhead : {Index{0}, Index{3}, block}) {
                    SCOPED_TRACE("B " + std::to_string(block) + ", pattern of " + std::to_string(pattern.size()) + ", seed "
                        + std::to_string(seed) + ", run-ahead " + std::to_string(runAhead));
                    OnDemandMarker processor(block);
                    processor.runAhead = runAhead;
                    EXPECT_EQ(streamedOnDemand(x, processor, hostBlocks(pattern, seed, block, total)), expected);
                    ASSERT_FALSE(processor.firstAsks.empty());
                    for (const Index first : processor.firstAsks)
                        ASSERT_EQ(first, Index{1});
                    // A call that runs no block asks for the whole block.
                    ASSERT_EQ(processor.partialAsksWithoutABlock, 0);
                }
            }
        }
    }
}

// What the processor leaves unwritten goes out as silence, and after a
// reset nothing is asked of the block held before it.
TEST(FixedBlockFifo, OutputOnDemandLeftUnwrittenOrResetIsSilence)
{
    const Index block = 64;
    const Index total = 40 * block;
    const auto x = signal(total, 77);
    const auto expected = reference(x, block);
    const auto sizes = hostBlocks({}, 5, block, total);

    OnDemandMarker half(block);
    half.writable = block / 2;
    const auto y = streamedOnDemand(x, half, sizes);
    for (Index t = block - 1; t < total; ++t) {
        const bool written = (t - (block - 1)) % block < block / 2;
        for (Index c = 0; c < channels; ++c)
            ASSERT_EQ(y[c][t], written ? expected[c][t] : 0.0) << t;
    }

    // A reset at 10.5 blocks: the samples the old block still had to hand out
    // are silence, none asked for; the blocks after it gather afresh.
    OnDemandMarker processor(block);
    std::vector<Index> cut(total / 32, 32);
    const Index resetAt = 10 * block + 32;
    const auto z = streamedOnDemand(x, processor, cut, resetAt);
    for (Index t = resetAt; t < resetAt + block - 1; ++t)
        for (Index c = 0; c < channels; ++c)
            ASSERT_EQ(z[c][t], 0.0) << t;
    // Output resumes one block less one after the reset, with the blocks
    // counted on (the processor keeps its state; the FIFO starts empty).
    EXPECT_NE(z[0][resetAt + block - 1], 0.0);
}
