// The plug-in's processor as a host drives it: construction, layouts, meters,
// the saved state with its malformed blocks, programs, latency notices and
// the track name.
#include "CustomAudioProcessor.h"
#include "ProcessorTesting.h"
#include "SavedState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>

using plugintest::makeInstance;

namespace {
// GoogleTest builds a new fixture for each test, so every test here starts from its own processor
// and no state passes between them.
class ProcessorTest : public ::testing::Test {
protected:
    std::unique_ptr<juce::AudioProcessor> instance = makeInstance();
    // Members are initialised in the order they are declared, so instance must stay above this
    // reference. The cast throws std::bad_cast if the factory returns another type.
    CustomAudioProcessor& processor = dynamic_cast<CustomAudioProcessor&>(*instance);

    std::string save()
    {
        // The text conversion leaves out the terminating zero, so one is appended to a block that
        // is not empty. The result can then go straight back through restore(), which passes the
        // whole size, zero included. An empty block gives an empty string.
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        return block.toString().toStdString() + std::string(block.getSize() > 0 ? 1 : 0, '\0');
    }

    void restore(const std::string& bytes) { processor.setStateInformation(bytes.data(), (int)bytes.size()); }

    // The input is silent, so this serves to let the processor apply waiting changes, not to
    // produce sound.
    void runBlock(int samples = 512)
    {
        juce::AudioBuffer<float> buffer(2, samples);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }

    // The preset text inside a saved block.
    static nlohmann::json presetIn(const std::string& block)
    {
        // The preset is JSON text held as a string inside the JSON of the block, hence two parses.
        // c_str() ends at the first zero byte, which keeps the terminator away from the parser; a
        // missing "dspr" makes at() throw and fails the test.
        const auto object = nlohmann::json::parse(block.c_str());
        return nlohmann::json::parse(object.at("dspr").get<std::string>());
    }
};

// Counts the latency notices a host would receive.
struct LatencyListener : juce::AudioProcessorListener {
    int latencyChanges = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // JUCE reports several kinds of change through this one callback, so only those flagged as
        // latency are counted.
        latencyChanges += details.latencyChanged ? 1 : 0;
    }
};
} // namespace

TEST_F(ProcessorTest, FreshInstance)
{
    EXPECT_EQ(processor.getName(), "Zovuzor Edodoza");
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.supportsDoublePrecisionProcessing());

    ASSERT_EQ(processor.getBusCount(true), 1);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(processor.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    EXPECT_EQ(processor.getParameters().size(), 3);
    EXPECT_EQ(processor.getNumPrograms(), 2);
    EXPECT_EQ(processor.getProgramName(1), "untitled");

    EXPECT_EQ(processor.editorBounds, juce::Rectangle<int>());
    EXPECT_EQ(processor.uiSkin, 0);
    EXPECT_TRUE(processor.latestVersionReply.isEmpty());
    EXPECT_TRUE(processor.trackName.get().isEmpty());
    EXPECT_EQ(processor.openEditorCount, 0);
    EXPECT_EQ(processor.inputPeak[0], -100.0f);
    EXPECT_EQ(processor.inputPeak[1], -100.0f);
    // The duration is set before any preparation: 512 * 1000 / 48000 ms.
    EXPECT_FLOAT_EQ(processor.blockDurationMs, 10.666667f);
    EXPECT_EQ(processor.processedBlockCount, 0);
}

TEST_F(ProcessorTest, LayoutsTheHostCanSet)
{
    const auto set = [this](juce::AudioChannelSet in, juce::AudioChannelSet out) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(in);
        layout.outputBuses.add(out);
        return processor.setBusesLayout(layout);
    };
    EXPECT_TRUE(set(juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()));
    EXPECT_EQ(processor.getTotalNumInputChannels(), 1);
    EXPECT_TRUE(set(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
    EXPECT_FALSE(set(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()));
    EXPECT_FALSE(set(juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::stereo()));
    // A refused layout leaves the last accepted one in place, so the input still has the two
    // channels of the stereo layout.
    EXPECT_EQ(processor.getTotalNumInputChannels(), 2);
}

TEST_F(ProcessorTest, MetersWithAnEditorOpen)
{
    processor.prepareToPlay(48000.0, 512);

    // No editor: the meters stay, the timing and the count go on.
    juce::AudioBuffer<float> buffer(2, 2);
    buffer.clear();
    buffer.setSample(0, 0, -0.7f);
    buffer.setSample(0, 1, 0.5f);
    juce::MidiBuffer midi;
    const auto before = juce::Time::currentTimeMillis();
    processor.processBlock(buffer, midi);
    EXPECT_EQ(processor.inputPeak[0], -100.0f);
    EXPECT_EQ(processor.processedBlockCount, 1);
    // Equality is allowed, as the block can be done within the millisecond in which the clock was
    // read.
    EXPECT_GE(processor.lastProcessTimeMs, before);

    processor.openEditorCount = 1;
    // processBlock() writes its output into the same buffer, so the input has to be written again
    // before the next block.
    buffer.clear();
    buffer.setSample(0, 0, -0.7f);
    buffer.setSample(0, 1, 0.5f);
    processor.processBlock(buffer, midi);
    // The peak is a magnitude: -0.7 outweighs 0.5 although it is negative.
    EXPECT_FLOAT_EQ(processor.inputPeak[0], 0.7f);
    EXPECT_FLOAT_EQ(processor.inputPeak[1], 0.0f);

    // Without this the held 0.7 would hide the 0 that the silent block raises to.
    processor.takeInputPeaks();
    buffer.clear(); // marked silent
    processor.processBlock(buffer, midi);
    EXPECT_EQ(processor.inputPeak[0], 0.0f);
    EXPECT_EQ(processor.inputPeak[1], 0.0f);
    // The first block counts too, although no editor was open then.
    EXPECT_EQ(processor.processedBlockCount, 3);

    // A preparation starts the count and the time again and takes the new block length: 256
    // samples at 44100 Hz last about 5.8 ms.
    processor.prepareToPlay(44100.0, 256);
    EXPECT_EQ(processor.processedBlockCount, 0);
    EXPECT_EQ(processor.lastProcessTimeMs, 0);
    EXPECT_FLOAT_EQ(processor.blockDurationMs, 256.0f * 1000.0f / 44100.0f);
}

TEST_F(ProcessorTest, FreshStateIsTheMultiLineBlockWithTheFreshPreset)
{
    const auto block = save();
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block.back(), '\0');
    EXPECT_EQ(block.find('\0'), block.size() - 1) << "exactly one zero byte, at the end";

    // Six lines with CR LF, two-space indent, the members in order.
    const auto lines = juce::StringArray::fromTokens(juce::String(block.c_str()), "\n", "");
    // Splitting at the line feed leaves the carriage return at the end of each line but the last,
    // which has no line break after it.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "{\r");
    EXPECT_TRUE(lines[1].startsWith("  \"dspr\": \"{")) << lines[1];
    EXPECT_TRUE(lines[1].endsWith("\",\r"));
    EXPECT_EQ(lines[2], "  \"ui_h\": 0,\r");
    EXPECT_EQ(lines[3], "  \"ui_skin\": 0,\r");
    EXPECT_EQ(lines[4], "  \"program\": 0\r");
    EXPECT_EQ(lines[5], "}");

    // "dspr" holds the engine's current preset: the initial values and a
    // sub-state per child.
    const auto preset = presetIn(block);
    EXPECT_EQ(preset["bypass"]["value"], 0.0);
    EXPECT_EQ(preset["SPHERE"]["value"], 1.0);
    EXPECT_EQ(preset["CONTOUR"]["value"], 1.0);
    // Both sides are parsed objects, so spacing and the order of members play no part in this
    // comparison.
    EXPECT_EQ(DSPR::convertPresetToJSONObj(*processor.getCoreObject().getEngine().getPresetSync()), preset);
}

TEST_F(ProcessorTest, RestoringEditorValues)
{
    const auto fresh = presetIn(save()).dump();
    // Dumping the preset text a second time, as a JSON string, escapes its quotes so that it can
    // sit inside "dspr". The block is a single line and has no "program", and it is still
    // accepted: neither the line layout nor that member is required on the way in.
    restore("{\"dspr\": " + nlohmann::json(fresh).dump() + ", \"ui_h\": 300, \"ui_skin\": 1}" + std::string(1, '\0'));
    EXPECT_EQ(processor.editorBounds.getHeight(), 300);
    EXPECT_EQ(processor.uiSkin, 1);

    const auto again = save();
    EXPECT_NE(again.find("\"ui_h\": 300,\r\n"), std::string::npos);
    EXPECT_NE(again.find("\"ui_skin\": 1,\r\n"), std::string::npos);
}

// The host's view between its calls, with no block in between: a save holds
// the values the host set just before it, and the program it chose; a restore
// is what every parameter reports as soon as it returns, and a change the
// host made before it never comes back once blocks run.
TEST_F(ProcessorTest, StateCallsSeeTheHostsLatestValuesWithoutABlock)
{
    processor.prepareToPlay(48000.0, 512);
    runBlock();
    auto& parameters = processor.getParameters();
    // The host's values are normalised to 0..1, while the preset holds the parameter's own:
    // CONTOUR set to 1.0 here is 2.0 in the saved text.
    parameters[1]->setValueNotifyingHost(0.0f); // SPHERE 0
    parameters[2]->setValueNotifyingHost(1.0f); // CONTOUR 2
    const auto saved = save();
    EXPECT_EQ(presetIn(saved)["SPHERE"]["value"], 0.0);
    EXPECT_EQ(presetIn(saved)["CONTOUR"]["value"], 2.0);

    processor.setCurrentProgram(1);
    EXPECT_EQ(presetIn(save())["CONTOUR"]["value"], 2.0);
    // Program 1 itself carries SPHERE 0 and CONTOUR 2, the values already set above, so only the
    // "program" member tells this save from the first.
    EXPECT_NE(save().find("\"program\": 1"), std::string::npos);

    // This leaves 2000 changes made with no block to take them. The last round is 999, an odd one,
    // so the values standing before the restore are 0 for the first parameter and 0.5 for SPHERE.
    for (int storm = 0; storm < 1000; ++storm) {
        parameters[0]->setValueNotifyingHost(storm % 2 == 0 ? 1.0f : 0.0f);
        parameters[1]->setValueNotifyingHost(0.5f);
    }
    restore(saved);
    // The block was saved before program 1 was chosen, so restoring it brings program 0 back as
    // well.
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_FLOAT_EQ(parameters[0]->getValue(), 0.0f);
    EXPECT_FLOAT_EQ(parameters[1]->getValue(), 0.0f);
    EXPECT_FLOAT_EQ(parameters[2]->getValue(), 1.0f);
    // Blocks let the patch apply what is waiting, and the message loop in every tenth round lets
    // its notices reach the host parameters. A change from before the restore that was still
    // queued would show in the checks below.
    for (int b = 0; b < 100; ++b) {
        runBlock();
        if (b % 10 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    EXPECT_FLOAT_EQ(parameters[0]->getValue(), 0.0f);
    EXPECT_FLOAT_EQ(parameters[1]->getValue(), 0.0f);
    EXPECT_FLOAT_EQ(parameters[2]->getValue(), 1.0f);
    EXPECT_EQ(save(), saved);
}

// A host's message thread saves, restores, chooses programs and moves the
// parameters while its audio thread runs blocks back to back (under
// ThreadSanitizer this shows the two never touch the same data unguarded).
// While only saves and restores of the running state come, no block after
// the first sound is skipped (a skipped block is silent); through programs
// and parameter changes every sample stays finite; the last restore is what
// the host reads back once blocks have applied it.
TEST_F(ProcessorTest, StateCallsBesideRunningBlocks)
{
    processor.prepareToPlay(48000.0, 64);
    // Saved before the audio thread starts, so it holds the initial values whatever the rounds
    // below do.
    const auto fresh = save();
    // Silent blocks are counted in the first phase only, since programs and parameter changes come
    // in the second; samples that are not finite are counted in all three.
    enum class Phase { saves, everything, settle };
    std::atomic<Phase> phase{Phase::saves};
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, silentAfterSound{0}, notFinite{0};

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        bool sounded = false;
        for (long b = 0; !stop.load(); ++b) {
            // The position runs on from block to block (block 2 starts at sample 128), so the
            // patch hears one continuous signal.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    buffer.setSample(c, i, plugintest::testSample(c, b * 64 + i));
            processor.processBlock(buffer, midi);
            const bool silent = buffer.getMagnitude(0, 64) == 0.0f;
            if (phase.load() == Phase::saves && sounded && silent)
                silentAfterSound.fetch_add(1);
            // Updated after the check above, so silent blocks before the first sound are not
            // counted as skipped.
            sounded = sounded || !silent;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    if (!std::isfinite(buffer.getSample(c, i)))
                        notFinite.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    // Waits until the audio thread has finished `count` more blocks. A block already under way
    // counts as the first of them, so a change made just before the call is sure to precede only
    // the blocks after that one.
    const auto waitForBlocks = [&](long count) {
        const long until = blocks.load() + count;
        while (blocks.load() < until)
            std::this_thread::yield();
    };

    // 1500 blocks of 64 samples are 96000 samples, which is two seconds at 48000 Hz.
    waitForBlocks(1500); // two seconds of sound: past the start-up
    for (int round = 0; round < 400; ++round) {
        save();
        restore(fresh);
        if (round % 50 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    // Lets blocks that met the last restores be judged under the first phase before it ends.
    waitForBlocks(10);

    phase = Phase::everything;
    auto& parameters = processor.getParameters();
    std::string last;
    for (int round = 0; round < 200; ++round) {
        processor.setCurrentProgram(round % processor.getNumPrograms());
        // k % 3 goes round the three parameters, and the values are 0, 0.5 and 1. Fifty changes a
        // round pile up against the running blocks just before the save and the restore.
        for (int k = 0; k < 50; ++k)
            parameters[k % 3]->setValueNotifyingHost((float)((round + k) % 3) / 2.0f);
        last = save();
        // Even rounds go back to the initial state, odd ones restore what was saved a moment
        // before, so both a real change of state and a repeat of the current one meet running
        // blocks.
        restore(round % 2 == 0 ? fresh : last);
        if (round % 20 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    restore(last);
    // Read as soon as the restore returns and compared after many more blocks, so a late change
    // from the rounds above that overwrites a parameter is noticed.
    const std::vector<float> restored{parameters[0]->getValue(), parameters[1]->getValue(), parameters[2]->getValue()};
    phase = Phase::settle;
    // The order matters: blocks apply the restored state, the message loop then delivers what they
    // reported, and a few more blocks take up anything that followed from it.
    waitForBlocks(100);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    waitForBlocks(10);
    stop = true;
    // Nothing between the thread's start and this join may leave the test early, for instance an
    // ASSERT, because destroying a std::thread that is still joinable ends the program. The checks
    // therefore come after it.
    audio.join();

    EXPECT_EQ(silentAfterSound.load(), 0) << "blocks skipped while the state was saved and restored";
    EXPECT_EQ(notFinite.load(), 0);
    for (std::size_t i = 0; i < restored.size(); ++i)
        EXPECT_FLOAT_EQ(parameters[(int)i]->getValue(), restored[i]) << "parameter " << i;
    EXPECT_EQ(presetIn(save()), presetIn(last));
    EXPECT_EQ(processor.getCurrentProgram(), nlohmann::json::parse(last.c_str()).at("program").get<int>());
}

TEST_F(ProcessorTest, ProgramThenSaveThenRestoreElsewhere)
{
    processor.prepareToPlay(48000.0, 512);
    processor.setCurrentProgram(1);
    runBlock();
    const auto saved = save();
    // The search runs on the raw block, where the preset's quotes are escaped inside the "dspr"
    // string; the raw literal matches those backslashes as they stand.
    EXPECT_NE(saved.find(R"(\"CONTOUR\":{\"value\":2.0})"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"(\"SPHERE\":{\"value\":0.0})"), std::string::npos);

    // A second instance restored from the block: the host parameters follow
    // before the call returns, and it saves the same block.
    auto otherInstance = makeInstance();
    auto& other = dynamic_cast<CustomAudioProcessor&>(*otherInstance);
    other.prepareToPlay(48000.0, 512);
    other.setStateInformation(saved.data(), (int)saved.size());
    EXPECT_FLOAT_EQ(other.getParameters()[1]->getValue(), 0.0f); // SPHERE
    EXPECT_FLOAT_EQ(other.getParameters()[2]->getValue(), 1.0f); // CONTOUR
    juce::MemoryBlock block;
    other.getStateInformation(block);
    EXPECT_EQ(presetIn(std::string(static_cast<const char*>(block.getData()), block.getSize())), presetIn(saved));
}

TEST_F(ProcessorTest, MalformedBlocksKeepTheCurrentState)
{
    processor.prepareToPlay(48000.0, 512);
    processor.setCurrentProgram(1);
    runBlock();
    // Height 222 and skin 2, with the program's SPHERE and CONTOUR, all differ from a fresh
    // instance, so a malformed block that reset anything to its default would be caught.
    restore("{\"dspr\": " + nlohmann::json(presetIn(save()).dump()).dump() + ", \"ui_h\": 222, \"ui_skin\": 2}" + std::string(1, '\0'));
    const auto before = save();
    const auto values = [this] {
        std::vector<float> v;
        for (auto* p : processor.getParameters())
            v.push_back(p->getValue());
        return v;
    };
    const auto valuesBefore = values();

    // Built by count because a literal holding only a zero byte would convert to an empty string.
    const std::string z(1, '\0');
    // A block is taken whole or not at all: several rows pair a valid height of 300 with a bad or
    // missing preset, and that height must not get through. A complete block that lacks only its
    // terminating zero is refused too, as are a height given as text and a skin of 1.5.
    const std::string rows[] = {
        "",
        z,
        "not json" + z,
        "[1, 2]" + z,
        before.substr(0, before.size() - 1),
        before.substr(0, before.size() / 2),
        before.substr(0, before.size() / 2) + z,
        "{\"ui_h\": 300, \"ui_skin\": 1}" + z,
        "{\"dspr\": \"not a preset\", \"ui_h\": 300, \"ui_skin\": 1}" + z,
        "{\"dspr\": \"[1]\", \"ui_h\": 300, \"ui_skin\": 1}" + z,
        "{\"dspr\": \"{\\\"SPHERE\\\": [1, \\\"x\\\"]}\", \"ui_h\": 300}" + z,
        "{\"dspr\": \"{}\", \"ui_h\": \"300\", \"ui_skin\": 1}" + z,
        "{\"dspr\": \"{}\", \"ui_h\": 300, \"ui_skin\": 1.5}" + z,
        "{\"dspr\": 5, \"ui_h\": 300, \"ui_skin\": 1}" + z,
    };
    for (const auto& row : rows) {
        EXPECT_NO_THROW(restore(row)) << row;
        // Gives a change that was wrongly queued for the patch the chance to appear before the
        // state is compared.
        runBlock();
        EXPECT_EQ(save(), before) << row;
        EXPECT_EQ(values(), valuesBefore) << row;
    }
    // No data at all, and a negative size with a valid pointer, must leave the state alone as
    // well.
    EXPECT_NO_THROW(processor.setStateInformation(nullptr, 0));
    EXPECT_NO_THROW(processor.setStateInformation(before.data(), -5));
    EXPECT_EQ(save(), before);
}

TEST_F(ProcessorTest, PreparingTwiceWithTheSameValuesNotifiesTheHostOnce)
{
    LatencyListener listener;
    processor.addListener(&listener);
    processor.prepareToPlay(48000.0, 512);
    processor.prepareToPlay(48000.0, 512);
    // JUCE's setLatencySamples() tells listeners only when the number changes, so the second
    // preparation adds no notice.
    EXPECT_EQ(listener.latencyChanges, 1);
    processor.prepareToPlay(96000.0, 512);
    EXPECT_EQ(listener.latencyChanges, 2);
    // The listener is local to the test while the processor lives on in the fixture, so it has to
    // be removed before it goes out of scope.
    processor.removeListener(&listener);
}

TEST_F(ProcessorTest, ChangesInsideThePatchReachTheHostOnTheMessageThread)
{
    struct ParameterListener : juce::AudioProcessorListener {
        std::vector<std::pair<int, float>> changes;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override { changes.emplace_back(index, value); }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    } listener;
    processor.addListener(&listener);
    processor.prepareToPlay(48000.0, 512);

    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // Controller 1 on channel 1 with value 0, placed at sample 10 of the block, makes the change
    // from within the patch and not through the host's parameter.
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 0), 10); // SPHERE 0
    processor.processBlock(buffer, midi);
    EXPECT_TRUE(listener.changes.empty()) << "nothing reaches the host from the audio thread";

    // Looks for parameter 1 at 0 anywhere in the list, since other changes may be reported before
    // it.
    const auto reported = [&] {
        return std::find(listener.changes.begin(), listener.changes.end(), std::pair<int, float>(1, 0.0f)) != listener.changes.end();
    };
    // The notice is delivered by the message loop, so the test has to run that loop until the
    // change arrives.
    EXPECT_TRUE(plugintest::dispatchMessagesUntil(reported));
    EXPECT_FLOAT_EQ(processor.getParameters()[1]->getValue(), 0.0f);
    processor.removeListener(&listener);
}

TEST_F(ProcessorTest, OddHostCallOrders)
{
    // A block before any preparation is silence.
    juce::AudioBuffer<float> buffer(2, 256);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample(c, i, plugintest::testSample(c, i));
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 256), 0.0f);

    // State calls before and after preparations, releases without one,
    // preparations with unusual values, a block longer than prepared.
    const auto fresh = save();
    processor.releaseResources();
    restore(fresh);
    // The latency is one number per rate, whatever the block: a block of 7
    // or of none reports what a usual block does.
    processor.prepareToPlay(22050.0, 7);
    // Kept from a preparation with a block of 7, and compared further down with the latency for a
    // block of 512 at the same rate.
    const int latency22050 = processor.getLatencySamples();
    runBlock(7);
    processor.prepareToPlay(48000.0, 0);
    const int latency48000 = processor.getLatencySamples();
    processor.prepareToPlay(48000.0, 64);
    EXPECT_EQ(processor.getLatencySamples(), latency48000);
    // The processor was prepared for 64 samples and is given 1000.
    runBlock(1000);
    processor.prepareToPlay(22050.0, 512);
    EXPECT_EQ(processor.getLatencySamples(), latency22050);
    processor.releaseResources();
    processor.releaseResources();
    // A block that comes after the release must be survived too, and none of these calls may have
    // altered the preset.
    runBlock(64);
    EXPECT_EQ(presetIn(save()), presetIn(fresh));
}

TEST_F(ProcessorTest, TrackNameAndUpdateReply)
{
    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Drums";
    processor.updateTrackProperties(properties);
    EXPECT_EQ(processor.trackName.get(), "Drums");
    // Properties without a name clear the one held before, so a track that loses its name does not
    // keep showing "Drums".
    processor.updateTrackProperties({});
    EXPECT_TRUE(processor.trackName.get().isEmpty());

    processor.onUpdateCheck("{\"latest\": \"1.0.3\"}");
    // The reply is held as the text that came in, not as a parsed version.
    EXPECT_EQ(processor.latestVersionReply, "{\"latest\": \"1.0.3\"}");
}
