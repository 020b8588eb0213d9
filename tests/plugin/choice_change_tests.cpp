// SPHERE and CONTOUR changed while a tone plays, the ways a host changes
// them: by its parameter, by MIDI control change and by restoring a saved
// state. Each choice goes 0-1-2-0 during a -12 dBFS 440 Hz tone; what is left
// of the tone (after a fitted tone whose level and phase may drift smoothly,
// so that the designed dip of level stays) shows any step that reaches the
// output.
#include "CustomAudioProcessor.h"
#include "ProcessorTesting.h"
#include "ToneResidual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int hostBlock = 512;

enum class Way { parameter, midi, restoredState };

struct Choice {
    const char* name;
    // The parameter's index and its MIDI controller.
    int index;
    int controller;
};

const Choice choices[] = {{"SPHERE", 1, 1}, {"CONTOUR", 2, 2}};

const char* nameOf(Way way)
{
    return way == Way::parameter ? "by parameter" : way == Way::midi ? "by MIDI control change" : "by a restored state";
}

// The saved state of an instance whose choice is set to `value`.
juce::MemoryBlock stateWith(const Choice& choice, int value)
{
    auto instance = plugintest::makeInstance();
    instance->getParameters()[choice.index]->setValueNotifyingHost((float)value / 2.0f);
    juce::MemoryBlock state;
    instance->getStateInformation(state);
    return state;
}

// What the processor played (both output channels), and the choice's
// parameter after each change: set or restored, after the block that follows
// it; by control change, before the next change or the end (the message
// waits in the fixed-block FIFO until the patch runs a block, which may take
// more than one host block, and reaches the parameter through the message
// thread).
struct Played {
    plugintest::Channels out;
    std::vector<float> after;
};

// The tone through the processor at `rate`, the choice set to each value in
// turn at the samples given (the first before the first block); with
// `onTimeline`, while a host's transport plays from a place off the plug-in's
// grid.
Played play(double rate, const Choice& choice, Way way, const std::vector<int>& values, const std::vector<int>& at, int length,
    bool onTimeline = false, double frequency = 440, double level = -12)
{
    std::vector<juce::MemoryBlock> states;
    for (const int v : values)
        states.push_back(stateWith(choice, v));
    auto instance = plugintest::makeInstance();
    juce::AudioProcessor& processor = *instance;
    plugintest::TestPlayHead playHead;
    playHead.playing = true;
    if (onTimeline)
        processor.setPlayHead(&playHead);
    processor.getParameters()[choice.index]->setValueNotifyingHost((float)values[0] / 2.0f);
    processor.prepareToPlay(rate, hostBlock);

    const std::vector<double> tone = tonetest::tone(rate, (std::size_t)length, frequency, level);
    juce::AudioBuffer<float> buffer(2, hostBlock);
    juce::MidiBuffer midi;
    Played played{plugintest::Channels(2, std::vector<float>((size_t)length)), {}};
    // Waits, up to a generous deadline, for the parameter to read the value
    // of change k, and keeps what it reads.
    juce::AudioProcessorParameter& parameter = *processor.getParameters()[choice.index];
    auto keepParameter = [&](std::size_t k) {
        const float asked = (float)values[k] / 2.0f;
        plugintest::dispatchMessagesUntil([&] { return parameter.getValue() == asked; });
        played.after.push_back(parameter.getValue());
    };
    std::size_t next = 1;
    for (int done = 0; done + hostBlock <= length; done += hostBlock) {
        midi.clear();
        const bool changing = next < values.size() && done >= at[next];
        if (changing) {
            if (way == Way::midi && next > 1)
                keepParameter(next - 1);
            const int v = values[next];
            if (way == Way::parameter)
                processor.getParameters()[choice.index]->setValueNotifyingHost((float)v / 2.0f);
            else if (way == Way::midi)
                midi.addEvent(juce::MidiMessage::controllerEvent(1, choice.controller, v == 0 ? 0 : v == 1 ? 64 : 127), 0);
            else
                processor.setStateInformation(states[next].getData(), (int)states[next].getSize());
            ++next;
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < hostBlock; ++i)
                buffer.setSample(c, i, (float)tone[(size_t)(done + i)]);
        playHead.position = 12345 + done;
        processor.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy_n(buffer.getReadPointer(c), hostBlock, played.out[(size_t)c].begin() + done);
        if (changing && way != Way::midi)
            keepParameter(next - 1);
    }
    if (way == Way::midi)
        keepParameter(next - 1);
    processor.setPlayHead(nullptr);
    return played;
}

// Each choice goes 0-1-2-0: the values, the samples at which each is set
// and the length of the play, at `rate`.
struct Changes {
    std::vector<int> values;
    std::vector<int> at;
    int length;
};
Changes changesAt(double rate)
{
    const int second = (int)rate;
    return {{0, 1, 2, 0}, {0, 3 * second / 2, 21 * second / 10, 27 * second / 10}, 33 * second / 10 / hostBlock * hostBlock};
}

class ChoiceChanges : public ::testing::TestWithParam<double> {};

} // namespace

// Steady, what is left of the tone is next to nothing (about -130 dBFS);
// through every change it stays below -60 dBFS. Each change reaches the
// parameter.
TEST_P(ChoiceChanges, AToneCrossesEveryChangeWithoutAStep)
{
    const double rate = GetParam();
    const int second = (int)rate;
    const auto [values, at, length] = changesAt(rate);
    for (const Choice& choice : choices) {
        for (const Way way : {Way::parameter, Way::midi, Way::restoredState}) {
            SCOPED_TRACE(std::string(choice.name) + " 0-1-2-0 " + nameOf(way));
            const Played played = play(rate, choice, way, values, at, length);
            ASSERT_EQ(played.after.size(), values.size() - 1);
            for (std::size_t k = 1; k < values.size(); ++k)
                EXPECT_EQ(played.after[k - 1], (float)values[k] / 2.0f) << "after the change to " << values[k];
            const tonetest::ToneJudgement residual
                = tonetest::judgeTone(played.out, rate, 440, (std::size_t)second, (std::size_t)at[1], (std::size_t)length);
            std::printf("%s 0-1-2-0 %s at %.0f Hz: the tone's residual %.1f dBFS steady, %.1f through the changes\n", choice.name,
                nameOf(way), rate, residual.steady, residual.changes);
            EXPECT_LT(residual.steady, -100);
            EXPECT_LT(residual.changes, -60);
        }
    }
}

// On a host's timeline off the plug-in's own grid the dynamic equalisers
// check at the timeline's whole blocks, within the plug-in's blocks. A tone
// loud and high enough to set the upper one working (which then retunes to
// the level it finds at each check, a small ripple by design) crosses the
// changes as cleanly there as on the grid, though the two outputs differ.
TEST_P(ChoiceChanges, OnAHostsTimelineAToneCrossesEveryChangeAsOnTheGrid)
{
    const double rate = GetParam();
    const int second = (int)rate;
    const auto [values, at, length] = changesAt(rate);
    constexpr double frequency = 6000;
    for (const Choice& choice : choices) {
        SCOPED_TRACE(std::string(choice.name) + " 0-1-2-0 by parameter");
        const Played onTimeline = play(rate, choice, Way::parameter, values, at, length, true, frequency, -3);
        const Played onGrid = play(rate, choice, Way::parameter, values, at, length, false, frequency, -3);
        double apart = 0;
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < onGrid.out[(size_t)c].size(); ++i)
                apart = std::max(apart, (double)std::abs(onTimeline.out[(size_t)c][i] - onGrid.out[(size_t)c][i]));
        const auto judge = [&](const Played& played) {
            return tonetest::judgeTone(played.out, rate, frequency, (std::size_t)second, (std::size_t)at[1], (std::size_t)length);
        };
        const tonetest::ToneJudgement timeline = judge(onTimeline);
        const tonetest::ToneJudgement grid = judge(onGrid);
        std::printf("%s 0-1-2-0 at %.0f Hz, a %.0f Hz tone: the residual %.1f dBFS steady, %.1f through the changes on a timeline, "
                    "%.1f and %.1f on the grid; the outputs %.3f apart\n",
            choice.name, rate, frequency, timeline.steady, timeline.changes, grid.steady, grid.changes, apart);
        EXPECT_GT(apart, 1e-3) << "the timeline moved no check";
        EXPECT_LT(timeline.steady, grid.steady + 3);
        EXPECT_LT(timeline.changes, grid.changes + 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ChoiceChanges, ::testing::Values(48000.0, 192000.0),
    [](const ::testing::TestParamInfo<double>& param) { return "rate" + std::to_string((int)param.param); });
