// The plug-in's own host parameters: a value between two steps is the nearest
// step at once, in what the parameter reads and in what the plug-in saves; the
// formats see bypass as a switch and SPHERE and CONTOUR as choices.
#include "ProcessorTesting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace plugintest;

namespace {

// The value the saved state holds for a parameter, in its own units.
double savedValue(juce::AudioProcessor& processor, const char* id)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    const auto object = nlohmann::json::parse(static_cast<const char*>(block.getData()));
    return nlohmann::json::parse(object.at("dspr").get<std::string>()).at(id).at("value").get<double>();
}

juce::AudioProcessorParameter& parameter(juce::AudioProcessor& processor, const char* id)
{
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(p); withId != nullptr && withId->getParameterID() == id)
            return *p;
    throw std::runtime_error(std::string("no parameter ") + id);
}

} // namespace

TEST(ProcessorParameters, AValueBetweenStepsIsTheNearestStepReadAndSaved)
{
    const struct {
        const char* id;
        float set, reads;
        double saved;
    } cases[] = {
        {"bypass", 0.4f, 0.0f, 0.0},
        {"bypass", 0.5f, 1.0f, 1.0},
        {"bypass", 0.01f, 0.0f, 0.0},
        {"SPHERE", 0.37252f, 0.5f, 1.0},
        {"SPHERE", 0.2f, 0.0f, 0.0},
        {"CONTOUR", 0.9f, 1.0f, 2.0},
        {"CONTOUR", 0.75f, 1.0f, 2.0},
    };
    auto processor = makeInstance();
    processor->prepareToPlay(48000.0, 512);
    render(*processor, 512, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " set to " + std::to_string(c.set));
        // From the other end first, so that each case changes the value.
        parameter(*processor, c.id).setValue(c.reads > 0.5f ? 0.0f : 1.0f);
        parameter(*processor, c.id).setValue(c.set);
        EXPECT_EQ(parameter(*processor, c.id).getValue(), c.reads);
        EXPECT_EQ(savedValue(*processor, c.id), c.saved) << "saved with no block since";
        render(*processor, 512, 1);
        EXPECT_EQ(savedValue(*processor, c.id), c.saved) << "and after a block";
    }
}

TEST(ProcessorParameters, BypassIsASwitchAndTheChoicesHaveThreeSteps)
{
    auto processor = makeInstance();
    const struct {
        const char* id;
        bool boolean;
        int steps;
    } cases[] = {{"bypass", true, 2}, {"SPHERE", false, 3}, {"CONTOUR", false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto& p = parameter(*processor, c.id);
        EXPECT_TRUE(p.isDiscrete());
        EXPECT_EQ(p.isBoolean(), c.boolean);
        EXPECT_EQ(p.getNumSteps(), c.steps);
    }
}

// A host sets a parameter back to a value it showed before the plug-in
// changed it on its own (by MIDI control change), while the plug-in's report
// of that change has not yet reached the message thread: the host's value
// is taken, in what the plug-in holds and saves.
TEST(ProcessorParameters, AHostsValueIsTakenWhileTheReportOfAnOwnChangeIsOnItsWay)
{
    auto processor = makeInstance();
    processor->prepareToPlay(48000.0, 512);
    juce::AudioProcessorParameter& bypass = parameter(*processor, "bypass");
    juce::AudioBuffer<float> buffer(2, 512);
    auto block = [&](int controlChange3) {
        buffer.clear();
        juce::MidiBuffer midi;
        if (controlChange3 >= 0)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 3, controlChange3), 0);
        processor->processBlock(buffer, midi);
    };
    // On by control change, its report delivered: the parameter reads on.
    block(127);
    block(-1);
    ASSERT_TRUE(dispatchMessagesUntil([&] { return bypass.getValue() == 1.0f; }));
    // Off by control change, its report not yet delivered (no message runs).
    block(0);
    block(-1);
    ASSERT_EQ(savedValue(*processor, "bypass"), 0.0);
    // The host turns it on again.
    bypass.setValueNotifyingHost(1.0f);
    block(-1);
    EXPECT_EQ(savedValue(*processor, "bypass"), 1.0) << "with no message run since";
    dispatchMessagesUntil([] { return false; }, std::chrono::milliseconds(50));
    block(-1);
    EXPECT_EQ(savedValue(*processor, "bypass"), 1.0) << "after the messages";
    EXPECT_EQ(bypass.getValue(), 1.0f);
}
