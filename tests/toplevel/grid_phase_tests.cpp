// What must not depend on where the input falls on the patch's own block
// grid (GridPhase.h). The stages that decide nothing at a point of the grid
// (the gates, the early stage, the delay network, the cross-feedback sends,
// the binaural renderer, the equaliser stages with their settings held, and
// the limiter, which decides sample by sample), fed the same signal behind
// silence shorter than a block, give the output they give without it to
// their rounding: double precision, but for the renderer, whose transforms
// are single precision and cut the signal where its blocks fall. The whole
// patch, its input moved by whole blocks, gives the output it gives
// unmoved. The bounds stand clear above the rounding grid_phase_table
// measures, and far below what a decision on the grid makes.
//
// The two dynamic equalisers retune their filters at checking points on the
// grid, so their output, and the whole patch's, depends on the phase, as
// designed; grid_phase_table prints how much. On a host's timeline (a play
// head while the transport plays) their checking points fall at the
// timeline's whole blocks instead: then the same signal at the same timeline
// position gives them the same output at every phase, and the whole patch
// its output to the renderer's rounding.
#include "GridPhase.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

using namespace gridphase;

namespace {

// Against the output's peak: a stage in double precision, the renderer's
// single-precision transforms, and the whole patch, where the delay
// network's rounding (its lines' positions run on from the start, so it
// rounds differently a block later) goes through the gain of the chain after it.
constexpr double kDoubleBound = -140;
constexpr double kRendererBound = -110;
constexpr double kWholePatchBound = -130;
// The whole patch at phases inside a block, where the renderer's transforms
// cut the signal elsewhere.
constexpr double kWholePatchOnATimelineBound = -120;

constexpr Setting kSettings[] = {{0, 0}, {1, 1}};

class GridPhase : public ::testing::TestWithParam<double> {};

// The music and the loud bursts at the test's rate, with a block of room.
struct Played {
    SampleRate rate;
    Index block;
    Stream stream;
    Index length;
    explicit Played(SampleRate r)
        : rate(r), block(EffectPatch::blockSizeFor(r)), stream(makeStream(r, {Signal::music, Signal::loudBursts})),
          length(stream.samples[0].size() + block)
    {
    }
};

} // namespace

TEST_P(GridPhase, StagesThatDecideNothingOnTheGridAgreeAtEveryPhase)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto [rate, block, stream, length] = Played(GetParam());
    for (const Setting setting : kSettings) {
        SettledPatch reference(rate, setting);
        const std::vector<Index> shifts = shiftsFor(block);
        std::vector<std::unique_ptr<SettledPatch>> shifted;
        for (std::size_t k = 0; k < shifts.size(); ++k)
            shifted.push_back(std::make_unique<SettledPatch>(rate, setting));
        for (const Stage& stage : stages()) {
            if (stage.grid == GridUse::decides)
                continue;
            const double bound = stage.grid == GridUse::singlePrecisionBlocks ? kRendererBound : kDoubleBound;
            for (const char* child : stage.children) {
                const Channels unshifted = reference.runChild(child, delayed(stream.samples, 0, length), stage.feed, stage.compared);
                for (std::size_t k = 0; k < shifted.size(); ++k) {
                    const Index shift = shifts[k];
                    const Channels out = shifted[k]->runChild(child, delayed(stream.samples, shift, length), stage.feed, stage.compared);
                    for (const Stream::Segment& segment : stream.segments)
                        EXPECT_LE(compare(unshifted, out, shift, segment.start, segment.length).decibels(), bound)
                            << child << ", " << signalName(segment.signal) << ", shift " << shift << ", SPHERE " << setting.sphere
                            << " CONTOUR " << setting.contour;
                }
            }
        }
    }
}

TEST_P(GridPhase, WholePatchShiftedByWholeBlocksGivesTheSameOutput)
{
    const juce::ScopedNoDenormals noDenormals;
    const SampleRate rate = GetParam();
    const Index block = EffectPatch::blockSizeFor(rate);
    const Stream stream = makeStream(rate, {std::begin(kSignals), std::end(kSignals)});
    const Index length = stream.samples[0].size() + 2 * block;
    for (const Setting setting : kSettings) {
        const Channels unshifted = SettledPatch(rate, setting).runTop(delayed(stream.samples, 0, length));
        for (const Index shift : {block, 2 * block}) {
            const Channels out = SettledPatch(rate, setting).runTop(delayed(stream.samples, shift, length));
            for (const Stream::Segment& segment : stream.segments)
                EXPECT_LE(compare(unshifted, out, shift, segment.start, segment.length).decibels(), kWholePatchBound)
                    << signalName(segment.signal) << ", shift " << shift << ", SPHERE " << setting.sphere << " CONTOUR "
                    << setting.contour;
        }
    }
}

TEST_P(GridPhase, OnAHostsTimelineTheDynamicEqualisersAndTheWholePatchAgreeAtEveryPhase)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto [rate, block, stream, length] = Played(GetParam());
    const Setting setting{1, 1};
    const std::vector<Index> shifts = shiftsFor(block);
    // Every run's signal starts at the timeline's 0.
    auto timeline = [](Index shift) { return std::optional<std::int64_t>(-static_cast<std::int64_t>(shift)); };
    for (const Stage& stage : stages()) {
        if (stage.grid != GridUse::decides)
            continue;
        for (const char* child : stage.children) {
            const Channels unshifted
                = SettledPatch(rate, setting).runChild(child, delayed(stream.samples, 0, length), stage.feed, stage.compared, timeline(0));
            for (const Index shift : shifts) {
                const Channels out
                    = SettledPatch(rate, setting)
                          .runChild(child, delayed(stream.samples, shift, length), stage.feed, stage.compared, timeline(shift));
                for (const Stream::Segment& segment : stream.segments)
                    EXPECT_LE(compare(unshifted, out, shift, segment.start, segment.length).decibels(), kDoubleBound)
                        << child << ", " << signalName(segment.signal) << ", shift " << shift;
            }
        }
    }
    const Channels unshifted = SettledPatch(rate, setting).runTop(delayed(stream.samples, 0, length), timeline(0));
    for (const Index shift : shifts) {
        const Channels out = SettledPatch(rate, setting).runTop(delayed(stream.samples, shift, length), timeline(shift));
        for (const Stream::Segment& segment : stream.segments)
            EXPECT_LE(compare(unshifted, out, shift, segment.start, segment.length).decibels(), kWholePatchOnATimelineBound)
                << "whole patch, " << signalName(segment.signal) << ", shift " << shift;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, GridPhase, ::testing::Values(44100.0, 48000.0, 96000.0, 192000.0),
    [](const ::testing::TestParamInfo<double>& param) { return std::to_string(static_cast<int>(param.param)); });
