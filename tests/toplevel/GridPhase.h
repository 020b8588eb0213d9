// Where the effect's output depends on the phase of its own block grid: the
// patch runs in fixed blocks (EffectPatch::blockSizeFor), and a host that
// starts it some samples earlier or later moves every input against that
// grid. Here a signal goes through a stage, or the whole patch, once as it
// is and once behind `shift` samples of silence; the two outputs, lined up
// again, differ only where something in the stage happens at a point of the
// grid (a filter retuned at its checking point, a block-wise transform's
// rounding, a setting that waits for the next block).
//
// Each measurement starts from a patch with its real children, settled on
// silence after its start-up at one SPHERE and CONTOUR choice. A stage runs
// alone on the test signals: its child of the top level is run block by
// block on them, outside the top level's flow, with the settings its
// selectors gave it.
//
// A host's play head may place the input on its timeline: then every run
// puts the signal's first sample at the same timeline position, 0, and the
// engine tells each block where it starts on the timeline (the dynamic
// equalisers then check at the timeline's whole blocks).
#pragma once

#include "BinaryData.h"

#include "patch/dynamics/DynamicEqualisers.h"
#include "patch/equaliser/EqualiserStages.h"
#include "patch/toplevel/EffectPatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace gridphase {

using namespace DSPR;

constexpr double kPi = 3.14159265358979323846;

// Samples of a stereo signal, one vector per channel.
using Channels = std::vector<std::vector<double>>;

struct Setting {
    int sphere;
    int contour;
};

// The test signals. Each is stereo and as long as its content; the stream
// that a measurement runs puts silence after each (see Stream).
enum class Signal { music, loudBursts, softBursts, sine };
constexpr Signal kSignals[] = {Signal::music, Signal::loudBursts, Signal::softBursts, Signal::sine};

inline const char* signalName(Signal s)
{
    switch (s) {
    case Signal::music:
        return "music 0.78";
    case Signal::loudBursts:
        return "bursts 0.9";
    case Signal::softBursts:
        return "bursts 0.25";
    case Signal::sine:
        return "sine 0.5";
    }
    return "";
}

inline Index samplesOf(double seconds, SampleRate rate) { return static_cast<Index>(std::lround(seconds * rate)); }

inline void scaleToPeak(Channels& x, double peak)
{
    double largest = 0;
    for (const auto& channel : x)
        for (const double v : channel)
            largest = std::max(largest, std::abs(v));
    for (auto& channel : x)
        for (double& v : channel)
            v *= peak / largest;
}

// Three seconds in the manner of a mix: plucked notes with harmonics on a
// fast attack and a slow decay, panned, a kick (a falling sine) on every
// beat, a short noise hit between beats and a held bass; the sum scaled to
// a peak of 0.78.
inline Channels musicLike(SampleRate rate)
{
    const Index n = samplesOf(3.0, rate);
    Channels x(2, std::vector<double>(n, 0.0));
    std::mt19937 generator(3);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    const double notes[] = {220.0, 277.18, 329.63, 440.0, 369.99, 293.66, 246.94, 392.0};
    const double beat = 0.5;
    for (int k = 0; k < 12; ++k) {
        const Index onset = samplesOf(0.05 + 0.23 * k, rate);
        const double f = notes[k % 8];
        const double pan = (k % 3) * 0.5; // left, centre, right
        for (Index i = onset; i < n; ++i) {
            const double t = static_cast<double>(i - onset) / rate;
            const double envelope = std::min(1.0, t / 0.002) * std::exp(-t / 0.4);
            double v = 0;
            for (int h = 1; h <= 6; ++h)
                v += std::sin(2 * kPi * f * h * t) / h;
            x[0][i] += 0.3 * envelope * v * (1.0 - pan);
            x[1][i] += 0.3 * envelope * v * pan;
        }
    }
    for (double start = 0; start < 3.0; start += beat) {
        const Index kick = samplesOf(start, rate), hit = samplesOf(start + beat / 2, rate);
        for (Index i = kick; i < n && i < kick + samplesOf(0.3, rate); ++i) {
            const double t = static_cast<double>(i - kick) / rate;
            const double phase = 2 * kPi * (50.0 * t + 70.0 * 0.05 * (1.0 - std::exp(-t / 0.05)));
            const double v = std::exp(-t / 0.12) * std::sin(phase);
            x[0][i] += v;
            x[1][i] += v;
        }
        for (Index i = hit; i < n && i < hit + samplesOf(0.08, rate); ++i) {
            const double t = static_cast<double>(i - hit) / rate;
            const double envelope = std::exp(-t / 0.02);
            x[0][i] += 0.4 * envelope * white(generator);
            x[1][i] += 0.4 * envelope * white(generator);
        }
    }
    for (Index i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double v = 0.3 * std::min(1.0, t / 0.05) * std::sin(2 * kPi * 55.0 * t);
        x[0][i] += v;
        x[1][i] += v;
    }
    scaleToPeak(x, 0.78);
    return x;
}

// Six bursts of white noise, 50 ms each with sharp edges, 300 ms apart,
// independent in each channel, at a peak of `peak`.
inline Channels noiseBursts(SampleRate rate, double peak)
{
    const Index period = samplesOf(0.3, rate), length = samplesOf(0.05, rate);
    Channels x(2, std::vector<double>(6 * period, 0.0));
    std::mt19937 generator(11);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    for (Index b = 0; b < 6; ++b)
        for (auto& channel : x)
            for (Index i = 0; i < length; ++i)
                channel[b * period + i] = white(generator);
    scaleToPeak(x, peak);
    return x;
}

// Two seconds of 997 Hz at 0.5 in both channels, faded in and out over 10 ms.
inline Channels steadySine(SampleRate rate)
{
    const Index n = samplesOf(2.0, rate), fade = samplesOf(0.01, rate);
    Channels x(2, std::vector<double>(n));
    for (Index i = 0; i < n; ++i) {
        const Index edge = std::min(i, n - 1 - i);
        const double gain = edge < fade ? 0.5 - 0.5 * std::cos(kPi * static_cast<double>(edge) / fade) : 1.0;
        x[0][i] = x[1][i] = 0.5 * gain * std::sin(2 * kPi * 997.0 * static_cast<double>(i) / rate);
    }
    return x;
}

inline Channels makeSignal(Signal s, SampleRate rate)
{
    switch (s) {
    case Signal::music:
        return musicLike(rate);
    case Signal::loudBursts:
        return noiseBursts(rate, 0.9);
    case Signal::softBursts:
        return noiseBursts(rate, 0.25);
    case Signal::sine:
        return steadySine(rate);
    }
    return {};
}

// The test signals one after another, each followed by `tail` seconds of
// silence (the longest reverberation falls below -90 dBFS in less than two):
// segment k is judged over its signal and its tail.
struct Stream {
    Channels samples;
    struct Segment {
        Signal signal;
        Index start;
        Index length;
    };
    std::vector<Segment> segments;
};

inline Stream makeStream(SampleRate rate, const std::vector<Signal>& signals, double tail = 2.0)
{
    Stream stream;
    stream.samples.assign(2, {});
    for (const Signal s : signals) {
        const Channels x = makeSignal(s, rate);
        const Index start = stream.samples[0].size();
        for (Index c = 0; c < 2; ++c) {
            stream.samples[c].insert(stream.samples[c].end(), x[c].begin(), x[c].end());
            stream.samples[c].resize(stream.samples[c].size() + samplesOf(tail, rate), 0.0);
        }
        stream.segments.push_back({s, start, stream.samples[0].size() - start});
    }
    return stream;
}

// The patch at a rate and setting, settled: its start-up, the choices' fades
// and the limiter's fade-in have run on silence (well within five seconds),
// in whole blocks, so that what it runs next starts at a block.
class SettledPatch {
public:
    SettledPatch(SampleRate rate, Setting setting) : block_(EffectPatch::blockSizeFor(rate))
    {
        auto patch = std::make_unique<EffectPatch>(&BinaryData::getNamedResource);
        top_ = patch.get();
        engine_.setPatcher(PatcherInterfacePtr(patch.release()));
        engine_.prepareToProcess(rate, block_);
        client_ = engine_.createParameterInterface(ParameterEventInterface::NotThreadSafe, nullptr);
        client_->setParameterValue(parameters::sphere, setting.sphere, 0);
        client_->setParameterValue(parameters::contour, setting.contour, 0);
        const Channels silence(2, std::vector<double>(block_));
        for (Index done = 0; done < samplesOf(5.0, rate) && !top_->settled(); done += block_)
            runTop(silence);
        // The limiter's smoothed gain, recovered, still creeps by units in
        // the last place for a while: a block more or less of silence would
        // leave it elsewhere.
        runTop(Channels(2, std::vector<double>(samplesOf(1.0, rate))));
    }

    ParameterEventInterface& client() noexcept { return *client_; }
    // The engine's time at the next block, in ms.
    MillisecondTime now() { return engine_.getCurrentTime(); }

    // The whole patch over `in` (two channels) in its own blocks, the last
    // one filled with silence; the output as long as the input. With a
    // `timeline`, the input's first sample lies there on the host's
    // timeline, and the blocks after it follow.
    Channels runTop(const Channels& in, std::optional<std::int64_t> timeline = std::nullopt)
    {
        const Index n = in[0].size();
        Channels out(2, std::vector<double>(n));
        std::vector<double> a(block_), b(block_), left(block_), right(block_);
        for (Index done = 0; done < n; done += block_) {
            const Index m = std::min(block_, n - done);
            std::fill(a.begin(), a.end(), 0.0);
            std::fill(b.begin(), b.end(), 0.0);
            std::copy_n(in[0].begin() + static_cast<std::ptrdiff_t>(done), m, a.begin());
            std::copy_n(in[1].begin() + static_cast<std::ptrdiff_t>(done), m, b.begin());
            const double* ins[] = {a.data(), b.data()};
            double* outs[] = {left.data(), right.data()};
            engine_.setTimelinePosition(at(timeline, done));
            engine_.process(ins, 2, outs, 2, block_);
            std::copy_n(left.begin(), m, out[0].begin() + static_cast<std::ptrdiff_t>(done));
            std::copy_n(right.begin(), m, out[1].begin() + static_cast<std::ptrdiff_t>(done));
        }
        return out;
    }

    // One child of the top level alone over `in`, in the patch's blocks (the
    // last one filled with silence): input k reads channel feed[k] of `in`
    // (-1: silence); the child's first `compared` outputs come back, as long
    // as the input. A `timeline` as for runTop.
    Channels runChild(const char* name, const Channels& in, const std::vector<int>& feed, Index compared,
        std::optional<std::int64_t> timeline = std::nullopt)
    {
        SubpatcherFrame& child = *top_->member(name);
        const Index n = in[0].size();
        // Outputs past the channels (signal parameters) are written too.
        const Index outputs = child.numOutputSignals();
        Channels ins(feed.size(), std::vector<double>(block_)), outs(outputs, std::vector<double>(block_));
        Channels result(compared, std::vector<double>(n));
        std::vector<const double*> inPointers;
        std::vector<double*> outPointers;
        for (auto& v : ins)
            inPointers.push_back(v.data());
        for (auto& v : outs)
            outPointers.push_back(v.data());
        for (Index done = 0; done < n; done += block_) {
            const Index m = std::min(block_, n - done);
            for (Index k = 0; k < feed.size(); ++k) {
                std::fill(ins[k].begin(), ins[k].end(), 0.0);
                if (feed[k] >= 0)
                    std::copy_n(in[static_cast<Index>(feed[k])].begin() + static_cast<std::ptrdiff_t>(done), m, ins[k].begin());
            }
            // The engine takes a block's place on the timeline as it starts
            // the block: an empty one hands it to the child's.
            engine_.setTimelinePosition(at(timeline, done));
            engine_.process(nullptr, 0, nullptr, 0, 0);
            child.process(inPointers.data(), inPointers.size(), outPointers.data(), outputs, block_);
            for (Index k = 0; k < compared; ++k)
                std::copy_n(outs[k].begin(), m, result[k].begin() + static_cast<std::ptrdiff_t>(done));
        }
        return result;
    }

private:
    static std::optional<std::int64_t> at(std::optional<std::int64_t> timeline, Index done)
    {
        return timeline ? std::optional<std::int64_t>(*timeline + static_cast<std::int64_t>(done)) : std::nullopt;
    }

    Index block_;
    Engine engine_;
    EffectPatch* top_ = nullptr;
    UniquePtr<ParameterEventInterface> client_;
};

// How a stage meets the grid: it decides nothing there, so that its output
// does not depend on the phase, to the rounding of double precision or (the
// binaural renderer's transforms, which cut the signal where its blocks
// fall) of single precision; or it decides at points of the grid.
enum class GridUse { none, singlePrecisionBlocks, decides };

// A stage of the effect as it is measured: one or more children of the top
// level of the same kind (the worst of them counts), how their inputs are
// fed from the stereo signal and how many of their outputs carry signal.
struct Stage {
    std::string label;
    std::vector<const char*> children;
    std::vector<int> feed;
    Index compared;
    GridUse grid;
};

inline std::vector<Stage> stages()
{
    std::vector<Stage> list;
    list.push_back({"gates (4)", {"gate[3]", "gate[2]", "gate[1]", "gate"}, {0, 1}, 2, GridUse::none});
    list.push_back({"early stage", {"early"}, {0, 1}, 10, GridUse::none});
    list.push_back({"delay network", {"FDN"}, {0, 1, 0, 1, 0, 1, 0, 1, -1, -1, -1, -1, -1, -1, -1, -1}, 4, GridUse::none});
    list.push_back({"cross-feedback sends (2)", {"p_obj-9", "p_obj-49"}, {0, 1}, 2, GridUse::none});
    list.push_back({"binaural renderer", {"DUMMY"}, {0, 1, 0, 1, 0, 1}, 6, GridUse::singlePrecisionBlocks});
    Stage equalisers{"equaliser stages (13)", {}, {0, 1}, 2, GridUse::none};
    for (const EqualiserStageInstance& stage : equaliserStages)
        equalisers.children.push_back(stage.path);
    list.push_back(equalisers);
    // Their filters take the gain at the generators' checking points, one
    // per block.
    for (const DynamicEqInstance& stage : dynamicEqualisers)
        list.push_back({std::string("dynamic equaliser ") + stage.path, {stage.path}, {0, 1}, 2, GridUse::decides});
    // It decides sample by sample.
    list.push_back({"limiter", {"lim"}, {0, 1}, 2, GridUse::none});
    return list;
}

// The signal behind `shift` samples of silence, then silence up to `length`.
inline Channels delayed(const Channels& x, Index shift, Index length)
{
    Channels y(x.size(), std::vector<double>(length, 0.0));
    for (Index c = 0; c < x.size(); ++c)
        std::copy_n(x[c].begin(), std::min(x[c].size(), length - shift), y[c].begin() + static_cast<std::ptrdiff_t>(shift));
    return y;
}

// How far a shifted output strays from the output at the grid's own phase,
// over samples [start, start + length) of the unshifted one: the peak
// difference and the unshifted output's peak there.
struct Difference {
    double peak = 0;
    double difference = 0;
    // The difference in dB against the output's peak; -inf when none.
    double decibels() const { return difference > 0 ? 20 * std::log10(difference / peak) : -INFINITY; }
    void take(const Difference& other)
    {
        if (other.difference * peak > difference * other.peak || peak == 0) {
            peak = other.peak;
            difference = other.difference;
        }
    }
};

inline Difference compare(const Channels& unshifted, const Channels& shifted, Index shift, Index start, Index length)
{
    Difference d;
    for (Index c = 0; c < unshifted.size(); ++c)
        for (Index i = start; i < start + length; ++i) {
            d.peak = std::max(d.peak, std::abs(unshifted[c][i]));
            d.difference = std::max(d.difference, std::abs(shifted[c][i + shift] - unshifted[c][i]));
        }
    return d;
}

// The shifts measured at a block of `block` samples: the patch's 1, 100, 117
// and 232 at 48 kHz (block 233), the same fractions of the block at other
// rates.
inline std::vector<Index> shiftsFor(Index block)
{
    std::vector<Index> shifts{1};
    for (const double fraction : {100.0 / 233.0, 117.0 / 233.0})
        shifts.push_back(static_cast<Index>(std::lround(fraction * static_cast<double>(block))));
    shifts.push_back(block - 1);
    return shifts;
}

} // namespace gridphase
