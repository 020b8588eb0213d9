#include "patch/fdn/FdnBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace DSPR {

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
void hadamardStep(const V (&x)[fdnLines], const V (&g)[fdnLines], V (&y)[fdnLines]) noexcept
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
    // Sample by sample with the butterfly's exact grouping, two samples at a
    // time in the lanes of a vector (lane-wise IEEE operations): every value
    // depends on its own sample only, so this equals the stage-by-stage
    // evaluation bit for bit. All inputs of a sample are read before any
    // output of it is written.
    typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
    Pair gp[fdnLines];
    for (Index k = 0; k < fdnLines; ++k)
        gp[k] = Pair{g[k], g[k]};
    Index i = 0;
    for (; i + 2 <= n; i += 2) {
        Pair in[fdnLines], out[fdnLines];
        for (Index k = 0; k < fdnLines; ++k)
            std::memcpy(&in[k], x[k] + i, sizeof(Pair));
        hadamardStep(in, gp, out);
        for (Index k = 0; k < fdnLines; ++k)
            std::memcpy(y[k] + i, &out[k], sizeof(Pair));
    }
    for (; i < n; ++i) {
        double in[fdnLines], out[fdnLines], gs[fdnLines];
        for (Index k = 0; k < fdnLines; ++k) {
            in[k] = x[k][i];
            gs[k] = g[k];
        }
        hadamardStep(in, gs, out);
        for (Index k = 0; k < fdnLines; ++k)
            y[k][i] = out[k];
    }
}

// Output gain ----------------------------------------------------------------------------

OutputGain8::OutputGain8(const char* loadMessPath) : SubpatcherFrame(FrameShape::ports(fdnLines, fdnLines)), gains_(*this, loadMessPath) {}

void OutputGain8::processBlock(const BlockIO& io, Index n)
{
    const LineGains g = gains_.gains();
    for (Index k = 0; k < fdnLines; ++k) {
        const SampleValue* in = io.in(k);
        SampleValue* out = io.out(k);
        const double gain = g[k];
        for (Index i = 0; i < n; ++i)
            out[i] = in[i] * gain;
    }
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
    for (Index i = 0; i < n; ++i) {
        const double s = x[1][i] + x[0][i] + x[4][i] + x[5][i] + x[3][i] + x[2][i] + x[6][i] + x[7][i];
        const double common = s * foldFactor;
        out0[i] = (x[1][i] + common) + x[7][i];
        out1[i] = (x[0][i] + x[4][i]) + common;
        out3[i] = (x[5][i] + common) + x[2][i];
        out2[i] = x[3][i] + common;
    }
}

} // namespace DSPR
