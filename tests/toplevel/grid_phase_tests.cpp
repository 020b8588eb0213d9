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
// designed; grid_phase_table prints how much.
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

constexpr Setting kSettings[] = {{0, 0}, {1, 1}};

class GridPhase : public ::testing::TestWithParam<double> {};

} // namespace

TEST_P(GridPhase, StagesThatDecideNothingOnTheGridAgreeAtEveryPhase)
{
    const juce::ScopedNoDenormals noDenormals;
    const SampleRate rate = GetParam();
    const Index block = EffectPatch::blockSizeFor(rate);
    const Stream stream = makeStream(rate, {Signal::music, Signal::loudBursts});
    const Index length = stream.samples[0].size() + block;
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

INSTANTIATE_TEST_SUITE_P(Rates, GridPhase, ::testing::Values(44100.0, 48000.0, 96000.0, 192000.0),
    [](const ::testing::TestParamInfo<double>& param) { return std::to_string(static_cast<int>(param.param)); });
