#include "patch/objects/CrossfadeDelayLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace DSPR {

namespace {

// Far beyond any rate the engine accepts; keeps the integer conversions
// defined for any input.
constexpr double largestMaxDelay = 4294967296.0; // 2^32 samples

std::uint64_t nextPowerOfTwo(std::uint64_t n) noexcept
{
    std::uint64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Four lanes at a time; each lane does the scalar arithmetic (conversions
// are exact or round to nearest alike, and nothing is fused).
//
// The stretch loops are built twice, for processors with 256-bit vectors and
// for the others, and each call takes the build the processor runs: lane by
// lane the same operations, so the same bits either way.
#define DSPR_STRETCH_LOOP __attribute__((always_inline)) inline
using Floats4 = float __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));

// The longest stretch that is read before it is stored (its inputs wait in
// a stage on the stack).
constexpr std::int64_t stageLength = 256;
// Below this many samples back, a stretch reads the samples it writes.
constexpr std::int64_t shortBack = 64;

// Stores n input samples in single precision.
DSPR_STRETCH_LOOP void storeStretchLoop(const SampleValue* in, float* stored, std::int64_t n) noexcept
{
    std::int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        Doubles4 x;
        std::memcpy(&x, in + k, sizeof(x));
        const Floats4 y = __builtin_convertvector(x, Floats4);
        std::memcpy(stored + k, &y, sizeof(y));
    }
    for (; k < n; ++k)
        stored[k] = static_cast<float>(in[k]);
}

// Reads n samples at one fraction f, sample k between a[k] and b[k].
DSPR_STRETCH_LOOP void readPairsLoop(const float* a, const float* b, double f, SampleValue* out, std::int64_t n) noexcept
{
    std::int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        Floats4 fa, fb;
        std::memcpy(&fa, a + k, sizeof(fa));
        std::memcpy(&fb, b + k, sizeof(fb));
        const Doubles4 va = __builtin_convertvector(fa, Doubles4);
        const Doubles4 vb = __builtin_convertvector(fb, Doubles4);
        const Doubles4 y = va + f * (vb - va);
        std::memcpy(out + k, &y, sizeof(y));
    }
    for (; k < n; ++k) {
        const double va = a[k];
        const double vb = b[k];
        out[k] = va + f * (vb - va);
    }
}

// Mixes n samples of a crossfade with `remaining` samples to go of `length`:
// the older read weighted by remaining / length, the newer by the rest, the
// weight falling by 1 / length a sample (remaining and the samples are whole
// numbers, so each lane's weight is the one a sample-by-sample count gives).
DSPR_STRETCH_LOOP void mixCrossfadeLoop(const SampleValue* older, const SampleValue* newer, double remaining, double length,
    SampleValue* out, std::int64_t n) noexcept
{
    std::int64_t k = 0;
    const Doubles4 steps = {0, 1, 2, 3};
    for (; k + 4 <= n; k += 4) {
        Doubles4 a, b;
        std::memcpy(&a, older + k, sizeof(a));
        std::memcpy(&b, newer + k, sizeof(b));
        const Doubles4 oldWeight = ((remaining - static_cast<double>(k)) - steps) / length;
        const Doubles4 y = a * oldWeight + b * (1 - oldWeight);
        std::memcpy(out + k, &y, sizeof(y));
    }
    for (; k < n; ++k) {
        const double oldWeight = (remaining - static_cast<double>(k)) / length;
        out[k] = older[k] * oldWeight + newer[k] * (1 - oldWeight);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define DSPR_WIDE_STRETCHES 1
__attribute__((target("avx"))) void storeStretchWide(const SampleValue* in, float* stored, std::int64_t n) noexcept
{
    storeStretchLoop(in, stored, n);
}
__attribute__((target("avx"))) void readPairsWide(const float* a, const float* b, double f, SampleValue* out, std::int64_t n) noexcept
{
    readPairsLoop(a, b, f, out, n);
}
__attribute__((target("avx"))) void mixCrossfadeWide(const SampleValue* older, const SampleValue* newer, double remaining, double length,
    SampleValue* out, std::int64_t n) noexcept
{
    mixCrossfadeLoop(older, newer, remaining, length, out, n);
}

bool processorHasWideVectors() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

// Decided when the library loads, so no block ever waits for it.
const bool wideVectors = processorHasWideVectors();
#else
#define DSPR_WIDE_STRETCHES 0
#endif

void storeStretch(const SampleValue* in, float* stored, std::int64_t n) noexcept
{
#if DSPR_WIDE_STRETCHES
    if (wideVectors)
        return storeStretchWide(in, stored, n);
#endif
    storeStretchLoop(in, stored, n);
}

void readPairs(const float* a, const float* b, double f, SampleValue* out, std::int64_t n) noexcept
{
#if DSPR_WIDE_STRETCHES
    if (wideVectors)
        return readPairsWide(a, b, f, out, n);
#endif
    readPairsLoop(a, b, f, out, n);
}

void mixCrossfade(const SampleValue* older, const SampleValue* newer, double remaining, double length, SampleValue* out,
    std::int64_t n) noexcept
{
#if DSPR_WIDE_STRETCHES
    if (wideVectors)
        return mixCrossfadeWide(older, newer, remaining, length, out, n);
#endif
    mixCrossfadeLoop(older, newer, remaining, length, out, n);
}

// Reads n samples at one fraction f between consecutive stored samples.
void readStretch(const float* older, double f, SampleValue* out, std::int64_t n) noexcept { readPairs(older, older + 1, f, out, n); }

} // namespace

std::uint64_t CrossfadeDelayLine::maxDelayFor(double maxDelaySeconds, SampleRate sampleRate) noexcept
{
    const double samples = std::floor(maxDelaySeconds * sampleRate);
    if (!(samples > 2))
        return 2;
    return static_cast<std::uint64_t>(samples < largestMaxDelay ? samples : largestMaxDelay);
}

std::uint64_t CrossfadeDelayLine::bufferFramesFor(double maxDelaySeconds, SampleRate sampleRate) noexcept
{
    return maxDelayFor(maxDelaySeconds, sampleRate) + 1;
}

std::uint64_t CrossfadeDelayLine::positionCycleFor(double maxDelaySeconds, SampleRate sampleRate) noexcept
{
    return nextPowerOfTwo(maxDelayFor(maxDelaySeconds, sampleRate));
}

std::int64_t CrossfadeDelayLine::crossfadeLengthFor(double crossfadeMs, SampleRate sampleRate) noexcept
{
    const double samples = std::trunc(crossfadeMs * sampleRate * 0.001);
    if (!(samples >= 1))
        return 1;
    return static_cast<std::int64_t>(samples < largestMaxDelay ? samples : largestMaxDelay);
}

CrossfadeDelayLine::CrossfadeDelayLine(ObjectHost& host, const char* dataRefName, double maxDelaySeconds, double crossfadeMs)
    : host_(host), maxDelaySeconds_(maxDelaySeconds), crossfadeMs_(crossfadeMs), dataRef_(dataRefName, true, nullptr, "buffer~"),
      view_(new Float32Buffer(&dataRef_))
{
    index_ = host_.addDataRefOwner(*this);
    dataRef_.setIndex(index_);
}

CrossfadeDelayLine::~CrossfadeDelayLine() = default;

void CrossfadeDelayLine::requestStorage()
{
    maxDelay_ = maxDelayFor(maxDelaySeconds_, host_.sampleRate());
    view_->requestSize(maxDelay_ + 1, 1);
    wrapMask_ = static_cast<std::int64_t>(nextPowerOfTwo(maxDelay_)) - 1;
}

void CrossfadeDelayLine::allocateStorage()
{
    view_ = view_->allocateIfNeeded();
    if (dataRef_.getRequestedSize() != 0) {
        if (dataRef_.isFreshlyZeroed())
            dataRef_.clear();
        host_.announceDataRef(index_);
    }
}

void CrossfadeDelayLine::rebindView()
{
    // Re-reading the data ref's memory, channel count and length is all a
    // fresh view would do, and it takes no memory on the audio thread.
    view_->updateCachedSize();
}

void CrossfadeDelayLine::prepare(const PrepareInfo& info)
{
    if (info.needsSetUp(setUp_))
        setUp();
}

void CrossfadeDelayLine::setUp()
{
    const SampleRate rate = host_.sampleRate();
    crossfadeLength_ = crossfadeLengthFor(crossfadeMs_, rate);
    currentDelay_ = -1;
    setUp_ = true;
    maxDelay_ = maxDelayFor(maxDelaySeconds_, rate);
    const std::uint64_t frames = maxDelay_ + 1;
    if (view_->getChannels() == 0) {
        // The allocation pass never gave the buffer its channel.
        view_->requestSize(frames, 1);
        view_ = view_->allocateIfNeeded();
    }
    view_->setSize(frames);
    host_.announceDataRef(index_);
    wrapMask_ = static_cast<std::int64_t>(nextPowerOfTwo(maxDelay_)) - 1;
    dataRef_.clear();
    // The ring is silent: where its samples go from here on is free.
    ringIndex_ = 0;
    if (writeIndex_ >= static_cast<std::int64_t>(maxDelay_) || lastWriteIndex_ >= static_cast<std::int64_t>(maxDelay_)) {
        writeIndex_ = 0;
        lastWriteIndex_ = 0;
    }
    // A crossfade does not run on across a set-up: its old delay belongs to
    // the cleared history and its weights to the old length.
    crossfadeRemaining_ = 0;
    marked_ = false;
}

void CrossfadeDelayLine::markStart() noexcept
{
    marked_ = setUp_;
    startWriteIndex_ = writeIndex_;
    startLastWriteIndex_ = lastWriteIndex_;
    startRingIndex_ = ringIndex_;
}

void CrossfadeDelayLine::returnToStart() noexcept
{
    if (!marked_)
        return;
    writeIndex_ = startWriteIndex_;
    lastWriteIndex_ = startLastWriteIndex_;
    ringIndex_ = startRingIndex_;
}

namespace {

struct ConstantTarget {
    double value;
    double operator()(Index) const noexcept { return value; }
};

struct SignalTarget {
    const SampleValue* values;
    double operator()(Index i) const noexcept { return values[i]; }
};

} // namespace

template <typename Target>
void CrossfadeDelayLine::run(const SampleValue* in, Target target, SampleValue* out, Index n) noexcept
{
    if (n == 0)
        return;

    // Read and write the same memory: a view left behind by a change of the
    // data ref's memory is refreshed first.
    Float32Buffer& view = *view_;
    float* memory = reinterpret_cast<float*>(dataRef_.getData());
    if (view.getData() != memory || view.getSize() * view.getChannels() * sizeof(float) > dataRef_.getSize())
        view.updateCachedSize();
    const float* buffer = view.getData();
    const std::int64_t ring = buffer != nullptr && view.getChannels() == 1 ? static_cast<std::int64_t>(view.getSize()) : 0;
    if (ring == 0)
        memory = nullptr;
    // Write positions run over a power-of-two cycle; a read reaches at most
    // the ring's length minus the slot being written.
    const std::int64_t cycle = wrapMask_ + 1;
    const std::int64_t mask = wrapMask_;
    const double cycleAsDouble = static_cast<double>(cycle);
    const double maxDelay = static_cast<double>(
        ring > 0 && maxDelay_ > static_cast<std::uint64_t>(ring - 1) ? static_cast<std::uint64_t>(ring - 1) : maxDelay_);
    const double length = static_cast<double>(crossfadeLength_ > 0 ? crossfadeLength_ : 1);

    std::int64_t w = writeIndex_;
    std::int64_t last = lastWriteIndex_;
    if (w >= cycle || last >= cycle) {
        w = 0;
        last = 0;
    }
    std::int64_t r = ringIndex_ < ring ? ringIndex_ : 0;
    double current = currentDelay_;
    double previous = previousDelay_;
    double remaining = crossfadeRemaining_;

    // The interpolated read at a delay already clamped to [lower, maxDelay],
    // with the write index at wAt and the ring index at rAt: the position and
    // its fraction as on the cycle, the samples k and k - 1 back from the ring
    // index.
    auto readAtPosition = [&](double clamped, std::int64_t wAt, std::int64_t rAt) noexcept -> double {
        const double p = (cycleAsDouble + static_cast<double>(wAt)) - clamped;
        // p is at least wAt (clamped is at most the cycle), so its floor is its
        // truncation.
        const auto i = static_cast<std::int64_t>(p);
        const double f = p - static_cast<double>(i);
        std::int64_t ia = rAt - ((cycle + wAt) - i);
        ia += ia < 0 ? ring : 0;
        std::int64_t ib = ia + 1;
        ib = ib == ring ? 0 : ib;
        const double a = buffer[ia];
        const double b = buffer[ib];
        return a + f * (b - a);
    };
    auto readAt = [&](double clamped) noexcept -> double { return readAtPosition(clamped, w, r); };
    auto read = [&](double d) noexcept -> double {
        if (memory == nullptr)
            return 0;
        const double lower = w == last ? 0.0 : 1.0;
        return readAt(d > maxDelay ? maxDelay : (d > lower ? d : lower));
    };
    auto advance = [&]() noexcept {
        last = w;
        w = (w + 1) & mask;
        ++r;
        r = r >= ring ? 0 : r;
    };

    // How many of the m samples from write index wAt on, read at a clamped
    // delay from the position p0 (whole part i0, fraction f), move on by whole
    // samples with that one fraction: the position stays within one binade (a
    // whole number added to it changes no rounding), less a margin. 0 when
    // that is fewer than 8.
    auto oneFraction = [&](double p0, std::int64_t i0, double f, double clamped, std::int64_t wAt, std::int64_t m) noexcept {
        int binade = 0;
        std::frexp(p0, &binade);
        const double room = std::ldexp(1.0, binade) - 2 - p0;
        m = p0 >= 1 && room >= 0 ? std::min(m, static_cast<std::int64_t>(room) + 1) : 0;
        if (m >= 8) {
            const double pl = (cycleAsDouble + static_cast<double>(wAt + m - 1)) - clamped;
            const auto il = static_cast<std::int64_t>(pl);
            int lastBinade = 0;
            std::frexp(pl, &lastBinade);
            if (lastBinade != binade || il != i0 + m - 1 || pl - static_cast<double>(il) != f)
                m = 0;
        }
        return m >= 8 ? m : std::int64_t{0};
    };
    // Reads m samples at one clamped delay, from write index wAt and ring
    // index rAt on, as readAtPosition would one by one, and writes nothing:
    // stretches at one fraction a sample apart in memory, else a few samples
    // one by one (a wrap, a binade's edge).
    auto readSpan = [&](double clamped, std::int64_t wAt, std::int64_t rAt, SampleValue* into, std::int64_t m) noexcept {
        for (std::int64_t k = 0; k < m;) {
            const double p0 = (cycleAsDouble + static_cast<double>(wAt)) - clamped;
            const auto i0 = static_cast<std::int64_t>(p0);
            const double f = p0 - static_cast<double>(i0);
            std::int64_t ia = rAt - ((cycle + wAt) - i0);
            ia += ia < 0 ? ring : 0;
            const std::int64_t s = oneFraction(p0, i0, f, clamped, wAt, std::min({m - k, cycle - wAt, ring - 1 - ia}));
            if (s > 0) {
                readStretch(buffer + ia, f, into + k, s);
                k += s;
                wAt = (wAt + s) & mask;
                rAt += s;
                rAt -= rAt >= ring ? ring : 0;
                continue;
            }
            for (const std::int64_t end = std::min(m, k + 8); k < end; ++k) {
                into[k] = readAtPosition(clamped, wAt, rAt);
                wAt = (wAt + 1) & mask;
                rAt = rAt + 1 == ring ? 0 : rAt + 1;
            }
        }
    };

    Index j = 0;
    // Reads every sample from j to the end of the block at one clamped delay,
    // storing its inputs.
    auto runHeld = [&](double clamped) noexcept {
        while (j < n) {
            // A stretch in which the read position moves on by whole samples
            // with one fraction: no index wraps, the position stays within one
            // binade (a whole number added to it changes no rounding), and
            // every sample it reads lies outside the ones it writes. Its
            // inputs are stored first (so `in` may be `out`), then its outputs
            // read, a sample apart in memory.
            const double p0 = (cycleAsDouble + static_cast<double>(w)) - clamped;
            const auto i0 = static_cast<std::int64_t>(p0);
            const double f = p0 - static_cast<double>(i0);
            const std::int64_t back = (cycle + w) - i0;
            std::int64_t ia = r - back;
            ia += ia < 0 ? ring : 0;
            std::int64_t m = static_cast<std::int64_t>(n - j);
            m = std::min(m, cycle - w);
            m = std::min(m, ring - r);
            m = std::min(m, ring - 1 - ia);
            // A read position just ahead of the write position in the ring
            // (a delay of nearly the ring's length) would allow only stretches
            // of a few samples. There every sample reads slots the samples
            // before it have not written (the slots k and k + 1 past the
            // write position's distance to it, while the writes so far reach
            // k - 1), so all reads may come before all writes: the inputs go
            // to a stage first (so `in` may still be `out`), then the outputs
            // are read, then the stage is stored.
            const bool readsFirst = ia > r && ia - r < stageLength;
            // A read position a few samples behind the write position reads
            // what the stretch itself writes: each sample finds, in order,
            // the slots before the write position and then the stretch's
            // inputs, so it reads them from a copy laid out that way.
            const bool readsOwn = ia < r && back < shortBack;
            m = std::min(m, readsFirst || readsOwn ? stageLength : (ia < r ? back - 1 : ia - r));
            m = oneFraction(p0, i0, f, clamped, w, m);
            if (m == 0) {
                // Too short a stretch (a wrap, a binade's edge or a delay of a
                // few samples): a few samples one by one.
                for (const Index end = std::min<Index>(n, j + 8); j < end; ++j) {
                    const double x = in[j];
                    const double y = readAt(clamped);
                    memory[r] = static_cast<float>(x);
                    advance();
                    out[j] = y;
                }
                continue;
            }
            if (readsOwn) {
                // The back samples before the write position, then the inputs;
                // one sample back, a sample's second point is the slot it
                // writes, read before the write.
                float slots[shortBack + stageLength];
                std::memcpy(slots, memory + ia, static_cast<std::size_t>(back) * sizeof(float));
                storeStretch(in + j, slots + back, m);
                readPairs(slots, back >= 2 ? slots + 1 : buffer + r, f, out + j, m);
                std::memcpy(memory + r, slots + back, static_cast<std::size_t>(m) * sizeof(float));
            } else if (readsFirst) {
                float stage[stageLength];
                storeStretch(in + j, stage, m);
                readStretch(buffer + ia, f, out + j, m);
                std::memcpy(memory + r, stage, static_cast<std::size_t>(m) * sizeof(float));
            } else {
                storeStretch(in + j, memory + r, m);
                readStretch(buffer + ia, f, out + j, m);
            }
            last = w + m - 1;
            w = (w + m) & mask;
            r += m;
            r = r >= ring ? 0 : r;
            j += static_cast<Index>(m);
        }
    };

    // Whether the rest of the block may read at one held delay: asked at its
    // start, and again where a crossfade ends inside it.
    bool mayHold = true;
    while (j < n) {
        if (mayHold) {
            mayHold = false;
            // A steady delay: no crossfade runs or starts in the rest of the
            // block, so every sample reads at the one target, and (past the
            // first sample after a set-up) at least one sample back. The same
            // arithmetic as read.
            bool steady = memory != nullptr && ring >= 2 && !(remaining > 0) && w != last;
            double held = 0;
            if (steady) {
                held = target(j);
                steady = std::isfinite(held) && (current == held || current == -1 || crossfadeMs_ == immediate);
                if constexpr (!std::is_same_v<Target, ConstantTarget>) {
                    for (Index i = j + 1; steady && i < n; ++i)
                        steady = target(i) == held;
                }
            }
            if (steady) {
                runHeld(held > maxDelay ? maxDelay : (held > 1.0 ? held : 1.0));
                current = held;
                break;
            }
        }
        if (remaining > 0 && current != -1 && memory != nullptr && w != last) {
            // A crossfade runs between two delays that hold to its end (a new
            // target waits for it). A span reads at both before it stores any
            // of its inputs, which is the order sample by sample as long as
            // no read reaches a sample the span stores: fewer samples than
            // the shorter delay, less a margin.
            const double older = previous > maxDelay ? maxDelay : (previous > 1.0 ? previous : 1.0);
            const double newer = current > maxDelay ? maxDelay : (current > 1.0 ? current : 1.0);
            const auto span = std::min({static_cast<std::int64_t>(n - j), static_cast<std::int64_t>(std::ceil(remaining)), stageLength,
                static_cast<std::int64_t>(std::min(older, newer)) - 2});
            if (span >= 8) {
                SampleValue olderReads[stageLength];
                SampleValue newerReads[stageLength];
                readSpan(older, w, r, olderReads, span);
                readSpan(newer, w, r, newerReads, span);
                const std::int64_t toEnd = std::min(span, ring - r);
                storeStretch(in + j, memory + r, toEnd);
                storeStretch(in + j + toEnd, memory, span - toEnd);
                mixCrossfade(olderReads, newerReads, remaining, length, out + j, span);
                remaining -= static_cast<double>(span);
                last = (w + span - 1) & mask;
                w = (w + span) & mask;
                r += span;
                r -= r >= ring ? ring : 0;
                j += static_cast<Index>(span);
                mayHold = !(remaining > 0);
                continue;
            }
        }
        const bool fading = remaining > 0;
        const double x = in[j];
        double t = target(j);
        if (!std::isfinite(t))
            t = 0; // read at the shortest delay
        const double d = current == -1 ? t : current;
        double y;
        if (remaining > 0) {
            const double oldWeight = remaining / length;
            y = read(previous) * oldWeight + read(d) * (1 - oldWeight);
            remaining = remaining - 1;
            current = d;
        } else if (d != t && crossfadeMs_ != immediate) {
            y = read(d);
            previous = d;
            current = t;
            remaining = length - 1;
        } else {
            y = read(t);
            current = t;
        }
        if (memory != nullptr)
            memory[r] = static_cast<float>(x);
        advance();
        out[j] = y;
        ++j;
        mayHold = fading && !(remaining > 0);
    }

    currentDelay_ = current;
    previousDelay_ = previous;
    crossfadeRemaining_ = remaining;
    writeIndex_ = w;
    lastWriteIndex_ = last;
    ringIndex_ = r;
}

void CrossfadeDelayLine::process(const SampleValue* in, double target, SampleValue* out, Index n) noexcept
{
    run(in, ConstantTarget{target}, out, n);
}

void CrossfadeDelayLine::process(const SampleValue* in, const SampleValue* targets, SampleValue* out, Index n) noexcept
{
    run(in, SignalTarget{targets}, out, n);
}

} // namespace DSPR
