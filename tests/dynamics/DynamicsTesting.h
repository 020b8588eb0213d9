// Test rigs for the dynamic equalisers and the limiter: the settings lists
// their selectors store, a small top level holding a settings sender with the
// three stages, and signal helpers.
#pragma once

#include "../equaliser/EqualiserTesting.h"

#include "patch/dynamics/DynamicEqualisers.h"
#include "patch/dynamics/LookaheadLimiter.h"
#include "patch/selectors/SettingsVocabulary.h"

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace dyntest {

using namespace DSPR;
using eqtest::magnitudeAt;
using eqtest::makeList;
using eqtest::noise;
using eqtest::Sender;
using eqtest::Stereo;
using patchtest::FakeEngine;

constexpr double pi = 3.141592653589793;
constexpr SampleRate rates[] = {44100, 48000, 88200, 96000, 192000};

inline double dbToGain(double db) { return std::pow(10.0, db * 0.05); }
inline double gainToDb(double g) { return 20 * std::log10(g); }

// The lists the selectors that feed these stages hold, one per SPHERE value
// 0, 1, 2, from the patch's settings vocabulary.
using StoredLists = std::array<std::vector<double>, 3>;
inline StoredLists storedLists(const char* selector)
{
    StoredLists lists;
    if (const SelectorInstance* s = findSettingsSelector(selector)) {
        for (Index k = 0; k < 3; ++k)
            lists[k].assign(s->lists[k].begin(), s->lists[k].end());
    }
    return lists;
}
inline const StoredLists sphere1Lists = storedLists("s[1]"); // the limiter's
inline const StoredLists sphere2Lists = storedLists("s[2]"); // "p_obj-86"'s
inline const StoredLists sphere3Lists = storedLists("s[3]"); // "p_obj-68"'s
using DynamicEqList = std::vector<double>;

inline list toList(const std::vector<double>& values)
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
        limiter = makeChild<LookaheadLimiter>(outputLimiter.path);
    }
};

// The top level linked to an engine and taken through the start-up steps of
// a patch: object initialisation (storage requests), the allocation pass,
// then the first preparation.
template <typename Engine = FakeEngine>
struct Rig : patchtest::LinkedParent<TopLevel, Engine> {
    using Base = patchtest::LinkedParent<TopLevel, Engine>;
    using Base::engine;
    using Base::send;
    using Base::top;

    explicit Rig(SampleRate rate = 48000, Index maxBlock = 512) : Base(rate, maxBlock, patchtest::StartSteps::storage) {}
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

} // namespace dyntest
