// The FIFO between the host's blocks and a processor, against the
// straightforward forms: for a fixed-block processor the whole signal cut
// into blocks of B and processed one after another, delayed by B - 1
// samples; for one that takes blocks up to B each host block cut into pieces
// of B from its start, processed at once.
#include "adapter/FixedBlockFifo.h"

#include <gtest/gtest.h>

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
    fifo.process(static_cast<const float* const*>(nullptr), 0, two, 2, 10, [&](const SampleValue* const* in, SampleValue* const* out, Index) {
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
        const std::vector<std::vector<Index>> patterns = {{block}, {block - 1 > 0 ? block - 1 : 1}, {2 * block}, {10 * block},
            {3, 10 * block + 1, 0, block + 1}, {}};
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
