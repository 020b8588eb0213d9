// Both feedback delay sends on stereo noise at 48 kHz in blocks of 512
// samples, with their selectors' lists for a choice of 1. One block's
// real-time budget is 10.67 ms; "budget_percent" is the share of it the two
// sends take together. Variants: a delay time that changes inside every
// block (the per-sample delay path) and both sends muted.
#include "CrossFeedbackTesting.h"

#include <benchmark/benchmark.h>

using namespace DSPR;
using namespace xfbtest;

namespace {

constexpr Index frames = 512;
constexpr SampleRate rate = 48000;

enum class Mode { Running, DelayChangesInBlock, Muted };

void runSends(benchmark::State& state, Mode mode)
{
    Rig<patchtest::QuietEngine> rig(rate, frames);
    rig.start();
    if (mode == Mode::Muted) {
        for (FeedbackDelaySend* send : rig.top.sends)
            rig.sendList(*send, makeList({1}));
    }
    Stereo in = noise(frames), out(frames);
    const SampleValue* ins[] = {in.left.data(), in.right.data()};
    SampleValue* outs[] = {out.left.data(), out.right.data()};
    int k = 0;
    for (auto _ : state) {
        for (FeedbackDelaySend* send : rig.top.sends) {
            if (mode == Mode::DelayChangesInBlock) {
                CrossFeedbackDelay& delay = send->delay();
                delay.setEventTime(rig.engine.now + 200 * 1000.0 / rate);
                delay.setDelayTime(k % 2 ? 0.07 : 0.1);
            }
            send->process(ins, 2, outs, 2, frames);
        }
        ++k;
        benchmark::DoNotOptimize(out.left.data());
        benchmark::ClobberMemory();
    }
    const double budget = static_cast<double>(frames) / rate; // seconds per block
    state.counters["budget_percent"]
        = benchmark::Counter(budget / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BothSends(benchmark::State& state) { runSends(state, Mode::Running); }
void BothSendsDelayChangesInBlock(benchmark::State& state) { runSends(state, Mode::DelayChangesInBlock); }
void BothSendsMuted(benchmark::State& state) { runSends(state, Mode::Muted); }

BENCHMARK(BothSends)->Unit(benchmark::kMicrosecond);
BENCHMARK(BothSendsDelayChangesInBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BothSendsMuted)->Unit(benchmark::kMicrosecond);

} // namespace
