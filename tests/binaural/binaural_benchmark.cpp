// The binaural joint at every supported rate, on the patch's block of the
// rate, against the same work done two other ways:
//   Joint            the joint on six noise sources, layout SPHERE 1 / CONTOUR 1;
//   JointChanging    the same, changing SPHERE between 1 and 2 again as soon
//                    as each change ends (both layouts render the front
//                    pair during one);
//   JointChangingContour  the same with CONTOUR (both render the side and
//                    rear pairs);
//   BareTransforms   only the FFTW transforms the joint needs for those
//                    samples (per block: six forward and six inverse real
//                    transforms of its length, planned as the joint plans
//                    them), nothing else;
//   JuceConvolution  the framework's convolver running the same twelve
//                    responses on the same six sources;
//   ZitaConvolver    zita-convolver (Debian's libzita-convolver) on the same
//                    twelve responses and six sources, uniformly partitioned
//                    at its quantum, processed in the calling thread; its
//                    quantum is a power of two, the one at or above the
//                    joint's block (256 at 48 kHz, 1024 at 192 kHz), and
//                    "realtime" counts the quantum's samples;
// and its preparations:
//   FirstPreparation   a new joint prepared (the set read and transformed);
//   ProcessFirstPreparation  the same once, the first thing the process
//                      does: nothing read, planned or touched before. Only
//                      its first row in a run is the process's first, so
//                      run it alone, one rate per process:
//     for r in 44100 48000 88200 96000 192000; do
//       binaural_benchmark --benchmark_filter="ProcessFirstPreparation/$r\$"; done
//   SharedPreparation  a new joint prepared while another joint of the
//                      process holds the rate's set and spectra;
//   SecondPreparation  a joint prepared again at a rate it has loaded.
// Argument: the rate. Counters: "realtime" is seconds of audio per second of
// CPU (the real-time factor); "block" the block and "latency" the delay it
// costs, in samples; "directions" the measured directions whose responses
// the joint's set holds and "setKiB" the set's memory.
//
// For comparable figures on a busy machine:
//   binaural_benchmark --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
#include "BinaryData.h"
#include "patch/binaural/BinauralJoint.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>
#include <fftw3.h>
#include <zita-convolver.h>

#include <sched.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace {

using namespace DSPR;

struct Sources {
    std::vector<std::vector<double>> in, out;
    const SampleValue* ins[6];
    SampleValue* outs[6];

    explicit Sources(Index n) : in(6, std::vector<double>(n)), out(6, std::vector<double>(n))
    {
        std::mt19937 random(3);
        std::uniform_real_distribution<double> value(-0.5, 0.5);
        for (Index k = 0; k < 6; ++k) {
            for (double& x : in[k])
                x = value(random);
            ins[k] = in[k].data();
            outs[k] = out[k].data();
        }
    }
};

// The joint of one benchmark, prepared at its rate for its block with the
// layout applied (one block, off the clock).
struct PreparedJoint {
    double rate;
    Index block;
    BinauralJoint joint{&BinaryData::getNamedResource};

    explicit PreparedJoint(const benchmark::State& state)
        : rate(static_cast<double>(state.range(0))), block(BinauralJoint::preferredBlockSize(static_cast<std::int32_t>(state.range(0))))
    {
        joint.initialize();
        joint.sphereBox().valin(1);
        joint.contourBox().valin(1);
        joint.prepareToProcess(rate, block, false);
        Sources s(block);
        joint.process(s.ins, 6, s.outs, 6, block);
    }

    void setCounters(benchmark::State& state) const
    {
        state.counters["realtime"]
            = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(block) / rate, benchmark::Counter::kIsRate);
        state.counters["block"] = static_cast<double>(block);
        state.counters["latency"] = static_cast<double>(joint.latencySamples() + joint.directArrival());
    }
};

void BM_Joint(benchmark::State& state)
{
    PreparedJoint prepared(state);
    const Index block = prepared.block;
    BinauralJoint& joint = prepared.joint;
    Sources s(block);
    for (auto _ : state) {
        joint.process(s.ins, 6, s.outs, 6, block);
        benchmark::ClobberMemory();
    }
    prepared.setCounters(state);
}

// Blocks during changes of layout: a new choice as soon as the last change
// has ended, so that both renderers run in nearly every block: of SPHERE
// (which moves the front pair) or of CONTOUR (the side and rear pairs).
void jointChanging(benchmark::State& state, NumberBox& (BinauralJoint::*box)())
{
    PreparedJoint prepared(state);
    const Index block = prepared.block;
    BinauralJoint& joint = prepared.joint;
    Sources s(block);
    number choice = 1;
    for (auto _ : state) {
        if (!joint.changing()) {
            choice = choice == 1 ? 2 : 1;
            (joint.*box)().valin(choice);
        }
        joint.process(s.ins, 6, s.outs, 6, block);
        benchmark::ClobberMemory();
    }
    prepared.setCounters(state);
}

void BM_JointChanging(benchmark::State& state) { jointChanging(state, &BinauralJoint::sphereBox); }

void BM_JointChangingContour(benchmark::State& state) { jointChanging(state, &BinauralJoint::contourBox); }

void BM_BareTransforms(benchmark::State& state)
{
    PreparedJoint prepared(state);
    BinauralJoint& joint = prepared.joint;
    const int nfft = joint.renderer().nfft();
    const Index hop = static_cast<Index>(joint.renderer().hopSize());

    // Rows of spectra start on the alignment of the first (a plan runs only
    // on arrays aligned like the ones it was made on).
    const std::size_t bins = (static_cast<std::size_t>(nfft) / 2 + 1 + 7) / 8 * 8;
    float* frames = fftwf_alloc_real(6 * static_cast<std::size_t>(nfft));
    float* times = fftwf_alloc_real(6 * static_cast<std::size_t>(nfft));
    fftwf_complex* spectra = fftwf_alloc_complex(6 * bins);
    fftwf_plan forward = nullptr, inverse = nullptr;
    {
        const std::lock_guard<std::mutex> guard(vozedi::fftwplannerlock());
        forward = fftwf_plan_dft_r2c_1d(nfft, frames, spectra, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(nfft, spectra, times, FFTW_ESTIMATE);
    }
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    for (std::size_t i = 0; i < 6 * static_cast<std::size_t>(nfft); ++i)
        frames[i] = i % static_cast<std::size_t>(nfft) < hop * 2 ? value(random) : 0.0f;

    for (auto _ : state) {
        // One hop per block.
        for (std::size_t k = 0; k < 6; ++k)
            fftwf_execute_dft_r2c(forward, frames + k * nfft, spectra + k * bins);
        for (std::size_t k = 0; k < 6; ++k)
            fftwf_execute_dft_c2r(inverse, spectra + k * bins, times + k * nfft);
        benchmark::ClobberMemory();
    }
    {
        const std::lock_guard<std::mutex> guard(vozedi::fftwplannerlock());
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
    }
    fftwf_free(frames);
    fftwf_free(times);
    fftwf_free(spectra);
    prepared.setCounters(state);
}

void BM_JuceConvolution(benchmark::State& state)
{
    PreparedJoint prepared(state);
    const Index block = prepared.block;
    BinauralJoint& joint = prepared.joint;
    const Orvik::Processor& r = joint.renderer();
    const vozedi::hrirtools& set = r.responseSet();
    const int L = static_cast<int>(set.leftResponses.columns());

    // One stereo convolver per source: its two ear responses, in the order
    // the joint puts them on the pair.
    std::vector<std::unique_ptr<juce::dsp::Convolution>> convolvers;
    for (std::size_t s = 0; s < 6; ++s) {
        const std::int32_t d = r.directionOf(s);
        const bool leftOnEven = r.azimuths().data()[s] > 0;
        juce::AudioBuffer<float> ir(2, L);
        const float* left = set.leftResponse(d);
        const float* right = set.rightResponse(d);
        ir.copyFrom(0, 0, leftOnEven ? left : right, L);
        ir.copyFrom(1, 0, leftOnEven ? right : left, L);
        auto c = std::make_unique<juce::dsp::Convolution>();
        c->loadImpulseResponse(std::move(ir), prepared.rate, juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
            juce::dsp::Convolution::Normalise::no);
        c->prepare({prepared.rate, static_cast<juce::uint32>(block), 2});
        convolvers.push_back(std::move(c));
    }

    Sources s(block);
    juce::AudioBuffer<float> work(2, static_cast<int>(block));
    std::vector<juce::AudioBuffer<float>> pairs(3, juce::AudioBuffer<float>(2, static_cast<int>(block)));
    for (auto _ : state) {
        for (auto& p : pairs)
            p.clear();
        for (std::size_t k = 0; k < 6; ++k) {
            for (int ch = 0; ch < 2; ++ch) {
                float* w = work.getWritePointer(ch);
                for (Index i = 0; i < block; ++i)
                    w[i] = static_cast<float>(s.in[k][i]);
            }
            juce::dsp::AudioBlock<float> audio(work);
            convolvers[k]->process(juce::dsp::ProcessContextReplacing<float>(audio));
            for (int ch = 0; ch < 2; ++ch)
                pairs[k / 2].addFrom(ch, 0, work, ch, 0, static_cast<int>(block));
        }
        benchmark::ClobberMemory();
    }
    prepared.setCounters(state);
}

void BM_ZitaConvolver(benchmark::State& state)
{
    PreparedJoint prepared(state);
    const Orvik::Processor& r = prepared.joint.renderer();
    const vozedi::hrirtools& set = r.responseSet();
    const int L = static_cast<int>(set.leftResponses.columns());
    std::uint32_t quantum = 16;
    while (quantum < prepared.block)
        quantum *= 2;

    Convproc convolver;
    if (convolver.configure(6, 6, static_cast<std::uint32_t>(L), quantum, quantum, quantum, 0.0f) != 0) {
        state.SkipWithError("zita-convolver refused the configuration");
        return;
    }
    std::vector<float> response(static_cast<std::size_t>(L));
    for (std::uint32_t s = 0; s < 6; ++s) {
        const std::int32_t d = r.directionOf(s);
        const bool leftOnEven = r.azimuths().data()[s] > 0;
        for (std::uint32_t ear = 0; ear < 2; ++ear) {
            const bool left = (ear == 0) == leftOnEven;
            const float* row = left ? set.leftResponse(d) : set.rightResponse(d);
            std::copy(row, row + L, response.begin());
            convolver.impdata_create(s, 2 * (s / 2) + ear, 1, response.data(), 0, L);
        }
    }
    convolver.start_process(0, SCHED_OTHER);
    Sources s(static_cast<Index>(quantum));
    for (auto _ : state) {
        for (std::uint32_t k = 0; k < 6; ++k) {
            float* in = convolver.inpdata(k);
            for (std::uint32_t i = 0; i < quantum; ++i)
                in[i] = static_cast<float>(s.in[k][i]);
        }
        convolver.process(false);
        benchmark::DoNotOptimize(convolver.outdata(0));
        benchmark::ClobberMemory();
    }
    convolver.stop_process();
    convolver.cleanup();
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(quantum) / prepared.rate,
        benchmark::Counter::kIsRate);
    state.counters["block"] = static_cast<double>(quantum);
}

void BM_FirstPreparation(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const Index block = BinauralJoint::preferredBlockSize(static_cast<std::int32_t>(state.range(0)));
    std::size_t held = 0, bytes = 0;
    for (auto _ : state) {
        BinauralJoint joint{&BinaryData::getNamedResource};
        joint.initialize();
        joint.prepareToProcess(rate, block, false);
        benchmark::DoNotOptimize(joint.renderer().nfft());
        const vozedi::hrirtools& set = joint.renderer().responseSet();
        held = set.leftResponses.rows();
        bytes = 4
            * (set.measuredAzimuths.numel() + set.measuredElevations.numel() + set.leftResponses.numel() + set.rightResponses.numel()
                + set.directionTable.numel() + set.heldDirections.size());
    }
    // The directions whose responses the set holds, and the set's memory.
    state.counters["directions"] = static_cast<double>(held);
    state.counters["setKiB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_ProcessFirstPreparation(benchmark::State& state) { BM_FirstPreparation(state); }

void BM_SharedPreparation(benchmark::State& state)
{
    PreparedJoint holder(state);
    for (auto _ : state) {
        BinauralJoint joint{&BinaryData::getNamedResource};
        joint.initialize();
        joint.prepareToProcess(holder.rate, holder.block, false);
        benchmark::DoNotOptimize(joint.renderer().nfft());
    }
}

void BM_SecondPreparation(benchmark::State& state)
{
    PreparedJoint prepared(state);
    for (auto _ : state) {
        prepared.joint.prepareToProcess(prepared.rate, prepared.block, false);
        benchmark::DoNotOptimize(prepared.joint.renderer().nfft());
    }
    state.counters["block"] = static_cast<double>(prepared.block);
}

void grid(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t rate : {44100, 48000, 88200, 96000, 192000})
        b->Args({rate});
}

} // namespace

BENCHMARK(BM_Joint)->Apply(grid);
BENCHMARK(BM_JointChanging)->Apply(grid);
BENCHMARK(BM_JointChangingContour)->Apply(grid);
BENCHMARK(BM_BareTransforms)->Apply(grid);
BENCHMARK(BM_JuceConvolution)->Apply(grid);
BENCHMARK(BM_ZitaConvolver)->Apply(grid);
BENCHMARK(BM_ProcessFirstPreparation)->Apply(grid)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPreparation)->Apply(grid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedPreparation)->Apply(grid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondPreparation)->Apply(grid)->Unit(benchmark::kMillisecond);
