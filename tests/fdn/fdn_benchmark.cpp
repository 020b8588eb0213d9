// The feedback delay network's cost: each eight-line block at 48 kHz in
// 512-sample blocks, and the whole network at 48 kHz / 512 and 192 kHz / 64.
// "x_realtime" is how many times faster than real time the measured part
// runs.
//
// The network's tail decays into subnormal numbers. The processor flushes
// them for every block; the whole-network runs do too ("flush"), and the
// "tail" runs measure a decayed tail with flushing on and off.
#include "NetworkRig.h"

#include "../support/DenormalMode.h"

#include "patch/dsp/BiquadBank8.h"
#include "patch/fdn/DelayBank8.h"
#include "patch/fdn/FdnBlocks.h"

#include <benchmark/benchmark.h>

using namespace DSPR;
using namespace fdntest;

namespace {

void realtimeCounter(benchmark::State& state, Index n, double rate)
{
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * double(n) / rate, benchmark::Counter::kIsRate);
}

template <typename Block>
void runBlock(benchmark::State& state, Block& block, Index outputs)
{
    constexpr Index n = 512;
    const Channels in = noise(8, n, 3);
    Channels out(outputs, n);
    for (auto _ : state) {
        run(block, in, out, n);
        benchmark::DoNotOptimize(out.ch[0].data());
        benchmark::ClobberMemory();
    }
    realtimeCounter(state, n, 48000);
}

template <typename T, typename... Args>
Linked<T>* started(Args&&... args)
{
    auto* linked = new Linked<T>(std::forward<Args>(args)...);
    linked->start(48000, 512);
    return linked;
}

void BM_HadamardMixer(benchmark::State& state)
{
    std::unique_ptr<Linked<HadamardMixer8>> m(started<HadamardMixer8>("FDN/p_obj-53/loadmess_obj-1"));
    m->fireStartClock(loadMessStartClock);
    runBlock(state, m->block, 8);
}

void BM_DelayBank(benchmark::State& state)
{
    const bool taps = state.range(0) != 0;
    std::unique_ptr<Linked<DelayBank8>> bank(started<DelayBank8>(taps ? tapDelayBank : loopDelayBank));
    bank->fireStartClock(loadBangStartClock);
    bank->block.setDelays(makeList({2400.5, 2900.25, 3600, 4500.75, 5600, 6900.5, 8200, 9600}));
    runBlock(state, bank->block, 8);
}

void BM_BiquadBank(benchmark::State& state)
{
    std::unique_ptr<Linked<BiquadBank8>> bank(started<BiquadBank8>());
    for (Index k = 1; k <= 8; ++k)
        bank->block.routeLineCoefficients(makeList({double(k), 0.48, -0.49, 0.026, -1.42, 0.44}));
    runBlock(state, bank->block, 8);
}

// The bank while every line moves to a new set (a setting changed): each
// block starts the lines on another move, alternating between two sets, on
// the patch's block at 48 and 192 kHz.
void BM_BiquadBankMoving(benchmark::State& state)
{
    const double rate = double(state.range(0));
    const Index n = Index(state.range(1));
    Linked<BiquadBank8> bank;
    bank.start(rate, n);
    const list sets[] = {makeList({0.48, -0.49, 0.026, -1.42, 0.44}), makeList({0.65, -0.69, 0.064, -1.39, 0.41})};
    for (Index k = 1; k <= 8; ++k)
        bank.block.routeLineCoefficients(makeList({double(k), 0.48, -0.49, 0.026, -1.42, 0.44}));
    const Channels in = noise(8, n, 3);
    Channels out(8, n);
    Index turn = 0;
    for (auto _ : state) {
        const list& set = sets[++turn % 2];
        for (Index k = 0; k < 8; ++k)
            bank.block.setLineCoefficients(k, set);
        run(bank.block, in, out, n);
        benchmark::DoNotOptimize(out.ch[0].data());
        benchmark::ClobberMemory();
    }
    realtimeCounter(state, n, rate);
}

// The eight sections one line after another (lanes 0), or in step on vectors
// of 1, 2 or 4 lanes.
void BM_BiquadLines(benchmark::State& state)
{
    const Index lanes = Index(state.range(0));
    constexpr Index n = 512;
    std::array<BiquadSection, 8> sections;
    for (BiquadSection& s : sections) {
        s.setUp(true);
        s.setCoefficients(makeList({0.48, -0.49, 0.026, -1.42, 0.44}));
    }
    const Channels in = noise(8, n, 3);
    Channels out(8, n);
    const auto ins = in.in();
    const auto outs = out.out();
    for (auto _ : state) {
        if (lanes > 0) {
            detail::runBiquadsInStep(lanes, sections.data(), 8, ins.data(), outs.data(), n);
        } else {
            for (Index k = 0; k < 8; ++k)
                sections[k].run(ins[k], outs[k], n);
        }
        benchmark::DoNotOptimize(out.ch[0].data());
        benchmark::ClobberMemory();
    }
    realtimeCounter(state, n, 48000);
}

void BM_OutputGain(benchmark::State& state)
{
    std::unique_ptr<Linked<OutputGain8>> gain(started<OutputGain8>());
    gain->fireStartClock(loadMessStartClock);
    runBlock(state, gain->block, 8);
}

void BM_PassThrough(benchmark::State& state)
{
    std::unique_ptr<Linked<SignalPassThrough8>> p(started<SignalPassThrough8>(SignalPassThrough8::Ports::SignalOutputs));
    runBlock(state, p->block, 8);
}

void BM_Fold(benchmark::State& state)
{
    std::unique_ptr<Linked<Fold8To4>> fold(started<Fold8To4>());
    runBlock(state, fold->block, 4);
}

// The whole network on noise, CONTOUR 1, with subnormals flushed.
void BM_Network(benchmark::State& state)
{
    const double rate = double(state.range(0));
    const Index n = Index(state.range(1));
    DenormalMode flush(true);
    NetworkRig<patchtest::QuietEngine> rig(rate, n, 1);
    const Channels taps = noise(8, n, 9);
    Channels out(4, n);
    for (auto _ : state) {
        rig.block(taps, out, n);
        benchmark::DoNotOptimize(out.ch[0].data());
        benchmark::ClobberMemory();
    }
    realtimeCounter(state, n, rate);
}

// The tail of an impulse after `seconds` of decay, on silent taps, with
// subnormals flushed or not.
void BM_NetworkTail(benchmark::State& state)
{
    const bool flushing = state.range(0) != 0;
    const double rate = 48000;
    const Index n = 512;
    DenormalMode mode(flushing);
    NetworkRig<patchtest::QuietEngine> rig(rate, n, 1);
    Channels taps(8, n), out(4, n);
    taps.ch[0][0] = 1;
    rig.block(taps, out, n);
    taps.ch[0][0] = 0;
    // After `seconds` of decay the tail has left the normal range: unless
    // flushed, the filter histories and the delay lines hold subnormal
    // numbers (the loop signal itself has reached 0).
    const Index blocks = Index(double(state.range(1)) * rate / double(n));
    for (Index b = 0; b < blocks; ++b)
        rig.block(taps, out, n);
    for (auto _ : state) {
        rig.block(taps, out, n);
        benchmark::DoNotOptimize(out.ch[0].data());
        benchmark::ClobberMemory();
    }
    realtimeCounter(state, n, rate);
}

} // namespace

BENCHMARK(BM_HadamardMixer);
BENCHMARK(BM_DelayBank)->Arg(0)->Arg(1)->ArgName("taps");
BENCHMARK(BM_BiquadBank);
BENCHMARK(BM_BiquadBankMoving)->Args({48000, 233})->Args({192000, 932})->ArgNames({"rate", "block"});
BENCHMARK(BM_BiquadLines)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->ArgName("lanes");
BENCHMARK(BM_OutputGain);
BENCHMARK(BM_PassThrough);
BENCHMARK(BM_Fold);
BENCHMARK(BM_Network)->Args({48000, 512})->Args({192000, 64})->ArgNames({"rate", "block"});
BENCHMARK(BM_NetworkTail)->ArgsProduct({{1, 0}, {30}})->ArgNames({"flush", "seconds"})->Iterations(2000);
