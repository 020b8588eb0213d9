#pragma once

// The stateless eight-line blocks of the feedback delay network:
//
//   HadamardMixer8      every output one row of the 8 x 8 Hadamard matrix,
//                       scaled by 1/sqrt(8) once its gain loader has fired
//   OutputGain8         output k = input k x 1/sqrt(8) once loaded
//   SignalPassThrough8  output k = input k, bit for bit
//   Fold8To4            eight lines folded to the network's four channels
//
// Each design is written once and configured per instance (the path of its
// load-time object, its port layout).

#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/LoadTimeObjects.h"

#include <array>

namespace DSPR {

constexpr Index fdnLines = 8;
using LineGains = std::array<double, fdnLines>;
using LineInputs = std::array<const SampleValue*, fdnLines>;

// The eight inputs of a block, line 0 first.
inline LineInputs lineInputs(const BlockIO& io) noexcept
{
    LineInputs x;
    for (Index k = 0; k < fdnLines; ++k)
        x[k] = io.in(k);
    return x;
}

// Whole-block arithmetic on one line, two samples at a time in the lanes of a
// vector: lane-wise IEEE operations, so the bits of one sample at a time.
// `out` may be one of the inputs.
// out[i] = a[i] + b[i]
void addLine(const SampleValue* a, const SampleValue* b, SampleValue* out, Index n) noexcept;
// out[i] = in[i] * gain
void scaleLine(const SampleValue* in, double gain, SampleValue* out, Index n) noexcept;

// The start clock of every `loadmess` of the network.
constexpr ClockId loadMessStartClock = clockId(0x35360389);
// The start clock of every `loadbang`.
constexpr ClockId loadBangStartClock = clockId(0xCC0BCC09);

// The gain loader of the mixers and the output gain: a `loadmess` holding [8]
// whose first item v becomes the gain 1 / sqrt(v) of all eight lines (0 for
// v <= 0 or an empty list). Until it fires every gain is 0.
class RootReciprocalGains {
public:
    RootReciprocalGains(ObjectHost& host, const char* loadMessPath);

    const LineGains& gains() const noexcept { return gains_; }
    const LoadMess& loadMess() const noexcept { return loadMess_; }
    // The chain's stored values (its square root and the resulting gain).
    double root() const noexcept { return root_; }
    double gain() const noexcept { return gain_; }

private:
    void load(const list& stored);

    LoadMess loadMess_;
    double rootInput_ = 0;
    double root_ = 0;
    double reciprocalInput_ = 0;
    double dividend_ = 1;
    double gain_ = 0;
    LineGains gains_{};
};

class HadamardMixer8 : public SubpatcherFrame {
public:
    // `loadMessPath`: "FDN/p_obj-60/loadmess_obj-1" or "FDN/p_obj-53/loadmess_obj-1".
    explicit HadamardMixer8(const char* loadMessPath);

    // Output k carries Hadamard row outputRow[k] (natural order).
    static constexpr std::array<Index, fdnLines> outputRow{7, 4, 1, 5, 6, 2, 0, 3};

    const RootReciprocalGains& gainLoader() const noexcept { return gains_; }

protected:
    void processBlock(const BlockIO& io, Index n) override;

private:
    RootReciprocalGains gains_;
};

class OutputGain8 : public SubpatcherFrame {
public:
    explicit OutputGain8(const char* loadMessPath = "FDN/p_obj-30/loadmess_obj-1");
    const RootReciprocalGains& gainLoader() const noexcept { return gains_; }

protected:
    void processBlock(const BlockIO& io, Index n) override;

private:
    RootReciprocalGains gains_;
};

// The two pass-through blocks differ only in how their eight ports are
// declared (channels or signal parameters). Each line is copied whole, line
// by line, straight from its input to its output (a copy through a block
// buffer would give the same bits).
class SignalPassThrough8 : public SubpatcherFrame {
public:
    enum class Ports {
        SignalInputs,  // 0 input channels + 8 signal-in parameters, 8 outputs ("p_obj-39")
        SignalOutputs, // 8 inputs, 0 output channels + 8 signal-out parameters ("p_obj-62")
    };
    explicit SignalPassThrough8(Ports ports);

protected:
    void processBlock(const BlockIO& io, Index n) override;
};

class Fold8To4 : public SubpatcherFrame {
public:
    Fold8To4();
    static constexpr double foldFactor = -0.1;

protected:
    void processBlock(const BlockIO& io, Index n) override;
};

} // namespace DSPR
