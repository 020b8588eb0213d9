// The bus layouts the plug-in accepts and refuses.
#include "PluginLayout.h"

#include <gtest/gtest.h>

using juce::AudioChannelSet;

// Checks the predicate on hand-built layouts, so no processor has to be created or prepared for
// it.
TEST(PluginLayout, AcceptsMonoOrStereoInWithStereoOut)
{
    struct Row {
        const char* what;
        juce::Array<AudioChannelSet> inputs, outputs;
        bool accepted;
    };
    // Two discrete channels are a different set from stereo yet must be accepted, so an exact
    // comparison of the input with mono or stereo would fail here. An empty list means no bus at
    // all, while disabled() is a bus that is present with zero channels; both are refused, on
    // either side.
    const Row rows[] = {
        {"mono in, stereo out", {AudioChannelSet::mono()}, {AudioChannelSet::stereo()}, true},
        {"stereo in, stereo out", {AudioChannelSet::stereo()}, {AudioChannelSet::stereo()}, true},
        {"two discrete in, stereo out", {AudioChannelSet::discreteChannels(2)}, {AudioChannelSet::stereo()}, true},
        {"stereo in, mono out", {AudioChannelSet::stereo()}, {AudioChannelSet::mono()}, false},
        {"three in, stereo out", {AudioChannelSet::createLCR()}, {AudioChannelSet::stereo()}, false},
        {"input bus disabled", {AudioChannelSet::disabled()}, {AudioChannelSet::stereo()}, false},
        {"no input bus", {}, {AudioChannelSet::stereo()}, false},
        {"no output bus", {AudioChannelSet::stereo()}, {}, false},
        {"stereo in, output disabled", {AudioChannelSet::stereo()}, {AudioChannelSet::disabled()}, false},
        {"stereo in, 5.1 out", {AudioChannelSet::stereo()}, {AudioChannelSet::create5point1()}, false},
    };
    for (const auto& row : rows) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = row.inputs;
        layout.outputBuses = row.outputs;
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's
        // text tells which one failed.
        EXPECT_EQ(Vantide::acceptsLayout(layout), row.accepted) << row.what;
    }
}
