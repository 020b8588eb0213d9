// Test rigs for the dynamic equalisers and the limiter: the settings lists
// their selectors store, a small top level holding a settings sender with the
// three stages, and signal helpers.
#pragma once

#include "../equaliser/EqualiserTesting.h"

#include "patch/dynamics/DynamicEqualisers.h"
#include "patch/dynamics/LookaheadLimiter.h"

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace dyntest {

using namespace DSPR;
using eqtest::makeList;
using eqtest::noise;
using eqtest::Sender;
using eqtest::Stereo;
using patchtest::FakeEngine;

constexpr double pi = 3.141592653589793;
constexpr SampleRate rates[] = {44100, 48000, 88200, 96000, 192000};

inline double dbToGain(double db) { return std::pow(10.0, db * 0.05); }
inline double gainToDb(double g) { return 20 * std::log10(g); }

// The lists the selectors hold, one per SPHERE value 0, 1, 2.
using DynamicEqList = std::array<double, 20>;
inline const std::array<DynamicEqList, 3> sphere2Lists = {{
    {2, 1, 1, 4800, 1, -26, 3, 6, 15, 0.4, -1, 1, 6700, 1, -26, 1, 5, 15, 0.9, -1},
    {2, 1, 1, 4500, 1, -26, 3, 6, 17.5, 0.5, -1, 1, 6500, 1, -26, 1, 5, 17.5, 1.1, -1},
    {2, 1, 1, 4000, 1, -26, 3, 6, 20, 0.6, -1, 1, 6000, 1, -26, 2, 4, 20, 1.2, -1},
}};
inline const std::array<DynamicEqList, 3> sphere3Lists = {{
    {2, 1, 0, 150, 1, -12, 60, 300, 3, 0.3, -1, 0, 300, 1, -16, 30, 150, 3, 0.5, -1},
    {2, 1, 0, 150, 1, -12, 60, 300, 3.15, 0.5, -1, 0, 300, 1, -16, 30, 150, 3.15, 0.7, -1},
    {2, 1, 0, 150, 1, -15, 60, 300, 3.3, 0.7, -1, 0, 300, 1, -16, 30, 150, 3.3, 0.9, -1},
}};
using LimiterList = std::array<double, 7>;
inline const std::array<LimiterList, 3> sphere1Lists = {{
    {11.5, -0.1, 3, -0.2, 5, 300, 0},
    {12.4, -0.1, 3, -0.2, 5, 400, 0},
    {12.9, -0.1, 3, -0.2, 5, 600, 0},
}};

template <std::size_t N>
list toList(const std::array<double, N>& values)
{
    list l;
    for (double v : values)
        l.push(v);
    return l;
}

inline list prefix(const list& l, Index n)
{
    list p;
    for (Index i = 0; i < n && i < l.length(); ++i)
        p.push(l[i]);
    return p;
}

// A small top level: the sender standing in for the selectors, then
// "p_obj-86", "p_obj-68" and "lim" under their patch names.
class TopLevel : public SubpatcherFrame {
public:
    TopLevel() : SubpatcherFrame(FrameShape::ports(2, 2)) {}

    Sender* sender = nullptr;
    MidSideDynamicEq* p86 = nullptr;
    MidSideDynamicEq* p68 = nullptr;
    LookaheadLimiter* limiter = nullptr;

protected:
    void createChildren() override
    {
        sender = makeChild<Sender>("s[2]");
        p86 = adoptChild("p_obj-86", makeDynamicEqualiser(*findDynamicEqualiser("p_obj-86")));
        p68 = adoptChild("p_obj-68", makeDynamicEqualiser(*findDynamicEqualiser("p_obj-68")));
        limiter = makeChild<LookaheadLimiter>("lim");
    }
};

// The top level linked to an engine, initialised and prepared.
template <typename Engine = FakeEngine>
struct Rig {
    Engine engine;
    TopLevel top;
    explicit Rig(SampleRate rate = 48000, Index maxBlock = 512)
    {
        top.setEngineAndPatcher(&engine, nullptr);
        top.initialize();
        top.prepareToProcess(rate, maxBlock, false);
    }
    // Sends a settings list from the sender at the sender's time `time`.
    void send(SettingsIntake& intake, const list& settings, MillisecondTime time = 0)
    {
        top.sender->setEventTime(time);
        intake.applySettingsList(*top.sender, settings);
    }
    // Runs a stage with 2 inputs and 4 outputs block by block; the engine's
    // time follows the blocks.
    std::array<std::vector<double>, 4> run(PatcherInterface& stage, const Stereo& in, Index block)
    {
        std::array<std::vector<double>, 4> out;
        for (auto& o : out)
            o.assign(in.size(), 0.0);
        for (Index at = 0; at < in.size(); at += block) {
            const Index n = std::min<Index>(block, in.size() - at);
            const SampleValue* ins[] = {in.left.data() + at, in.right.data() + at};
            SampleValue* outs[] = {out[0].data() + at, out[1].data() + at, out[2].data() + at, out[3].data() + at};
            stage.process(ins, 2, outs, 4, n);
            engine.now += static_cast<double>(n) * 1000.0 / top.getSampleRate();
        }
        return out;
    }
};

inline Stereo sine(Index n, double hz, double amplitude, SampleRate rate, double rightGain = 1)
{
    Stereo s(n);
    for (Index i = 0; i < n; ++i) {
        const double v = amplitude * std::sin(2 * pi * hz * static_cast<double>(i) / rate);
        s.left[i] = v;
        s.right[i] = rightGain * v;
    }
    return s;
}

inline double peakFrom(const std::vector<double>& v, Index from)
{
    double p = 0;
    for (Index i = from; i < v.size(); ++i)
        p = std::max(p, std::abs(v[i]));
    return p;
}

// The magnitude of a designed section at a frequency.
inline double magnitudeAt(const BiquadCoefficients& c, double hz, SampleRate rate)
{
    const double w = 2 * pi * hz / rate;
    const double nr = c.b0 + c.b1 * std::cos(w) + c.b2 * std::cos(2 * w);
    const double ni = -(c.b1 * std::sin(w) + c.b2 * std::sin(2 * w));
    const double dr = 1 + c.a1 * std::cos(w) + c.a2 * std::cos(2 * w);
    const double di = -(c.a1 * std::sin(w) + c.a2 * std::sin(2 * w));
    return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
}

} // namespace dyntest
