#include "patch/dsp/WholeSampleDelay.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using namespace DSPR;

std::vector<double> noise(std::size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = u(generator);
    return v;
}

// Runs two channels through the delay in blocks of the given sizes (cycled),
// in place when asked; the second channel carries the first negated.
std::vector<double> run(WholeSampleDelay& delay, const std::vector<double>& x, const std::vector<Index>& blocks, bool inPlace,
    std::vector<double>* second = nullptr)
{
    std::vector<double> a = x, b(x.size()), outA(x.size()), outB(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        b[i] = -x[i];
    std::size_t k = 0;
    for (Index done = 0; done < x.size(); ++k) {
        const Index n = std::min<Index>(blocks[k % blocks.size()], x.size() - done);
        const SampleValue* in[2] = {a.data() + done, b.data() + done};
        SampleValue* out[2] = {inPlace ? a.data() + done : outA.data() + done, inPlace ? b.data() + done : outB.data() + done};
        delay.process(in, out, n);
        done += n;
    }
    if (second != nullptr)
        *second = inPlace ? b : outB;
    return inPlace ? a : outA;
}

// Runs one channel through the delay in blocks of `block`, calling
// before(start) ahead of each block (where a test changes the delay).
template <typename Before>
std::vector<double> runChanging(WholeSampleDelay& delay, const std::vector<double>& x, Index block, Before before)
{
    std::vector<double> y(x.size());
    for (Index start = 0; start < x.size(); start += block) {
        before(start);
        const SampleValue* in[1] = {x.data() + start};
        SampleValue* out[1] = {y.data() + start};
        delay.process(in, out, block);
    }
    return y;
}

// A steady delay is the input moved by whole samples, bit for bit, for any
// sequence of blocks and in place.
TEST(WholeSampleDelay, ASteadyDelayMovesTheInputByWholeSamples)
{
    const std::vector<double> x = noise(3000, 1);
    struct Case {
        Index delay;
        std::vector<Index> blocks;
        bool inPlace;
    };
    const Case cases[] = {
        {0, {64}, false},
        {1, {1}, false},
        {37, {7, 64, 1, 13}, true},
        {300, {233}, false},
        {300, {233, 5}, true},
        {511, {512}, false},
    };
    for (const Case& c : cases) {
        WholeSampleDelay delay;
        delay.prepare(2, 512, 512, c.delay);
        std::vector<double> second;
        const std::vector<double> y = run(delay, x, c.blocks, c.inPlace, &second);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double expected = i >= c.delay ? x[i - c.delay] : 0.0;
            ASSERT_EQ(y[i], expected) << "delay " << c.delay << ", sample " << i;
            ASSERT_EQ(second[i], -expected) << "delay " << c.delay << ", sample " << i;
        }
    }
}

// A new delay takes one block: a linear crossfade whose last sample reads the
// new delay alone; afterwards the output is the input at the new delay.
TEST(WholeSampleDelay, AChangeCrossfadesOverOneBlock)
{
    const std::vector<double> x = noise(1000, 2);
    for (const auto& [from, to] : {std::pair<Index, Index>{3, 10}, {10, 3}, {0, 8}, {8, 0}}) {
        WholeSampleDelay delay;
        const Index block = 100;
        delay.prepare(1, 16, block, from);
        const std::vector<double> y = runChanging(delay, x, block, [&](Index start) {
            if (start == 300)
                delay.setDelay(to);
        });
        EXPECT_EQ(delay.delay(), to);
        auto at = [&](Index i, Index d) { return i >= d ? x[i - d] : 0.0; };
        for (Index i = 0; i < x.size(); ++i) {
            if (i < 300)
                ASSERT_EQ(y[i], at(i, from)) << i;
            else if (i >= 400)
                ASSERT_EQ(y[i], at(i, to)) << i;
            else {
                const double g = static_cast<double>(i - 300 + 1) / block;
                ASSERT_NEAR(y[i], (1 - g) * at(i, from) + g * at(i, to), 1e-15) << i;
            }
        }
        EXPECT_EQ(y[399], at(399, to));
    }
}

// A jump reads the new delay from the next block's first sample, on the
// input already held (no crossfade, no silence), and takes nothing that a
// later change would crossfade from.
TEST(WholeSampleDelay, AJumpHoldsAtOnceOnTheHeldInput)
{
    const std::vector<double> x = noise(1000, 4);
    for (const auto& [from, to] : {std::pair<Index, Index>{3, 10}, {10, 3}, {0, 16}, {5, 40}}) {
        WholeSampleDelay delay;
        const Index block = 100;
        delay.prepare(1, 16, block, from);
        const std::vector<double> y = runChanging(delay, x, block, [&](Index start) {
            if (start == 300)
                delay.jumpTo(to);
            if (start == 600)
                delay.setDelay(from);
        });
        const Index clamped = std::min<Index>(to, 16);
        auto at = [&](Index i, Index d) { return i >= d ? x[i - d] : 0.0; };
        for (Index i = 0; i < 600; ++i)
            ASSERT_EQ(y[i], at(i, i < 300 ? from : clamped)) << "from " << from << " to " << to << ", sample " << i;
        // The change back crossfades from where the jump left the delay.
        const double g = 1.0 / block;
        EXPECT_NEAR(y[600], (1 - g) * at(600, clamped) + g * at(600, from), 1e-15);
        EXPECT_EQ(y[700], at(700, from));
    }
}

// Before the first block after a preparation or a reset nothing has come out
// at the old delay: a new one holds at once, without a crossfade.
TEST(WholeSampleDelay, ADelaySetBeforeTheFirstBlockHoldsAtOnce)
{
    const std::vector<double> x = noise(400, 3);
    for (const bool afterReset : {false, true}) {
        WholeSampleDelay delay;
        delay.prepare(1, 16, 100, 2);
        std::vector<double> y(x.size());
        if (afterReset) {
            const SampleValue* in[1] = {x.data()};
            SampleValue* out[1] = {y.data()};
            delay.process(in, out, 100);
            delay.reset();
        }
        delay.setDelay(9);
        for (Index start = 0; start < x.size(); start += 100) {
            const SampleValue* in[1] = {x.data() + start};
            SampleValue* out[1] = {y.data() + start};
            delay.process(in, out, 100);
        }
        for (Index i = 0; i < x.size(); ++i)
            ASSERT_EQ(y[i], i >= 9 ? x[i - 9] : 0.0) << i << (afterReset ? " after a reset" : "");
    }
}

// Delays beyond the prepared longest are cut to it; a block longer than
// prepared is silence; a reset forgets what was held but keeps the delay.
TEST(WholeSampleDelay, LimitsAndReset)
{
    WholeSampleDelay delay;
    delay.prepare(1, 20, 32, 500);
    EXPECT_EQ(delay.delay(), 20u);
    delay.setDelay(1000);
    EXPECT_EQ(delay.delay(), 20u);

    std::vector<double> x(33, 1.0), y(33, 5.0);
    const SampleValue* in[1] = {x.data()};
    SampleValue* out[1] = {y.data()};
    delay.process(in, out, 33);
    EXPECT_EQ(y, std::vector<double>(33, 0.0));

    for (int b = 0; b < 3; ++b)
        delay.process(in, out, 32);
    EXPECT_EQ(y[31], 1.0);
    delay.reset();
    delay.process(in, out, 20);
    EXPECT_EQ(std::vector<double>(y.begin(), y.begin() + 20), std::vector<double>(20, 0.0));
    delay.process(in, out, 1);
    EXPECT_EQ(y[0], 1.0);
}

// The ring written out plainly, sample by sample through the mask: the
// delay's block copies give its bits for every block size up to the largest
// (so every wrap of the write and read positions), delay changes between
// blocks, a missing input (silence) and a missing output.
TEST(WholeSampleDelay, EqualsThePlainMaskedRing)
{
    struct Plain {
        std::vector<double> ring;
        Index mask, write = 0, current, target;
        bool started = false;
        void process(const SampleValue* const* in, SampleValue* const* out, Index n)
        {
            const Index length = mask + 1, channels = 2;
            for (Index c = 0; c < channels; ++c)
                for (Index i = 0; i < n; ++i)
                    ring[c * length + ((write + i) & mask)] = in[c] != nullptr ? in[c][i] : 0.0;
            for (Index c = 0; c < channels; ++c) {
                if (out[c] == nullptr)
                    continue;
                for (Index i = 0; i < n; ++i) {
                    const double older = ring[c * length + ((write + length + i - current) & mask)];
                    const double newer = ring[c * length + ((write + length + i - target) & mask)];
                    const double g = static_cast<double>(i + 1) * (1.0 / static_cast<double>(n));
                    out[c][i] = current == target ? older : (1.0 - g) * older + g * newer;
                }
            }
            if (n > 0) {
                current = target;
                started = true;
            }
            write = (write + n) & mask;
        }
    };
    struct Case {
        Index maxDelay, maxBlock, delay;
    };
    const Case cases[] = {{0, 1, 0}, {20, 32, 7}, {100, 512, 100}, {700, 512, 3}, {1, 64, 1}};
    std::mt19937 random(3);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "longest " << k.maxDelay << ", block " << k.maxBlock);
        WholeSampleDelay delay;
        delay.prepare(2, k.maxDelay, k.maxBlock, k.delay);
        Index length = 1;
        while (length < k.maxDelay + k.maxBlock)
            length *= 2;
        Plain plain{std::vector<double>(2 * length, 0.0), length - 1, 0, std::min(k.delay, k.maxDelay), std::min(k.delay, k.maxDelay)};
        for (int block = 0; block < 400; ++block) {
            const Index n = block % 7 == 0 ? k.maxBlock : random() % (k.maxBlock + 1);
            if (block % 11 == 5) {
                const Index d = random() % (k.maxDelay + 1);
                delay.setDelay(d);
                plain.target = d;
            }
            const std::vector<double> x = noise(n, static_cast<unsigned>(block));
            std::vector<double> y(n, 9.0), yPlain(n, 9.0), z(n, 9.0), zPlain(n, 9.0);
            const bool silentSecond = block % 5 == 2, noFirstOutput = block % 9 == 4;
            const SampleValue* in[2] = {x.data(), silentSecond ? nullptr : x.data()};
            SampleValue* out[2] = {noFirstOutput ? nullptr : y.data(), z.data()};
            SampleValue* outPlain[2] = {noFirstOutput ? nullptr : yPlain.data(), zPlain.data()};
            delay.process(in, out, n);
            plain.process(in, outPlain, n);
            ASSERT_EQ(y, yPlain) << "block " << block;
            ASSERT_EQ(z, zPlain) << "block " << block;
        }
    }
}

} // namespace
