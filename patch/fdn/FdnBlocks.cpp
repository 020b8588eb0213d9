#include "patch/fdn/FdnBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace DSPR {

namespace {

// Two samples in the lanes of a vector; the last sample of an odd block goes
// alone as a plain double. Every operation is lane-wise IEEE arithmetic (no
// contraction), so both widths give a sample the same bits.
using Pair = double __attribute__((vector_size(2 * sizeof(double))));

template <typename V>
V load(const SampleValue* p) noexcept
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
void store(SampleValue* p, const V& v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

// step(V{}, i) for the samples i, i + 1 of each pair, then for a last sample.
// A step reads all it needs of its samples before it writes any.
template <typename Step>
void inPairs(Index n, Step step) noexcept
{
    Index i = 0;
    for (; i + 2 <= n; i += 2)
        step(Pair{}, i);
    if (i < n)
        step(0.0, i);
}

} // namespace

void addLine(const SampleValue* a, const SampleValue* b, SampleValue* out, Index n) noexcept
{
    inPairs(n, [=](auto v, Index i) {
        using V = decltype(v);
        store<V>(out + i, load<V>(a + i) + load<V>(b + i));
    });
}

void scaleLine(const SampleValue* in, double gain, SampleValue* out, Index n) noexcept
{
    inPairs(n, [=](auto v, Index i) {
        using V = decltype(v);
        store<V>(out + i, load<V>(in + i) * gain);
    });
}

// Gain loader ------------------------------------------------------------------

RootReciprocalGains::RootReciprocalGains(ObjectHost& host, const char* loadMessPath)
    : loadMess_(host, loadMessPath, loadMessStartClock, {8})
{
    loadMess_.out.connect([this](const list& stored) { load(stored); });
}

void RootReciprocalGains::load(const list& stored)
{
    const double v = stored.empty() ? 0 : stored[0];
    rootInput_ = v;
    if (v <= 0 || std::isnan(v)) {
        root_ = 0;
        reciprocalInput_ = 0;
        gain_ = 0;
    } else {
        root_ = std::sqrt(v);
        reciprocalInput_ = root_;
        gain_ = root_ == 0 ? 0 : dividend_ / root_;
    }
    gains_.fill(gain_);
}

// Hadamard mixer ---------------------------------------------------------------------

HadamardMixer8::HadamardMixer8(const char* loadMessPath)
    : SubpatcherFrame(FrameShape::ports(fdnLines, fdnLines)), gains_(*this, loadMessPath)
{
}

namespace {

// One sample of the butterfly (or two side by side in a vector's lanes), in
// the exact grouping: output k takes row r(k) scaled by gains[r(k)].
template <typename V>
void hadamardStep(const V (&x)[fdnLines], const LineGains& g, V (&y)[fdnLines]) noexcept
{
    const V a01 = x[0] + x[1], b01 = x[0] - x[1];
    const V a23 = x[2] + x[3], b23 = x[2] - x[3];
    const V a45 = x[4] + x[5], b45 = x[4] - x[5];
    const V a67 = x[6] + x[7], b67 = x[6] - x[7];
    const V c0 = a01 + a23, c2 = a01 - a23, c1 = b01 + b23, c3 = b01 - b23;
    const V c4 = a45 + a67, c6 = a45 - a67, c5 = b45 + b67, c7 = b45 - b67;
    const V h0 = c0 + c4, h4 = c0 - c4, h2 = c2 + c6, h6 = c2 - c6;
    const V h1 = c1 + c5, h5 = c1 - c5, h3 = c3 + c7, h7 = c3 - c7;
    y[0] = h7 * g[7];
    y[1] = h4 * g[4];
    y[2] = h1 * g[1];
    y[3] = h5 * g[5];
    y[4] = h6 * g[6];
    y[5] = h2 * g[2];
    y[6] = h0 * g[0];
    y[7] = h3 * g[3];
}

} // namespace

void HadamardMixer8::processBlock(const BlockIO& io, Index n)
{
    // The gains are read once per block; gains[r] scales row r.
    const LineGains g = gains_.gains();
    const LineInputs x = lineInputs(io);
    SampleValue* const* y = io.outputs();
    // Sample by sample with the butterfly's exact grouping: every value
    // depends on its own sample only, so this equals the stage-by-stage
    // evaluation bit for bit. All inputs of a sample are read before any
    // output of it is written.
    inPairs(n, [&](auto v, Index i) {
        using V = decltype(v);
        V in[fdnLines], out[fdnLines];
        for (Index k = 0; k < fdnLines; ++k)
            in[k] = load<V>(x[k] + i);
        hadamardStep(in, g, out);
        for (Index k = 0; k < fdnLines; ++k)
            store<V>(y[k] + i, out[k]);
    });
}

// Output gain ----------------------------------------------------------------------------

OutputGain8::OutputGain8(const char* loadMessPath) : SubpatcherFrame(FrameShape::ports(fdnLines, fdnLines)), gains_(*this, loadMessPath) {}

void OutputGain8::processBlock(const BlockIO& io, Index n)
{
    const LineGains g = gains_.gains();
    for (Index k = 0; k < fdnLines; ++k)
        scaleLine(io.in(k), g[k], io.out(k), n);
}

// Pass-through -------------------------------------------------------------------------------

namespace {
FrameShape passThroughShape(SignalPassThrough8::Ports ports)
{
    if (ports == SignalPassThrough8::Ports::SignalInputs)
        return FrameShape::ports(0, fdnLines).withSignalParameters(fdnLines, 0);
    return FrameShape::ports(fdnLines, 0).withSignalParameters(0, fdnLines);
}
} // namespace

SignalPassThrough8::SignalPassThrough8(Ports ports) : SubpatcherFrame(passThroughShape(ports)) {}

void SignalPassThrough8::processBlock(const BlockIO& io, Index n)
{
    for (Index k = 0; k < fdnLines; ++k) {
        if (io.out(k) != io.in(k))
            std::copy(io.in(k), io.in(k) + n, io.out(k));
    }
}

// Fold -------------------------------------------------------------------------------------------

Fold8To4::Fold8To4() : SubpatcherFrame(FrameShape::ports(fdnLines, 4)) {}

void Fold8To4::processBlock(const BlockIO& io, Index n)
{
    const LineInputs x = lineInputs(io);
    SampleValue* out0 = io.out(0);
    SampleValue* out1 = io.out(1);
    SampleValue* out2 = io.out(2);
    SampleValue* out3 = io.out(3);
    inPairs(n, [&](auto v, Index i) {
        using V = decltype(v);
        V l[fdnLines];
        for (Index k = 0; k < fdnLines; ++k)
            l[k] = load<V>(x[k] + i);
        const V s = l[1] + l[0] + l[4] + l[5] + l[3] + l[2] + l[6] + l[7];
        const V common = s * foldFactor;
        store<V>(out0 + i, (l[1] + common) + l[7]);
        store<V>(out1 + i, (l[0] + l[4]) + common);
        store<V>(out3 + i, (l[5] + common) + l[2]);
        store<V>(out2 + i, l[3] + common);
    });
}

} // namespace DSPR
