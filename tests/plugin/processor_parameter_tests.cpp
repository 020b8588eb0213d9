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
