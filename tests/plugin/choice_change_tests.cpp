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
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;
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

// The tone through the processor at `rate`, the choice set to each value in
// turn at the samples given (the first before the first block); both output
// channels.
plugintest::Channels play(double rate, const Choice& choice, Way way, const std::vector<int>& values, const std::vector<int>& at,
    int length)
{
    std::vector<juce::MemoryBlock> states;
    for (const int v : values)
        states.push_back(stateWith(choice, v));
    auto instance = plugintest::makeInstance();
    juce::AudioProcessor& processor = *instance;
    processor.getParameters()[choice.index]->setValueNotifyingHost((float)values[0] / 2.0f);
    processor.prepareToPlay(rate, hostBlock);

    const double amplitude = std::pow(10.0, -12.0 / 20.0);
    juce::AudioBuffer<float> buffer(2, hostBlock);
    juce::MidiBuffer midi;
    plugintest::Channels out(2, std::vector<float>((size_t)length));
    std::size_t next = 1;
    for (int done = 0; done + hostBlock <= length; done += hostBlock) {
        midi.clear();
        if (next < values.size() && done >= at[next]) {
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
                buffer.setSample(c, i, (float)(amplitude * std::sin(2 * pi * 440.0 * (double)(done + i) / rate)));
        processor.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy_n(buffer.getReadPointer(c), hostBlock, out[(size_t)c].begin() + done);
    }
    return out;
}

class ChoiceChanges : public ::testing::TestWithParam<double> {};

} // namespace

// Steady, what is left of the tone is next to nothing (about -130 dBFS);
// through every change it stays below -60 dBFS.
TEST_P(ChoiceChanges, AToneCrossesEveryChangeWithoutAStep)
{
    const double rate = GetParam();
    const int second = (int)rate;
    const std::vector<int> values = {0, 1, 2, 0};
    const std::vector<int> at = {0, 3 * second / 2, 21 * second / 10, 27 * second / 10};
    const int length = 33 * second / 10 / hostBlock * hostBlock;
    const int window = (int)std::lround(0.005 * rate);
    for (const Choice& choice : choices) {
        for (const Way way : {Way::parameter, Way::midi, Way::restoredState}) {
            SCOPED_TRACE(std::string(choice.name) + " 0-1-2-0 " + nameOf(way));
            const plugintest::Channels out = play(rate, choice, way, values, at, length);
            double steady = -400, worst = -400;
            for (const auto& channel : out) {
                const std::vector<double> residual = tonetest::toneResidual(std::vector<double>(channel.begin(), channel.end()), rate, 440);
                steady = std::max(steady, tonetest::peakResidualDb(residual, (std::size_t)second, (std::size_t)(at[1] - window)));
                worst = std::max(worst, tonetest::peakResidualDb(residual, (std::size_t)at[1], (std::size_t)length));
            }
            std::printf("%s 0-1-2-0 %s at %.0f Hz: the tone's residual %.1f dBFS steady, %.1f through the changes\n", choice.name,
                nameOf(way), rate, steady, worst);
            EXPECT_LT(steady, -100);
            EXPECT_LT(worst, -60);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ChoiceChanges, ::testing::Values(48000.0, 192000.0),
    [](const ::testing::TestParamInfo<double>& info) { return "rate" + std::to_string((int)info.param); });
