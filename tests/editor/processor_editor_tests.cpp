// The editor on the plug-in's own processor (made through its creation hook,
// with the real patch), on a recording transport.
#include "support/PageCalls.h"
#include "support/RecordingTransport.h"

#include "CustomAudioEditor.h"
#include "CustomAudioProcessor.h"

#include <gtest/gtest.h>

#include <memory>

// Runs the plug-in's real processor and editor together and checks both sides of the traffic
// between them: calls made as the page would make them, and the events and host notifications that
// come back. SetUp installs the recording transport before anything is created, and open() then
// takes the newest transport as the page, so a test has to call open() before it uses page.
// Nothing here waits on a timer: play() renders blocks and drains the editor's parameter events
// itself, and the version case ticks the editor's ticker by hand.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {
using editortest::A;
using editortest::RecordingTransport;

class ProcessorEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordingTransport::install();
        instance.reset(dynamic_cast<CustomAudioProcessor*>(createPluginFilter()));
        ASSERT_NE(instance, nullptr);
        instance->prepareToPlay(48000, 512);
    }

    void TearDown() override
    {
        // The editor goes before the processor that created it.
        editor.reset();
        instance.reset();
    }

    CustomAudioEditor& open()
    {
        editor.reset(dynamic_cast<CustomAudioEditor*>(instance->createEditor()));
        page = RecordingTransport::latest();
        return *editor;
    }

    /** Blocks of a constant signal for about 50 ms, then the editor drains what it was told. */
    void play(float left = 0.0f, float right = 0.0f)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        // Five blocks of 512 samples at 48000 Hz are 2560 samples, about 53 ms.
        for (int b = 0; b < 5; ++b) {
            for (int i = 0; i < 512; ++i) {
                // Only sample 100 of each block carries the value. The buffer is filled anew for
                // each block because processBlock writes its output into it.
                buffer.setSample(0, i, i == 100 ? left : 0.0f);
                buffer.setSample(1, i, i == 100 ? right : 0.0f);
            }
            instance->processBlock(buffer, midi);
        }
        // Without an open editor the blocks still run, and there is nothing to drain.
        if (editor != nullptr)
            editor->getParameterEvents().drain();
    }

    std::unique_ptr<CustomAudioProcessor> instance;
    std::unique_ptr<CustomAudioEditor> editor;
    RecordingTransport* page = nullptr;
};

TEST_F(ProcessorEditorTest, TheProcessorMakesTheEditorAndCountsIt)
{
    EXPECT_TRUE(instance->hasEditor());
    open();
    EXPECT_EQ(instance->openEditorCount.load(), 1);
    EXPECT_EQ(editor->getWidth(), 800);
    EXPECT_EQ(editor->getHeight(), 205);
    EXPECT_EQ(instance->editorBounds, juce::Rectangle<int>(0, 0, 800, 205));
    editor.reset();
    EXPECT_EQ(instance->openEditorCount.load(), 0);
}

TEST_F(ProcessorEditorTest, ThePageSeesThePatchParameters)
{
    open();
    EXPECT_EQ(page->call("getPluginState", A("Bypass", "Sphere", "Contour")).toString(), editortest::stateAtStart);
}

TEST_F(ProcessorEditorTest, PageCallsSetTheHostParametersAndTheirChangesComeBack)
{
    editortest::HostListener listener;
    instance->addListener(&listener);
    open();

    // The page sends the host's 0 to 1 value, while the engine holds the parameter's own: 0.5
    // reads back as 1.0 for parameter 0, and 1 as 2.0 for parameter 1. The host listener hears the
    // 0 to 1 values.
    EXPECT_EQ(page->call("setParamValue", A(0, 0.5)).toString(), "true");
    EXPECT_EQ(page->call("setParamValue", A(1, 1)).toString(), "true");
    play();
    EXPECT_EQ(instance->getCoreObject().getParameterValue(0), 1.0);
    EXPECT_EQ(instance->getCoreObject().getParameterValue(1), 2.0);
    EXPECT_EQ(listener.changes, (std::vector<std::pair<int, float>>{{0, 0.5f}, {1, 1.0f}}));

    // Changes the page made itself come back too: the page's interface is not the editor's.
    auto records = page->eventTexts("juce::param");
    EXPECT_NE(std::find(records.begin(), records.end(), "\"{\\\"id\\\":0, \\\"value\\\":1.000000}\""), records.end());
    EXPECT_NE(std::find(records.begin(), records.end(), "\"{\\\"id\\\":1, \\\"value\\\":2.000000}\""), records.end());

    // A host change reaches the page.
    instance->getParameters()[2]->setValueNotifyingHost(0.0f);
    play();
    records = page->eventTexts("juce::param");
    EXPECT_EQ(records.back(), "\"{\\\"id\\\":2, \\\"value\\\":0.000000}\"");
    // The listener is a local, and the processor lives on until TearDown.
    instance->removeListener(&listener);
}

TEST_F(ProcessorEditorTest, LevelShowsTheInputSinceTheLastRequest)
{
    open();
    // This first request starts a new measuring span, so the second answer covers only the blocks
    // played between the two. The peak is a magnitude: -0.75 comes back as 0.75.
    page->request("/level.json");
    play(-0.75f, 0.5f);
    const auto answer = page->request("/level.json");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(juce::String::fromUTF8(reinterpret_cast<const char*>(answer->data.data()), static_cast<int>(answer->data.size())),
        "{\"peak\":[0.750000,0.500000]}");
}

TEST_F(ProcessorEditorTest, TheSizeAndSkinTravelWithTheSavedState)
{
    open();
    page->call("setSettingValue", A("ui_h", 300));
    page->call("setSettingValue", A("ui_skin", 1));
    juce::MemoryBlock state;
    instance->getStateInformation(state);
    editor.reset();

    // Declared before its editor, so it is destroyed after it.
    std::unique_ptr<CustomAudioProcessor> restored(dynamic_cast<CustomAudioProcessor*>(createPluginFilter()));
    restored->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    std::unique_ptr<CustomAudioEditor> reopened(dynamic_cast<CustomAudioEditor*>(restored->createEditor()));
    // Only the height was set; the width follows from the page's ratio, 1168 / 300 being about
    // 3.89.
    EXPECT_EQ(reopened->getWidth(), 1168);
    EXPECT_EQ(reopened->getHeight(), 300);
    EXPECT_TRUE(RecordingTransport::latest()->call("getPluginState", {}).toString().contains("\"ui_skin\":1}"));
}

TEST_F(ProcessorEditorTest, TheVersionReplyGoesToThePageOnce)
{
    open();
    instance->onUpdateCheck("{\"status\":\"success\"}");
    editor->getTicker().tick();
    // The second tick would record a second event if the first had not used up the reply.
    editor->getTicker().tick();
    EXPECT_EQ(page->events("juce::versioncheck").size(), 1u);
    EXPECT_TRUE(instance->latestVersionReply.isEmpty());
}
} // namespace
