// The host adapter around a small patch of its own (AdapterTesting.h),
// built from description and preset texts of the plug-in's form.
#include "AdapterTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace DSPR;
using namespace adaptertest;

TEST(HostParameters, IdentifiersHashTheRuntimeId)
{
    const struct {
        const char* id;
        const char* identifier;
    } cases[] = {{"abc", "hashed_0x3025f862"}, {"a", "hashed_0x00000061"}, {"", "hashed_0x00000000"}};
    for (const auto& c : cases)
        EXPECT_EQ(hashedParameterIdentifier(c.id), c.identifier) << c.id;
}

TEST(HostParameters, OnePerVisibleRuntimeParameterWithTheirTexts)
{
    Rig rig;
    const auto& parameters = rig.adapter.getParameters();
    ASSERT_EQ(parameters.size(), 3) << "the hidden parameter has none";
    const char* const expectedIds[] = {"bypass", "SPHERE", "CONTOUR"};
    for (int p = 0; p < 3; ++p) {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameters[p]);
        ASSERT_NE(hosted, nullptr);
        EXPECT_EQ(hosted->getParameterID(), expectedIds[p]);
        EXPECT_EQ(dynamic_cast<FloatParameter*>(parameters[p])->paramID.toStdString(), hashedParameterIdentifier(expectedIds[p]));
        EXPECT_EQ(dynamic_cast<FloatParameter*>(parameters[p])->getVersionHint(), 1);
        EXPECT_TRUE(parameters[p]->isAutomatable());
    }
    EXPECT_EQ(dynamic_cast<EnumParameter*>(parameters[0]), nullptr);
    EXPECT_NE(dynamic_cast<EnumParameter*>(parameters[1]), nullptr);

    auto& bypass = *parameters[0];
    auto& sphere = *parameters[1];
    EXPECT_EQ(bypass.getText(1.0f, 10), "1.00");
    EXPECT_EQ(sphere.getText(1.0f, 10), "2");
    EXPECT_EQ(sphere.getText(0.25f, 10), "0") << "0.5 rounds to the even 0";
    EXPECT_EQ(sphere.getText(0.75f, 10), "2") << "1.5 rounds to the even 2";
    EXPECT_FLOAT_EQ(sphere.getValueForText("2"), 1.0f);
    EXPECT_FLOAT_EQ(bypass.getValueForText("1"), 1.0f);
    EXPECT_FLOAT_EQ(sphere.getValueForText("abc"), 0.0f);
    EXPECT_EQ(sphere.getName(3), "SPH");
    EXPECT_EQ(sphere.getName(0), "");
    EXPECT_EQ(bypass.getNumSteps(), 2);
    EXPECT_EQ(sphere.getNumSteps(), 3);
    EXPECT_TRUE(sphere.isDiscrete());
    EXPECT_TRUE(bypass.isDiscrete());
    EXPECT_FLOAT_EQ(sphere.getDefaultValue(), 0.5f);
    EXPECT_EQ(rig.adapter.getNotifySet(), (std::set<ParameterIndex>{0, 1, 2}));
}

TEST(HostParameters, SettingAValueQueuesItOnlyWhenItDiffers)
{
    Rig rig;
    rig.prepare();
    auto& sphere = rig.parameter(1);
    sphere.setValue(0.5f); // the current value: nothing queued
    sphere.setValue(1.0f);
    EXPECT_FLOAT_EQ(sphere.getValue(), 1.0f) << "read back at once from the shadow";
    rig.block();
    EXPECT_EQ(rig.patch->values[1], 2.0);
}

TEST(HostParameters, MetaComesFromTheItemsOwnIndex)
{
    nlohmann::json description = parse(descriptionText);
    // Listed out of order: the meta for runtime index 2 stands first.
    description["parameters"] = nlohmann::json::array(
        {{{"index", 2}, {"meta", {{"automate", false}, {"notify", false}, {"versionhint", 2}}}}, {{"index", 0}}, {{"index", 1}}});
    Rig rig(description);
    auto* contour = dynamic_cast<FloatParameter*>(rig.adapter.getParameters()[2]);
    ASSERT_NE(contour, nullptr);
    EXPECT_FALSE(contour->isAutomatable());
    EXPECT_EQ(contour->getVersionHint(), 2);
    EXPECT_TRUE(rig.adapter.getParameters()[0]->isAutomatable());
    EXPECT_EQ(rig.adapter.getNotifySet(), (std::set<ParameterIndex>{0, 1}));
}

TEST(Adapter, BusesComeFromThePortsOrTheChannelCounts)
{
    const auto signal = [](int index, const char* bus = nullptr) {
        nlohmann::json port = {{"type", "signal"}, {"index", index}, {"tag", "t"}};
        if (bus != nullptr)
            port["meta"] = {{"bus", bus}};
        return port;
    };
    const struct {
        const char* name;
        nlohmann::json inlets, outlets;
        std::vector<std::pair<std::string, int>> inputs, outputs;
        bool reported;
    } cases[] = {
        {"the plug-in's ports", parse(descriptionText)["inlets"], parse(descriptionText)["outlets"], {{"Input", 2}}, {{"Output", 2}},
            false},
        {"no inlets", nullptr, parse(descriptionText)["outlets"], {{"Input", 2}}, {{"Output", 2}}, false},
        {"no outlets", parse(descriptionText)["inlets"], nullptr, {{"Input", 2}}, {{"Output", 2}}, false},
        {"named buses", {signal(1), signal(2, "side"), signal(3), {{"type", "midi"}}, {{"type", "signal"}, {"index", 4}}}, {signal(1)},
            {{"Input", 2}, {"side", 1}}, {{"Output", 1}}, false},
        {"a numeric type", {{{"type", 3}, {"index", 1}, {"tag", "in1"}}}, parse(descriptionText)["outlets"], {{"Input", 2}},
            {{"Output", 2}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json description = parse(descriptionText);
        description.erase("inlets");
        description.erase("outlets");
        if (!c.inlets.is_null())
            description["inlets"] = c.inlets;
        if (!c.outlets.is_null())
            description["outlets"] = c.outlets;
        testing::internal::CaptureStderr();
        Rig rig(description);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("exception processing inlet json") != std::string::npos, c.reported) << errors;
        for (const bool isInput : {true, false}) {
            const auto& expected = isInput ? c.inputs : c.outputs;
            ASSERT_EQ(rig.adapter.getBusCount(isInput), int(expected.size()));
            for (int b = 0; b < int(expected.size()); ++b) {
                EXPECT_EQ(rig.adapter.getBus(isInput, b)->getName().toStdString(), expected[b].first);
                EXPECT_EQ(rig.adapter.getBus(isInput, b)->getNumberOfChannels(), expected[b].second);
            }
        }
    }
}

TEST(Adapter, ProgramsAreTheInitialStateAndTheFactoryPresets)
{
    const struct {
        const char* presets;
        int programs;
        bool reported;
    } cases[] = {{"[]", 1, false}, {"{}", 1, false}, {"null", 1, false}, {presetsText, 2, false},
        {R"([{"name": "a", "preset": {}}, {"name": "b"}])", 1, true}, {R"([{"name": 3, "preset": {}}])", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presets);
        testing::internal::CaptureStderr();
        Rig rig(parse(descriptionText), parse(c.presets));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rig.adapter.getNumPrograms(), c.programs);
        EXPECT_EQ(errors.find("exception reading presets json ") != std::string::npos, c.reported) << errors;
    }
    Rig rig;
    EXPECT_EQ(rig.adapter.getProgramName(0), "initial");
    EXPECT_EQ(rig.adapter.getProgramName(1), "untitled");
    EXPECT_EQ(rig.adapter.getProgramName(2), "");
    EXPECT_EQ(rig.adapter.getProgramName(-1), "");
}

namespace {
// A prepared adapter past its first block, whose host listens.
class AdapterWithHost : public testing::Test {
protected:
    AdapterWithHost()
    {
        rig.prepare();
        rig.block();
        rig.pump(); // the start-up notices
        rig.adapter.addListener(&host);
    }
    ~AdapterWithHost() override { rig.adapter.removeListener(&host); }

    Rig rig;
    HostListener host;
};
} // namespace

TEST_F(AdapterWithHost, AProgramChangeReachesTheHostWithGestures)
{
    rig.adapter.setCurrentProgram(1);
    EXPECT_EQ(rig.adapter.getCurrentProgram(), 1);
    // At once: the parameters report the program's values, and the host
    // hears of those that change.
    EXPECT_FLOAT_EQ(rig.parameter(1).getValue(), 0.0f);
    EXPECT_FLOAT_EQ(rig.parameter(2).getValue(), 1.0f);
    EXPECT_EQ(host.log, (std::vector<std::string>{"begin 1", "value 1 0.00", "end 1", "begin 2", "value 2 1.00", "end 2"}));
    host.log.clear();
    rig.block();
    rig.pump();
    EXPECT_EQ(rig.patch->values[1], 0.0);
    EXPECT_EQ(rig.patch->values[2], 2.0);
    // Then the patch reports every parameter the preset sets: the host knows
    // those values already and is not told again (a late repeat could undo
    // what the host changed meanwhile).
    EXPECT_TRUE(host.log.empty());
    EXPECT_FLOAT_EQ(rig.parameter(1).getValue(), 0.0f);
    EXPECT_FLOAT_EQ(rig.parameter(2).getValue(), 1.0f);

    // Back to the state the adapter started with.
    host.log.clear();
    rig.adapter.setCurrentProgram(0);
    rig.block();
    rig.pump();
    EXPECT_EQ(rig.patch->values[1], 1.0);
    EXPECT_EQ(rig.patch->values[2], 1.0);

    // A program the list does not have changes nothing.
    host.log.clear();
    rig.adapter.setCurrentProgram(5);
    rig.block();
    rig.pump();
    EXPECT_EQ(rig.adapter.getCurrentProgram(), 0);
    EXPECT_TRUE(host.log.empty());
}

// The host sets a parameter on its own thread while the message thread
// delivers the patch's report of the program's value, a report that was
// current when the delivery looked at it: the host's change stays, the patch
// gets it, and the host is not told the older value (it would set that one
// again, and save it).
TEST_F(AdapterWithHost, AReportTheHostsChangeOvertookIsNeitherAppliedNorTold)
{
    rig.adapter.setCurrentProgram(1);
    rig.block();
    host.log.clear();
    rig.parameter(2).setValue(0.0f);
    rig.adapter.handleParameterEvent(ParameterEvent{2, 0, 2.0}); // the program's CONTOUR
    EXPECT_FLOAT_EQ(rig.parameter(2).getValue(), 0.0f);
    EXPECT_TRUE(host.log.empty());
    for (int b = 0; b < 4; ++b) {
        rig.block();
        rig.pump();
    }
    EXPECT_EQ(rig.patch->values[2], 0.0);
    EXPECT_FLOAT_EQ(rig.parameter(2).getValue(), 0.0f);
    EXPECT_TRUE(host.log.empty());
    juce::MemoryBlock saved;
    rig.adapter.getStateInformation(saved);
    EXPECT_NE(saved.toString().indexOf("\"CONTOUR\":{\"value\":0"), -1) << saved.toString();
}

TEST_F(AdapterWithHost, AMidiControlChangeReachesTheHostWithAGesture)
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 0), 100);
    rig.block(512, &midi);
    rig.block(); // changes go out at most every 15 ms of engine time
    EXPECT_TRUE(host.log.empty()) << "the host hears of it on the message thread";
    // The message thread's poll, however slow the machine.
    for (int round = 0; round < 40 && host.log.size() < 3; ++round)
        rig.pump();
    EXPECT_EQ(host.log, (std::vector<std::string>{"begin 1", "value 1 0.00", "end 1"}));

    // A change the host made itself does not come back.
    host.log.clear();
    rig.parameter(1).setValue(1.0f);
    rig.block();
    rig.pump();
    EXPECT_EQ(rig.patch->values[1], 2.0);
    EXPECT_TRUE(host.log.empty());
}

TEST_F(AdapterWithHost, TheLatencyMessageSetsTheLatency)
{
    rig.patch->latencyToReport = 64.9;
    rig.block();
    rig.pump();
    EXPECT_EQ(rig.adapter.getLatencySamples(), 64);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "latency"), 1);
}

// After a reset or a preparation the engine hears the play head as a new
// instance's engine does: all it gives, with the next block.
TEST(Adapter, PlayHeadChangesBecomeEventsOnlyWhenTheyChangeAndAllOfItAfterARestart)
{
    Rig rig;
    rig.prepare();
    TestPlayHead playHead;
    rig.adapter.setPlayHead(&playHead);
    playHead.position.setBpm(120.0);
    playHead.position.setTimeSignature(juce::AudioPlayHead::TimeSignature{3, 4});
    playHead.position.setPpqPosition(4.0);
    rig.block();
    rig.block();
    playHead.position.setBpm(121.0);
    playHead.position.setIsPlaying(true);
    rig.block();
    playHead.position.setPpqPosition(5.0);
    rig.block();
    const std::vector<std::string> all{"tempo 121", "signature 3/4", "beat 5", "transport 1"};
    for (const auto& [what, restart] : {std::pair<const char*, std::function<void()>>{"a reset", [&] { rig.adapter.reset(); }},
             {"a preparation", [&] { rig.prepare(); }}}) {
        SCOPED_TRACE(what);
        rig.patch->received.clear();
        restart();
        rig.block();
        rig.block();
        EXPECT_EQ(rig.patch->received, all);
    }
    rig.adapter.setPlayHead(nullptr);
    rig.patch->received.clear();
    rig.block();
    rig.block();
    EXPECT_TRUE(rig.patch->received.empty());

    Rig fresh;
    fresh.prepare();
    fresh.adapter.setPlayHead(&playHead);
    fresh.block();
    fresh.adapter.setPlayHead(nullptr);
    EXPECT_EQ(fresh.patch->received, all) << "a new instance";
}

TEST(Adapter, MidiGoesInAndOutAtItsSamplePositions)
{
    Rig rig;
    rig.prepare(48000, 512);
    rig.block();
    const double start = rig.adapter.getCoreObject().getEngine().getCurrentTime();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, std::uint8_t(100)), 480);
    midi.addEvent(juce::MidiMessage::programChange(1, 5), 480);
    const std::uint8_t sysex[] = {0xF0, 0x7E, 0x01, 0x02, 0xF7};
    midi.addEvent(sysex, 5, 10); // has no runtime form: dropped, not cut
    rig.block(512, &midi);
    ASSERT_EQ(rig.patch->received.size(), 2u);
    EXPECT_EQ(rig.patch->received[0], "midi 3 144 @" + std::to_string(start + 10.0));
    EXPECT_EQ(rig.patch->received[1], "midi 2 192 @" + std::to_string(start + 10.0));
    std::vector<std::pair<int, int>> out;
    for (const auto message : midi)
        out.emplace_back(message.samplePosition, message.numBytes);
    EXPECT_EQ(out, (std::vector<std::pair<int, int>>{{480, 3}, {480, 2}}));
}

TEST(Adapter, BlocksConvertAndABlockBeforePreparationIsSilent)
{
    Rig rig;
    rig.block(256);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 256; ++s)
            ASSERT_EQ(rig.lastOutput.getSample(c, s), 0.0f) << "never converter memory the engine did not write";
    rig.prepare(48000, 512);
    for (const int n : {512, 256, 100}) {
        rig.block(n);
        EXPECT_EQ(rig.lastOutput.getSample(1, n - 1), 0.5f);
    }
    // A block longer than announced runs in pieces of the prepared size.
    rig.prepare(48000, 256);
    const double start = rig.adapter.getCoreObject().getEngine().getCurrentTime();
    juce::MidiBuffer late;
    late.addEvent(juce::MidiMessage::noteOn(1, 60, std::uint8_t(100)), 960);
    rig.patch->largestBlock = 0;
    rig.block(1000, &late);
    EXPECT_EQ(rig.patch->largestBlock, 256u);
    EXPECT_EQ(rig.lastOutput.getSample(0, 999), 0.5f);
    EXPECT_EQ(rig.patch->received.back(), "midi 3 144 @" + std::to_string(start + 20.0)) << "in the piece that holds its time";

    juce::AudioBuffer<double> doubles(2, 64);
    for (int s = 0; s < 64; ++s)
        doubles.setSample(0, s, 0.25);
    doubles.clear(1, 0, 64);
    juce::MidiBuffer none;
    rig.adapter.processBlock(doubles, none);
    EXPECT_EQ(doubles.getSample(0, 63), 0.125) << "in place";
}

// A patch that takes only blocks of its prepared size gets them through the
// FIFO, whatever the host sends: its output comes out one block less one
// sample later, and MIDI keeps its place in that timeline, both ways.
TEST(Adapter, AFixedBlockPatchRunsBehindTheFifo)
{
    Rig rig;
    rig.patch->fixedBlocks = true;
    rig.prepare(48000, 100);
    ASSERT_TRUE(rig.adapter.usesFixedBlocks());
    EXPECT_EQ(rig.adapter.fixedBlockLatency(), 99u);

    // A ramp in, host blocks of changing sizes; half the ramp out, 99 later.
    const int sizes[] = {1, 37, 250, 100, 3, 99, 1000, 10};
    std::vector<float> out;
    int t = 0;
    juce::MidiBuffer none;
    for (const int n : sizes) {
        juce::AudioBuffer<float> buffer(2, n);
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < n; ++s)
                buffer.setSample(c, s, float(t + s + 1));
        rig.adapter.processBlock(buffer, none);
        for (int s = 0; s < n; ++s) {
            out.push_back(buffer.getSample(0, s));
            EXPECT_EQ(buffer.getSample(1, s), buffer.getSample(0, s));
        }
        t += n;
    }
    for (int i = 0; i < t; ++i)
        ASSERT_EQ(out[size_t(i)], i < 99 ? 0.0f : 0.5f * float(i - 99 + 1)) << i;
    EXPECT_EQ(rig.patch->largestBlock, 100u);
    EXPECT_EQ(rig.patch->smallestBlock, 100u);

    // MIDI: t = 1500 samples are in; the FIFO holds 0 of the next block.
    // A note at position 30 of a 50-sample block waits (no patch block runs)
    // and reaches the patch at its time in the FIFO's timeline; the patch
    // sends it back at that time, which the host hears 99 samples later.
    const double msPerSample = 1000.0 / 48000;
    const double engineTime = rig.adapter.getCoreObject().getEngine().getCurrentTime();
    rig.patch->received.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, std::uint8_t(100)), 30);
    juce::AudioBuffer<float> buffer(2, 50);
    buffer.clear();
    rig.adapter.processBlock(buffer, midi);
    EXPECT_TRUE(rig.patch->received.empty()) << "no patch block ran yet";
    EXPECT_TRUE(midi.isEmpty());
    std::vector<std::pair<int, int>> heard; // host sample, status
    int done = 1550;
    // One buffer for the host's MIDI, as hosts keep: the adapter's output
    // never grows it.
    juce::MidiBuffer back;
    for (const int n : {70, 60, 17, 64}) {
        juce::AudioBuffer<float> more(2, n);
        more.clear();
        back.clear();
        rig.adapter.processBlock(more, back);
        for (const auto message : back)
            heard.emplace_back(done + message.samplePosition, message.data[0]);
        done += n;
    }
    ASSERT_EQ(rig.patch->received.size(), 1u);
    EXPECT_EQ(rig.patch->received[0], "midi 3 144 @" + std::to_string(engineTime + 30 * msPerSample));
    EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{1500 + 30 + 99, 144}}));
}

// A mono input feeds both of the patch's inputs, with fixed blocks and
// without.
TEST(Adapter, AMonoInputFeedsBothPatchInputs)
{
    for (const bool fixed : {false, true}) {
        Rig rig;
        rig.patch->fixedBlocks = fixed;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::mono());
        layout.outputBuses.add(juce::AudioChannelSet::stereo());
        ASSERT_TRUE(rig.adapter.setBusesLayout(layout));
        rig.prepare(48000, 64);
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer none;
        for (int round = 0; round < 2; ++round) {
            for (int s = 0; s < 64; ++s) {
                buffer.setSample(0, s, 0.5f);
                buffer.setSample(1, s, 9.0f); // whatever the host left in the output channel
            }
            rig.adapter.processBlock(buffer, none);
        }
        EXPECT_EQ(buffer.getSample(0, 63), 0.25f) << (fixed ? "fixed" : "host blocks");
        EXPECT_EQ(buffer.getSample(1, 63), 0.25f) << (fixed ? "fixed" : "host blocks");

        juce::AudioBuffer<double> doubles(2, 64);
        for (int round = 0; round < 2; ++round) {
            for (int s = 0; s < 64; ++s) {
                doubles.setSample(0, s, 0.5);
                doubles.setSample(1, s, 9.0);
            }
            rig.adapter.processBlock(doubles, none);
        }
        EXPECT_EQ(doubles.getSample(1, 63), 0.25) << (fixed ? "fixed" : "host blocks");
    }
}

TEST(Adapter, StateRoundTripsAndGarbageKeepsIt)
{
    Rig rig;
    rig.prepare();
    rig.parameter(2).setValue(0.0f);
    rig.block();
    juce::MemoryBlock saved;
    rig.adapter.getStateInformation(saved);
    rig.parameter(2).setValue(1.0f);
    rig.block();
    ASSERT_EQ(rig.patch->values[2], 2.0);

    rig.adapter.setStateInformation(saved.getData(), int(saved.getSize()));
    EXPECT_FLOAT_EQ(rig.parameter(2).getValue(), 0.0f) << "the host parameters follow before the call returns";
    rig.block();
    EXPECT_EQ(rig.patch->values[2], 0.0) << "the next block applies the state";
    EXPECT_FLOAT_EQ(rig.parameter(2).getValue(), 0.0f);

    const std::string garbage = "{\"CONTOUR\": [1, \"x\"";
    testing::internal::CaptureStderr();
    rig.adapter.setStateInformation(garbage.c_str(), int(garbage.size()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.patch->values[2], 0.0);
}

namespace {
void expectLoaded(TestPatch& patch, int frames)
{
    ASSERT_EQ(patch.sample().getSize(), Index(frames) * 2 * sizeof(float));
    const auto* loaded = reinterpret_cast<const float*>(patch.sample().getData());
    EXPECT_EQ(loaded[2 * 10], 0.010f);
    EXPECT_EQ(loaded[2 * 10 + 1], -0.010f);
    EXPECT_EQ(patch.sample().getType().channels, 2u);
}
} // namespace

TEST(Adapter, ExternalDataRefsLoadFromTheNamedFilesAndFromTheWorker)
{
    const juce::MemoryBlock file = wavFile(100);
    BinaryDataImpl files;
    files.add("tone.wav", {static_cast<const char*>(file.getData()), file.getSize()});
    nlohmann::json description = parse(descriptionText);
    description["externalDataRefs"] = {{{"id", "sample"}, {"file", "tone.wav"}}, {{"id", "nothing"}, {"file", "missing.wav"}}};
    {
        Rig rig(description, parse(presetsText), files);
        rig.prepare();
        rig.block();
        expectLoaded(*rig.patch, 100);
        EXPECT_EQ(rig.adapter.getDataRefFileName("sample"), "tone.wav");
    }

    // The worker loads a file it is asked for; the block it replaces goes
    // back through the worker.
    const juce::File wav = juce::File::createTempFile(".wav");
    wav.replaceWithData(file.getData(), file.getSize());
    Rig rig(description, parse(presetsText), files);
    rig.prepare();
    rig.block();
    const juce::MemoryBlock longer = wavFile(300);
    wav.replaceWithData(longer.getData(), longer.getSize());
    rig.adapter.requestFileLoad("sample", wav.getFullPathName());
    for (int round = 0; round < 400 && rig.patch->sample().getSize() != 300 * 2 * sizeof(float); ++round) {
        juce::Thread::sleep(5);
        rig.block();
    }
    expectLoaded(*rig.patch, 300);
    wav.deleteFile();
}

// A derived processor's constructor runs after the adapter's: the worker must
// not be running yet (its run() would race the rest of the construction).
TEST(Adapter, TheWorkerStartsOnlyAfterConstruction)
{
    struct Derived : JuceAudioProcessor {
        Derived()
            : JuceAudioProcessor([] { return PatcherInterfacePtr(new TestPatch()); }, parse(descriptionText), parse(presetsText),
                BinaryDataImpl()),
              runningDuringConstruction(worker().isThreadRunning())
        {
        }
        bool runningDuringConstruction;
    };
    Derived prepared;
    EXPECT_FALSE(prepared.runningDuringConstruction);
    prepared.prepareToPlay(48000, 512);
    EXPECT_TRUE(prepared.worker().isThreadRunning());

    // The first poll of the message thread starts it too, as does a file
    // request.
    Derived polled;
    for (int round = 0; round < 100 && !polled.worker().isThreadRunning(); ++round)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_TRUE(polled.worker().isThreadRunning());
    Derived asked;
    asked.requestFileLoad("sample", "/nonexistent.wav");
    EXPECT_TRUE(asked.worker().isThreadRunning());
}

TEST(Adapter, TheWorkerIsWokenAndJoinedWhenTheAdapterGoes)
{
    auto rig = std::make_unique<Rig>();
    rig->prepare();
    EXPECT_TRUE(rig->adapter.worker().isThreadRunning());
    juce::Thread* worker = &rig->adapter.worker();
    // Asking it to exit wakes it from its 500 ms wait; the destructor then
    // waits for it to end on its own.
    worker->signalThreadShouldExit();
    worker->notify();
    EXPECT_TRUE(worker->waitForThreadToExit(10000));
    rig.reset();
}

namespace {
// The adapter as a host destroys it: a derived processor whose destructor
// stops the message thread's work first, counting the waits.
struct WatchedAdapter : JuceAudioProcessor {
    explicit WatchedAdapter(std::atomic<int>& waitCount)
        : JuceAudioProcessor([] { return PatcherInterfacePtr(new TestPatch()); }, parse(descriptionText), parse(presetsText),
            BinaryDataImpl()),
          waits(waitCount)
    {
    }
    ~WatchedAdapter() override { stopMessageThreadWork(); }
    void onWaitForMessageThreadWork() noexcept override { waits.fetch_add(1); }
    using JuceAudioProcessor::stopMessageThreadWork;
    std::atomic<int>& waits;
};

// Blocks of silence, the first with `midi` when given.
void runBlocks(JuceAudioProcessor& adapter, int count, juce::MidiBuffer* midi = nullptr)
{
    juce::AudioBuffer<float> buffer(2, 512);
    for (int b = 0; b < count; ++b) {
        buffer.clear();
        juce::MidiBuffer none;
        adapter.processBlock(buffer, b == 0 && midi != nullptr ? *midi : none);
    }
}

// A change of SPHERE to 0 that the patch reports, queued for the message
// thread (changes go out at most every 15 ms of engine time).
void queueReport(JuceAudioProcessor& adapter)
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 0), 0);
    runBlocks(adapter, 3, &midi);
}

bool waitUntil(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
} // namespace

// A host may destroy the processor on its own thread while the message thread
// delivers the engine's notices (the LV2 client runs a message thread of its
// own). The destruction waits for the delivery under way, which ends against
// a whole processor, engine and patcher.
TEST(Adapter, DestructionWaitsForADeliveryUnderWayOnTheMessageThread)
{
    // The host hears of the report inside the delivery, and holds it there
    // until the destruction has started to wait (for good if it never does).
    struct Holding : HostListener {
        void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor* p, int index) override
        {
            HostListener::audioProcessorParameterChangeGestureBegin(p, index);
            entered.store(true);
            while (waits.load() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            released.store(true);
        }
        std::atomic<int> waits{0};
        std::atomic<bool> entered{false};
        std::atomic<bool> released{false};
        std::atomic<bool> drained{false};
    };
    // Shared with the message thread, which may outlive the test.
    const auto host = std::make_shared<Holding>();

    auto adapter = std::make_unique<WatchedAdapter>(host->waits);
    adapter->prepareToPlay(48000, 512);
    runBlocks(*adapter, 1);
    adapter->handleAsyncUpdate(); // the start-up notices
    queueReport(*adapter);
    adapter->addListener(host.get());

    std::thread messageThread([host, target = adapter.get()] {
        target->handleAsyncUpdate();
        host->drained.store(true);
    });
    ASSERT_TRUE(waitUntil([&] { return host->entered.load(); }));
    std::atomic<bool> destroyed{false};
    std::thread hostThread([&] {
        adapter.reset();
        destroyed.store(true);
    });
    EXPECT_TRUE(waitUntil([&] { return destroyed.load(); }));
    EXPECT_EQ(host->waits.load(), 1) << "the destruction did not wait for the delivery";
    if (!host->released.load()) {
        // The processor went while the delivery is still held: that thread
        // cannot be joined.
        messageThread.detach();
        hostThread.join();
        return;
    }
    messageThread.join();
    hostThread.join();
    EXPECT_TRUE(host->drained.load());
    EXPECT_EQ(host->log, (std::vector<std::string>{"begin 1", "value 1 0.00", "end 1"}));
}

// Once the message thread's work is stopped a drain delivers nothing, and
// stopping again (the adapter's own destructor) does not wait for itself.
TEST(Adapter, NoDeliveryAfterTheMessageThreadWorkStopped)
{
    std::atomic<int> waits{0};
    HostListener host;
    {
        WatchedAdapter adapter(waits);
        adapter.prepareToPlay(48000, 512);
        runBlocks(adapter, 1);
        adapter.handleAsyncUpdate(); // the start-up notices
        adapter.addListener(&host);
        adapter.stopMessageThreadWork();
        queueReport(adapter);
        adapter.handleAsyncUpdate();
        EXPECT_TRUE(host.log.empty());
    }
    EXPECT_EQ(waits.load(), 0);
}

// A block that fails inside the patch reaches the host as silence, in either
// precision, and the next block runs again.
TEST(Adapter, NothingLeavesAFailingBlock)
{
    Rig rig;
    rig.prepare();
    rig.patch->failBlocks = true;
    EXPECT_NO_THROW(rig.block());
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 512; ++s)
            ASSERT_EQ(rig.lastOutput.getSample(c, s), 0.0f);
    juce::AudioBuffer<double> wide(2, 512);
    wide.clear();
    wide.setSample(0, 0, 1.0);
    juce::MidiBuffer midi;
    EXPECT_NO_THROW(rig.adapter.processBlock(wide, midi));
    EXPECT_EQ(wide.getSample(0, 0), 0.0);
    rig.patch->failBlocks = false;
    rig.block();
    EXPECT_EQ(rig.lastOutput.getSample(0, 100), 0.5f);
}
