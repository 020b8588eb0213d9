// Test rigs for the cross-coupled feedback delay sends: a small top level
// holding a settings sender and both sends, and a sample-by-sample model of
// one send written from the signal flow alone.
#pragma once

#include "../patch/PatchTesting.h"

#include "patch/crossfeedback/CrossFeedbackSends.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace xfbtest {

using namespace DSPR;
using patchtest::FakeEngine;
using patchtest::makeList;
using patchtest::noise;
using patchtest::Sender;
using patchtest::Stereo;

// The stored lists of the selectors c[9] and c[10], for the choices 0, 1, 2.
const std::vector<std::vector<double>> storedLists = {
    {0, 12000, 0.354813},
    {0, 12000, 0.501187},
    {0, 12000, 0.707946},
};

inline list listOf(const std::vector<double>& values)
{
    list l;
    for (double v : values)
        l.push(v);
    return l;
}

// Block lengths that add up to `total`, repeating `pattern`.
inline std::vector<Index> blocks(Index total, std::initializer_list<Index> pattern)
{
    std::vector<Index> out;
    Index at = 0;
    while (at < total) {
        for (Index b : pattern) {
            if (at >= total)
                break;
            const Index n = std::min(b, total - at);
            out.push_back(n);
            at += n;
        }
    }
    return out;
}

// Runs a patcher block by block over a whole signal.
inline Stereo runBlocks(PatcherInterface& p, const Stereo& in, const std::vector<Index>& lengths)
{
    Stereo out(in.size());
    Index at = 0;
    for (Index n : lengths) {
        const SampleValue* ins[] = {in.left.data() + at, in.right.data() + at};
        SampleValue* outs[] = {out.left.data() + at, out.right.data() + at};
        p.process(ins, 2, outs, 2, n);
        at += n;
    }
    return out;
}

// A top level with a sender and the two sends in member order.
class TopLevel : public SubpatcherFrame {
public:
    TopLevel() : SubpatcherFrame(FrameShape::ports(2, 2)) {}
    Sender* sender = nullptr;
    std::vector<FeedbackDelaySend*> sends;

protected:
    void createChildren() override
    {
        sender = makeChild<Sender>("c[10]");
        sends.clear();
        for (const CrossFeedbackInstance& instance : crossFeedbackSends)
            sends.push_back(adoptChild(instance.sendPath, makeFeedbackDelaySend(instance)));
    }
};

// The top level linked to an engine and taken through the start-up steps of
// a patch: object initialisation (storage requests), the allocation pass,
// the start clocks, then the first preparation.
template <typename Engine = FakeEngine>
struct Rig : patchtest::LinkedParent<TopLevel, Engine> {
    using Base = patchtest::LinkedParent<TopLevel, Engine>;
    using Base::engine;
    using Base::top;

    explicit Rig(SampleRate rate = 44100, Index maxBlock = 64) : Base(rate, maxBlock, patchtest::StartSteps::storageAndClocks) {}
    FeedbackDelaySend& send(Index k = 0) { return *top.sends[k]; }

    // Delivers the start clocks the patch scheduled, at their times.
    void fireStartClocks()
    {
        for (const FakeEngine::Clock& c : engine.clocks)
            c.target->processClockEvent(c.time, c.id, c.hasValue, c.value);
    }
    // A settings list from the sender at its time `time`.
    void sendList(FeedbackDelaySend& s, const list& settings, MillisecondTime time = 0) { Base::send(s, settings, time); }
    // The start of a patch: the load-time objects fire, then the selectors
    // send their lists for the choice 1.
    void start(const std::vector<double>& settings = storedLists[1])
    {
        fireStartClocks();
        for (FeedbackDelaySend* s : top.sends)
            sendList(*s, listOf(settings));
    }
};

// One send, sample by sample, straight from the signal flow: line inputs are
// kept whole, a line's output is its input d samples earlier, the return from
// line B into line A goes through a copy of the last block (zeros past its
// end), and the low-passes run on y = y (1 - g) + x g.
struct ReferenceSend {
    Index d;
    double wet;
    double g;
    double attenuation = 0.5;
    double feedback = 1.0;

    // The delayed samples, kept in single precision as the delay line does.
    std::vector<float> lineA, lineB;
    std::vector<double> saved;
    double yA = 0, yB = 0;

    ReferenceSend(Index delay, double wetGain, double cutoff, SampleRate rate) : d(delay), wet(wetGain)
    {
        g = 1 - std::exp((-6.283185307179586 * cutoff) / rate);
        g = std::min(0.99999, std::max(0.00001, g));
    }

    static double delayed(const std::vector<float>& line, Index d) { return line.size() > d ? line[line.size() - 1 - d] : 0.0; }

    void block(const double* in0, const double* in1, double* out0, double* out1, Index n)
    {
        if (n == 0)
            return; // an empty block is no block
        std::vector<double> x2(n);
        for (Index i = 0; i < n; ++i) {
            const double back = i < saved.size() ? saved[i] : 0.0;
            lineA.push_back(static_cast<float>(back * feedback + in0[i]));
            const double x1 = -delayed(lineA, d) * attenuation;
            lineB.push_back(static_cast<float>(x1 * feedback + in1[i]));
            x2[i] = -delayed(lineB, d) * attenuation;
            yA = yA * (1 - g) + x1 * g;
            yB = yB * (1 - g) + x2[i] * g;
            out1[i] = yA * wet + in1[i];
            out0[i] = yB * wet + in0[i];
        }
        saved = x2;
    }

    Stereo run(const Stereo& in, const std::vector<Index>& lengths)
    {
        Stereo out(in.size());
        Index at = 0;
        for (Index n : lengths) {
            block(in.left.data() + at, in.right.data() + at, out.left.data() + at, out.right.data() + at, n);
            at += n;
        }
        return out;
    }
};

inline double maxDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double m = 0;
    for (Index i = 0; i < a.size() && i < b.size(); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return a.size() == b.size() ? m : HUGE_VAL;
}

} // namespace xfbtest
