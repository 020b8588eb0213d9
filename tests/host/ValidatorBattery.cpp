// The checks a strict plug-in validator runs, on each built bundle, through
// the same hosting as the command-line host: the bundle is loaded by the
// framework's VST3 or LV2 host code and driven as a host application would.
#include "host/render/PluginHost.h"

#if VANTIDE_BATTERY_COUNTS_ALLOCATIONS
#include "HostAllocationCounter.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace vantide::host;

struct Bundle {
    const char* name;
    PluginFormat format;
    const char* path;
    const char* reference; // the stand-in plug-in with the same wrapper
};

// The bundle the environment variable names (installed copies, say), or the
// one this build made.
const char* bundleOr(const char* variable, const char* built)
{
    const char* named = std::getenv(variable);
    return named != nullptr && named[0] != '\0' ? named : built;
}

const Bundle bundles[] = {
    {"VST3", PluginFormat::vst3, bundleOr("VANTIDE_BATTERY_VST3_BUNDLE", VANTIDE_BATTERY_VST3), VANTIDE_REFERENCE_VST3},
    {"LV2", PluginFormat::lv2, bundleOr("VANTIDE_BATTERY_LV2_BUNDLE", VANTIDE_BATTERY_LV2), VANTIDE_REFERENCE_LV2},
};

constexpr double rates[] = {44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
constexpr int blockSizes[] = {1, 7, 32, 64, 512, 1000, 4096};

PluginHost& host()
{
    static PluginHost instance;
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> open(const char* path, PluginFormat format, double rate, int block)
{
    auto plugin = host().load(juce::File(path), format, rate, block);
    auto layout = plugin->getBusesLayout();
    layout.inputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE(plugin->setBusesLayout(layout));
    return plugin;
}

void prepare(juce::AudioPluginInstance& plugin, double rate, int block)
{
    plugin.prepareToPlay(rate, block);
    dispatchPendingMessages();
}

// Fills the buffer's first `frames` samples with noise at -12 dBFS.
void fillNoise(juce::AudioBuffer<float>& buffer, int frames, std::mt19937& rng)
{
    std::uniform_real_distribution<float> d(-0.25f, 0.25f);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(ch, i, d(rng));
}

// Empty when every output sample is a normal number or zero.
std::string faultIn(const juce::AudioBuffer<float>& buffer, int frames)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i) {
            const float x = buffer.getSample(ch, i);
            if (!std::isfinite(x) || std::fpclassify(x) == FP_SUBNORMAL)
                return "sample " + std::to_string(i) + " of channel " + std::to_string(ch) + " is " + std::to_string(x);
        }
    return {};
}

// Runs `frames` samples of noise through the plug-in in blocks that `nextSize`
// chooses; the first fault found, or empty.
template <typename NextSize>
std::string runNoise(juce::AudioPluginInstance& plugin, std::int64_t frames, int maximum, NextSize&& nextSize, std::mt19937& rng)
{
    juce::AudioBuffer<float> buffer(2, maximum);
    juce::MidiBuffer midi;
    for (std::int64_t done = 0; done < frames;) {
        const int n = std::min<int>(nextSize(), maximum);
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, n);
        fillNoise(view, n, rng);
        plugin.processBlock(view, midi);
        if (auto fault = faultIn(view, n); !fault.empty())
            return fault + " (block of " + std::to_string(n) + " at " + std::to_string(done) + ")";
        done += n;
    }
    return {};
}

// The count of values a parameter takes: the product's choices, or the steps
// the format reports; 0 for a continuous parameter.
int choicesOf(juce::AudioProcessorParameter& p)
{
    const auto name = p.getName(64);
    if (name == "SPHERE" || name == "CONTOUR")
        return 3;
    if (name.equalsIgnoreCase("bypass"))
        return 2;
    const int steps = p.getNumSteps();
    return steps >= 2 && steps <= 1000 ? steps : 0;
}

// The parameters a host's automation drives. The VST3 wrapper's
// program-change parameter stands for the program list, which the programs
// check switches; its MIDI controller stand-ins are not automatable. Of the
// parameters called bypass, the host drives the one the format designates
// (in LV2 the enabled port, a bypass of the host's beside the plug-in's own).
std::vector<juce::AudioProcessorParameter*> automatedParameters(juce::AudioProcessor& plugin)
{
    auto* bypass = findParameter(plugin, "bypass");
    std::vector<juce::AudioProcessorParameter*> found;
    for (auto* p : plugin.getParameters()) {
        const auto name = p->getName(64);
        if (p->isAutomatable() && name != "Program" && (!name.equalsIgnoreCase("bypass") || p == bypass))
            found.push_back(p);
    }
    return found;
}

std::vector<float> parameterValues(juce::AudioProcessor& plugin)
{
    std::vector<float> values;
    for (auto* p : automatedParameters(plugin))
        values.push_back(p->getValue());
    return values;
}

// Random values that the parameters hold exactly: one of its choices for a
// parameter of choices.
void randomiseParameters(juce::AudioProcessor& plugin, std::mt19937& rng)
{
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (auto* p : automatedParameters(plugin)) {
        float value = d(rng);
        if (const int choices = choicesOf(*p); choices > 0)
            value = std::round(value * static_cast<float>(choices - 1)) / static_cast<float>(choices - 1);
        p->setValueNotifyingHost(value);
    }
}

juce::MemoryBlock stateOf(juce::AudioProcessor& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation(block);
    return block;
}

void processSilence(juce::AudioPluginInstance& plugin, int frames, int block)
{
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int done = 0; done < frames; done += block) {
        buffer.clear();
        plugin.processBlock(buffer, midi);
    }
}

// One block of noise as a host plays it, with the message loop served after
// it.
void playBlock(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer, std::mt19937& rng)
{
    juce::MidiBuffer midi;
    fillNoise(buffer, buffer.getNumSamples(), rng);
    plugin.processBlock(buffer, midi);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

void PrintTo(const Bundle& bundle, std::ostream* os) { *os << bundle.name << " " << bundle.path; }

// Half a second of silence with the message loop running between blocks, as
// in a host: what the plug-in applies later (a choice's fade, a restored
// state) has been applied and reported.
void settle(juce::AudioPluginInstance& plugin)
{
    for (int i = 0; i < 10; ++i) {
        processSilence(plugin, 2400, 512);
        dispatchPendingMessages();
    }
}

class Battery : public ::testing::TestWithParam<Bundle> {
protected:
    std::unique_ptr<juce::AudioPluginInstance> open(double rate = 48000.0, int block = 512)
    {
        return ::open(GetParam().path, GetParam().format, rate, block);
    }
    std::mt19937 rng{20261212};
};

TEST_P(Battery, PluginInformationAndLatency)
{
    const auto description = host().describe(juce::File(GetParam().path), GetParam().format);
    EXPECT_FALSE(description.name.isEmpty());
    EXPECT_FALSE(description.manufacturerName.isEmpty());
    EXPECT_FALSE(description.isInstrument);
    EXPECT_EQ(description.numInputChannels, 2);
    EXPECT_EQ(description.numOutputChannels, 2);

    auto plugin = open();
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);
    for (const char* name : {"bypass", "SPHERE", "CONTOUR"})
        EXPECT_NE(findParameter(*plugin, name), nullptr) << name;
    for (auto* p : plugin->getParameters()) {
        EXPECT_FALSE(p->getName(64).isEmpty());
        const float value = p->getValue();
        EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << p->getName(64);
        EXPECT_TRUE(p->getDefaultValue() >= 0.0f && p->getDefaultValue() <= 1.0f) << p->getName(64);
        EXPECT_FALSE(p->getText(value, 64).isEmpty()) << p->getName(64);
    }
    for (double rate : rates) {
        const int before = plugin->getLatencySamples();
        prepare(*plugin, rate, 512);
        processSilence(*plugin, 512, 512);
        EXPECT_GT(reportedLatency(*plugin, before), 0) << rate;
        plugin->releaseResources();
    }
}

TEST_P(Battery, OpenAndClose100Times)
{
    for (int i = 0; i < 100; ++i) {
        auto plugin = open();
        if (i % 2 == 0) {
            prepare(*plugin, 48000.0, 512);
            ASSERT_EQ(runNoise(
                          *plugin, 512, 512, [] { return 512; }, rng),
                "")
                << "opening " << i;
            plugin->releaseResources();
        }
    }
}

TEST_P(Battery, ProgramsSwitchedAtRandom)
{
    auto plugin = open();
    prepare(*plugin, 48000.0, 512);
    const int programs = plugin->getNumPrograms();
    ASSERT_GE(programs, 1);
    for (int i = 0; i < programs; ++i)
        plugin->getProgramName(i);
    std::uniform_int_distribution<int> pick(0, programs - 1);
    for (int i = 0; i < 50; ++i) {
        const int program = pick(rng);
        plugin->setCurrentProgram(program);
        dispatchPendingMessages();
        ASSERT_EQ(runNoise(
                      *plugin, 1024, 512, [] { return 512; }, rng),
            "")
            << "program " << program;
        EXPECT_EQ(plugin->getCurrentProgram(), program);
    }
}

TEST_P(Battery, AudioAtEveryRateAndBlockSize)
{
    auto plugin = open();
    for (double rate : rates)
        for (int block : blockSizes) {
            prepare(*plugin, rate, block);
            EXPECT_EQ(runNoise(
                          *plugin, 8192, block, [block] { return block; }, rng),
                "")
                << rate << " Hz, block " << block;
            plugin->releaseResources();
        }
}

TEST_P(Battery, VaryingBlockSizesUpToThePreparedMaximum)
{
    auto plugin = open();
    for (int maximum : {64, 512, 4096}) {
        prepare(*plugin, 48000.0, maximum);
        std::uniform_int_distribution<int> size(1, maximum);
        int turn = 0;
        EXPECT_EQ(runNoise(
                      *plugin, 48000, maximum, [&] { return ++turn % 5 == 0 ? maximum : size(rng); }, rng),
            "")
            << "maximum " << maximum;
        plugin->releaseResources();
    }
}

TEST_P(Battery, RatesAndBlockSizesWithoutReleasingResources)
{
    auto plugin = open();
    for (double rate : rates)
        for (int block : {1, 64, 4096}) {
            prepare(*plugin, rate, block);
            EXPECT_EQ(runNoise(
                          *plugin, 8192, block, [block] { return block; }, rng),
                "")
                << rate << " Hz, block " << block;
        }
    plugin->releaseResources();
}

TEST_P(Battery, StateSavedRandomisedAndRestored)
{
    auto plugin = open();
    prepare(*plugin, 48000.0, 512);
    for (int round = 0; round < 5; ++round) {
        randomiseParameters(*plugin, rng);
        settle(*plugin);
        const auto saved = stateOf(*plugin);
        const auto values = parameterValues(*plugin);
        ASSERT_GT(saved.getSize(), 0u);

        randomiseParameters(*plugin, rng);
        settle(*plugin);
        plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        settle(*plugin);

        const auto restored = parameterValues(*plugin);
        const auto automated = automatedParameters(*plugin);
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(restored[i], values[i], 1e-6) << automated[i]->getName(64);
        EXPECT_TRUE(stateOf(*plugin) == saved) << "round " << round;
    }
}

TEST_P(Battery, AutomationIn32SampleSubBlocks)
{
    auto plugin = open();
    prepare(*plugin, 48000.0, 512);
    const auto parameters = automatedParameters(*plugin);
    ASSERT_FALSE(parameters.empty());
    std::uniform_int_distribution<std::size_t> which(0, parameters.size() - 1);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    EXPECT_EQ(runNoise(
                  *plugin, 48000 * 3, 32,
                  [&] {
                      parameters[which(rng)]->setValueNotifyingHost(value(rng));
                      return 32;
                  },
                  rng),
        "");
}

TEST_P(Battery, ParametersFromFourThreadsWhileAudioRuns)
{
    auto plugin = open();
    prepare(*plugin, 48000.0, 512);
    const auto parameters = automatedParameters(*plugin);
    ASSERT_FALSE(parameters.empty());
    std::atomic<bool> running{true};
    std::vector<std::thread> setters;
    for (unsigned t = 0; t < 4; ++t)
        setters.emplace_back([&, t] {
            std::mt19937 local(t);
            std::uniform_real_distribution<float> value(0.0f, 1.0f);
            while (running.load()) {
                parameters[local() % parameters.size()]->setValueNotifyingHost(value(local));
                std::this_thread::yield();
            }
        });
    const auto fault = runNoise(
        *plugin, 48000 * 4, 512, [] { return 512; }, rng);
    running.store(false);
    for (auto& t : setters)
        t.join();
    EXPECT_EQ(fault, "");
    dispatchPendingMessages();
}

// The plug-in's own state block inside the VST3 host's wrapper.
juce::MemoryBlock withComponentState(const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (xml == nullptr)
        return {};
    if (auto* child = xml->getChildByName("IComponent"))
        child->deleteAllTextElements(), child->addTextElement(component.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(*xml, out);
    return out;
}

TEST_P(Battery, GarbageAndTruncatedStateKeepTheCurrentState)
{
    auto plugin = open();
    prepare(*plugin, 48000.0, 512);
    randomiseParameters(*plugin, rng);
    processSilence(*plugin, 1024, 512);
    dispatchPendingMessages();
    const auto current = stateOf(*plugin);

    std::vector<juce::MemoryBlock> bad;
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t size :
        {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{333}, std::size_t{4096}, current.getSize()}) {
        juce::MemoryBlock block(size);
        for (std::size_t i = 0; i < size; ++i)
            block[i] = static_cast<char>(byte(rng));
        bad.push_back(block);
    }
    for (std::size_t size : {current.getSize() / 4, current.getSize() / 2, current.getSize() - 1})
        bad.emplace_back(current.getData(), size);
    if (GetParam().format == PluginFormat::vst3) {
        // Past the host's wrapper, to the plug-in itself.
        for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{64}, std::size_t{2000}}) {
            juce::MemoryBlock garbage(size);
            for (std::size_t i = 0; i < size; ++i)
                garbage[i] = static_cast<char>(byte(rng));
            bad.push_back(withComponentState(current, garbage));
        }
    }

    for (std::size_t i = 0; i < bad.size(); ++i) {
        plugin->setStateInformation(bad[i].getData(), static_cast<int>(bad[i].getSize()));
        dispatchPendingMessages();
        EXPECT_EQ(runNoise(
                      *plugin, 2048, 512, [] { return 512; }, rng),
            "")
            << "bad block " << i;
        EXPECT_TRUE(stateOf(*plugin) == current) << "bad block " << i << " of " << bad[i].getSize() << " bytes";
    }
}

// As a strict validator restores state: random values for every parameter
// and the program, save, other random values, restore; every value is back
// the moment the restore returns (a host reads them then) and stays back while
// 100 blocks run. The values are ones the parameters can hold (a choice of a
// parameter of choices: the framework's hosting keeps the number the host
// set, which the plug-in takes as its nearest choice).
//
// What each format lets a host see: the hosting passes the host's changes on
// with the next block, and the plug-in's own changes (a program's values)
// reach the host's copies with the next block too (a VST3 plug-in on Linux
// answers from a message thread of its own; an LV2 plug-in only ever answers
// from its blocks), so a block follows the program and the parameters before
// the save. VST3: the other values go in right before the restore, and the
// host reads the restored values and program from the plug-in as the restore
// returns. LV2: the hosting keeps the values it set and sends them with the
// next block whatever was restored meanwhile, and hears the restored ones
// with that block; it keeps its own record of the program. So for LV2 a block
// follows the other values, the values are read after the first block, and
// the program is not compared.
TEST_P(Battery, StateRestoredAtOnceAndStillAfterBlocks)
{
    const bool vst3 = GetParam().format == PluginFormat::vst3;
    auto plugin = open();
    prepare(*plugin, 48000.0, 512);
    const auto parameters = automatedParameters(*plugin);
    const int programs = plugin->getNumPrograms();
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::uniform_int_distribution<int> program(0, std::max(0, programs - 1));
    juce::AudioBuffer<float> buffer(2, 512);
    auto block = [&] { playBlock(*plugin, buffer, rng); };
    auto randomise = [&](bool blockAfterParameters) {
        plugin->setCurrentProgram(program(rng));
        block();
        for (auto* p : parameters) {
            float v = value(rng);
            if (const int choices = choicesOf(*p); choices > 0)
                v = std::round(v * static_cast<float>(choices - 1)) / static_cast<float>(choices - 1);
            p->setValue(v);
        }
        if (blockAfterParameters)
            block();
    };
    int failedRounds = 0;
    for (int round = 0; round < 100; ++round) {
        randomise(true);
        const auto saved = stateOf(*plugin);
        const auto values = parameterValues(*plugin);
        const int savedProgram = plugin->getCurrentProgram();
        ASSERT_GT(saved.getSize(), 0u);

        randomise(!vst3);
        plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));

        bool failed = false;
        auto check = [&](const char* when) {
            const auto now = parameterValues(*plugin);
            for (std::size_t i = 0; i < values.size(); ++i) {
                EXPECT_NEAR(now[i], values[i], 0.1f) << parameters[i]->getName(64) << " " << when << ", round " << round;
                failed = failed || std::abs(now[i] - values[i]) > 0.1f;
            }
            if (vst3) {
                EXPECT_EQ(plugin->getCurrentProgram(), savedProgram) << when << ", round " << round;
                failed = failed || plugin->getCurrentProgram() != savedProgram;
            }
        };
        if (!vst3)
            block();
        check(vst3 ? "as the restore returns" : "after the first block");
        for (int b = 0; b < 100; ++b)
            block();
        check("after 100 blocks");
        failedRounds += failed ? 1 : 0;
        if (failedRounds > 3)
            break;
    }
}

// The host saves and restores state every few milliseconds from its message
// thread while the audio thread renders in real time: no block is skipped,
// held back or changed. The restores bring back the state the render began
// with, so the output equals the same render without any of it.
TEST_P(Battery, SavingAndRestoringDuringRealTimeRenderingChangesNoBlock)
{
    constexpr double rate = 48000.0;
    constexpr int seconds = 10;
    for (const int block : {64, 512}) {
        SCOPED_TRACE("block " + std::to_string(block));
        const int blocks = static_cast<int>(rate) * seconds / block;
        // The input: noise, the same for both renders.
        std::vector<float> input(static_cast<std::size_t>(blocks) * block * 2);
        {
            std::mt19937 noise(static_cast<unsigned>(block));
            std::uniform_real_distribution<float> d(-0.25f, 0.25f);
            for (float& x : input)
                x = d(noise);
        }
        auto renderBlock = [&](juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer, int k) {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, input.data() + (static_cast<std::size_t>(k) * 2 + static_cast<std::size_t>(ch)) * block, block);
            juce::MidiBuffer midi;
            plugin.processBlock(buffer, midi);
        };

        // The reference, as fast as it goes and with nothing else going on.
        std::vector<float> reference(input.size());
        {
            auto plugin = open(rate, block);
            prepare(*plugin, rate, block);
            juce::AudioBuffer<float> buffer(2, block);
            for (int k = 0; k < blocks; ++k) {
                renderBlock(*plugin, buffer, k);
                for (int ch = 0; ch < 2; ++ch)
                    std::copy_n(buffer.getReadPointer(ch), block, reference.begin() + (static_cast<std::ptrdiff_t>(k) * 2 + ch) * block);
            }
            plugin->releaseResources();
        }

        auto plugin = open(rate, block);
        prepare(*plugin, rate, block);
        const auto initial = stateOf(*plugin);
        std::vector<float> output(input.size());
        std::atomic<int> rendered{0};
        std::thread audio([&] {
            juce::AudioBuffer<float> buffer(2, block);
            const auto period = std::chrono::duration<double>(block / rate);
            const auto start = std::chrono::steady_clock::now();
            for (int k = 0; k < blocks; ++k) {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * k));
                renderBlock(*plugin, buffer, k);
                for (int ch = 0; ch < 2; ++ch)
                    std::copy_n(buffer.getReadPointer(ch), block, output.begin() + (static_cast<std::ptrdiff_t>(k) * 2 + ch) * block);
                rendered.store(k + 1);
            }
        });
        // The host's message thread: a save or a restore every 3 to 11 ms,
        // counted per second of the clock while the render runs. (Counted by
        // the render's own position instead, a render that falls behind on a
        // busy machine and catches up in a burst would leave a second with
        // none.)
        std::mt19937 pace(static_cast<unsigned>(block) + 1);
        std::uniform_int_distribution<int> wait(3, 11);
        int saves = 0, restores = 0;
        std::vector<int> savesIn(seconds, 0), restoresIn(seconds, 0);
        const auto begun = std::chrono::steady_clock::now();
        while (rendered.load() < blocks) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(wait(pace));
            if (rendered.load() >= blocks)
                break;
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun).count();
            const auto second = static_cast<std::size_t>(std::min<long long>(seconds - 1, elapsed));
            if ((saves + restores) % 2 == 0) {
                stateOf(*plugin);
                ++saves;
                ++savesIn[second];
            } else {
                plugin->setStateInformation(initial.getData(), static_cast<int>(initial.getSize()));
                ++restores;
                ++restoresIn[second];
            }
        }
        audio.join();
        plugin->releaseResources();

        int differing = 0, silent = 0;
        for (int k = 0; k < blocks; ++k) {
            const auto from = output.begin() + static_cast<std::ptrdiff_t>(k) * 2 * block;
            const auto to = from + 2 * block;
            const auto ref = reference.begin() + static_cast<std::ptrdiff_t>(k) * 2 * block;
            if (!std::equal(from, to, ref))
                ++differing;
            const bool quiet = std::all_of(from, to, [](float x) { return x == 0.0f; });
            const bool referenceQuiet = std::all_of(ref, ref + 2 * block, [](float x) { return x == 0.0f; });
            if (quiet && !referenceQuiet)
                ++silent;
        }
        // Saves and restores all through the render: at least ten of each in
        // every second of it (about sixty come at full speed; a sanitizer's
        // slower calls leave fewer).
        const int fewestSaves = *std::min_element(savesIn.begin(), savesIn.end());
        const int fewestRestores = *std::min_element(restoresIn.begin(), restoresIn.end());
        std::printf("[ real time ] %s, blocks of %d: %d blocks, %d saves, %d restores (at least %d and %d in each second), "
                    "%d silent, %d differing\n",
            GetParam().name, block, blocks, saves, restores, fewestSaves, fewestRestores, silent, differing);
        EXPECT_GE(fewestSaves, 10) << "saves in the quietest second";
        EXPECT_GE(fewestRestores, 10) << "restores in the quietest second";
        EXPECT_EQ(silent, 0);
        EXPECT_EQ(differing, 0);
    }
}

TEST_P(Battery, BypassOnAndOff)
{
    auto plugin = open();
    prepare(*plugin, 48000.0, 512);
    auto* bypass = findParameter(*plugin, "bypass");
    ASSERT_NE(bypass, nullptr);
    int block = 0;
    EXPECT_EQ(runNoise(
                  *plugin, 48000 * 3, 512,
                  [&] {
                      // Long stretches each way, then a flip every block.
                      const int turn = block++;
                      const bool on = turn < 60 ? (turn / 20) % 2 == 1 : turn % 2 == 0;
                      bypass->setValueNotifyingHost(on ? 1.0f : 0.0f);
                      return 512;
                  },
                  rng),
        "");
    bypass->setValueNotifyingHost(1.0f);
    processSilence(*plugin, 512, 512);
    dispatchPendingMessages();
    EXPECT_EQ(bypass->getValue(), 1.0f);
}

// Parameters as a strict validator reads them ------------------------------------------
//
// The validator's state check in the middle of its other tests, which leave
// in-between values on stepped parameters and program changes behind: with no
// block, every value read, the state saved, other values set, the state
// restored and every value read at once, each within 0.1 of its first
// reading, and still after 100 blocks. In random host orders, several seeds.
//
// The framework's LV2 hosting keeps its own copy of each parameter: it sends
// a value the host sets with the next block and takes the plug-in's values
// only from the plug-in's blocks, so it cannot show a restored value before a
// block, saves a state that lacks the values it has not sent yet, and sends
// values set before a restore after it. The framework's LV2 wrapper takes a
// value between two choices as the nearest choice before the plug-in sees it,
// and drops it when that is the choice the parameter holds, so the host keeps
// showing the value it set. The stand-in plug-in, made only of the
// framework's own parameter classes, shows these limits on the validator's
// order. Through LV2 the plug-in is held to what the hosting carries: the
// host sets the choices the description offers, a block follows each step
// that sets values, and the values are read once the host has heard the
// plug-in (after the first block that follows a restore).

// The values the host reads are ones the parameters take: a step of a
// parameter of choices.
bool holdsChoices(juce::AudioProcessor& plugin)
{
    for (auto* p : automatedParameters(plugin)) {
        const int choices = choicesOf(*p);
        const float steps = p->getValue() * static_cast<float>(std::max(1, choices - 1));
        if (choices > 0 && std::abs(steps - std::round(steps)) > 1e-4f)
            return false;
    }
    return true;
}

struct SequenceFigures {
    int rounds = 0;
    int offAtOnce = 0;      // rounds with a value off by more than 0.1 as the restore returns
    int offAfterBlocks = 0; // the same, after 100 blocks
    std::string first;      // the first value found off
};

// One seed's rounds of the sequence on a bundle. `strict`: the validator's
// order (in-between values, no block but those the earlier steps chose);
// otherwise what the framework's LV2 hosting carries (see above).
SequenceFigures runParameterSequence(const char* path, PluginFormat format, unsigned seed, bool strict, int rounds)
{
    auto plugin = open(path, format, 48000.0, 512);
    prepare(*plugin, 48000.0, 512);
    std::mt19937 rng(seed);
    const auto parameters = automatedParameters(*plugin);
    const int programs = std::max(1, plugin->getNumPrograms());
    std::uniform_real_distribution<float> anyValue(0.0f, 1.0f);
    juce::AudioBuffer<float> buffer(2, 512);
    auto block = [&] { playBlock(*plugin, buffer, rng); };
    auto setValues = [&] {
        for (auto* p : parameters) {
            float v = anyValue(rng);
            if (const int choices = choicesOf(*p); choices > 0 && !strict)
                v = std::round(v * static_cast<float>(choices - 1)) / static_cast<float>(choices - 1);
            p->setValue(v);
        }
        if (!strict)
            block();
    };
    auto changeProgram = [&] {
        plugin->setCurrentProgram(static_cast<int>(rng() % static_cast<unsigned>(programs)));
        if (!strict)
            block();
    };

    SequenceFigures figures;
    for (int round = 0; round < rounds; ++round) {
        // What earlier tests left: one to four steps in random order.
        for (int steps = 1 + static_cast<int>(rng() % 4); steps > 0; --steps) {
            switch (rng() % 3) {
            case 0:
                setValues();
                break;
            case 1:
                changeProgram();
                break;
            default:
                block();
                break;
            }
        }
        const auto first = parameterValues(*plugin);
        const auto saved = stateOf(*plugin);
        if (rng() % 2 == 0)
            changeProgram();
        setValues();
        plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        if (!strict)
            block();

        auto offIn = [&](const char* when) {
            const auto now = parameterValues(*plugin);
            bool off = false;
            for (std::size_t i = 0; i < first.size(); ++i) {
                if (std::abs(now[i] - first[i]) <= 0.1f)
                    continue;
                if (figures.first.empty())
                    figures.first = (parameters[i]->getName(64) + " not restored " + when + ": expected " + juce::String(first[i])
                        + ", actual " + juce::String(now[i]) + " (seed " + juce::String(seed) + ", round " + juce::String(round) + ")")
                                        .toStdString();
                off = true;
            }
            return off;
        };
        figures.offAtOnce += offIn(strict ? "as the restore returned" : "after the first block") ? 1 : 0;
        for (int b = 0; b < 100; ++b)
            block();
        figures.offAfterBlocks += offIn("after 100 blocks") ? 1 : 0;
        ++figures.rounds;
    }
    plugin->releaseResources();
    return figures;
}

void printFigures(const char* what, const SequenceFigures& f)
{
    std::printf("[ parameters ] %s: %d rounds, %d off at once, %d off after 100 blocks%s%s\n", what, f.rounds, f.offAtOnce,
        f.offAfterBlocks, f.first.empty() ? "" : "; first: ", f.first.c_str());
}

class ParameterSequence : public ::testing::TestWithParam<std::tuple<Bundle, unsigned>> {};

TEST_P(ParameterSequence, ValuesReadBackAsSavedAtOnceAndAfterBlocks)
{
    const Bundle& bundle = std::get<0>(GetParam());
    const unsigned seed = std::get<1>(GetParam());
    constexpr int rounds = 8;
    if (bundle.format == PluginFormat::vst3) {
        const auto plugin = runParameterSequence(bundle.path, bundle.format, seed, true, rounds);
        printFigures((std::string(bundle.name) + ", seed " + std::to_string(seed) + ", the validator's order").c_str(), plugin);
        EXPECT_EQ(plugin.offAtOnce, 0) << plugin.first;
        EXPECT_EQ(plugin.offAfterBlocks, 0) << plugin.first;
        return;
    }
    // The framework's LV2 hosting fails the validator's order with its own
    // parameter classes; the plug-in fails it with them (shown, not held
    // against it) and passes what the hosting carries.
    const auto standIn = runParameterSequence(bundle.reference, bundle.format, seed, true, rounds);
    printFigures((std::string(bundle.name) + ", seed " + std::to_string(seed) + ", the stand-in, the validator's order").c_str(), standIn);
    EXPECT_GT(standIn.offAtOnce, 0) << "the framework's LV2 hosting now shows restored values at once: hold the plug-in to it";
    const auto strict = runParameterSequence(bundle.path, bundle.format, seed, true, rounds);
    printFigures((std::string(bundle.name) + ", seed " + std::to_string(seed) + ", the validator's order").c_str(), strict);
    const auto carried = runParameterSequence(bundle.path, bundle.format, seed, false, rounds);
    printFigures((std::string(bundle.name) + ", seed " + std::to_string(seed) + ", what the hosting carries").c_str(), carried);
    EXPECT_EQ(carried.offAtOnce, 0) << carried.first;
    EXPECT_EQ(carried.offAfterBlocks, 0) << carried.first;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ParameterSequence,
    ::testing::Combine(::testing::ValuesIn(bundles), ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u)),
    [](const ::testing::TestParamInfo<std::tuple<Bundle, unsigned>>& p) {
        return std::string(std::get<0>(p.param).name) + "_seed" + std::to_string(std::get<1>(p.param));
    });

// Values in between the choices, then a program, and no block: every
// parameter reads what a fresh instance restored from the saved state reads.
// (An LV2 host reads nothing new before a block: see above, and the
// processor's own test of the same order.)
TEST_P(Battery, AfterInBetweenValuesAndAProgramTheValuesAreTheSavedOnes)
{
    if (GetParam().format != PluginFormat::vst3)
        GTEST_SKIP() << "an LV2 host hears the plug-in only through its blocks";
    std::uniform_real_distribution<float> anyValue(0.0f, 1.0f);
    auto plugin = open();
    prepare(*plugin, 48000.0, 512);
    for (int round = 0; round < 6; ++round) {
        const int program = round % std::max(1, plugin->getNumPrograms());
        SCOPED_TRACE("program " + std::to_string(program) + ", round " + std::to_string(round));
        for (auto* p : automatedParameters(*plugin))
            p->setValue(anyValue(rng));
        plugin->setCurrentProgram(program);
        const auto values = parameterValues(*plugin);
        const auto saved = stateOf(*plugin);

        auto fresh = open();
        prepare(*fresh, 48000.0, 512);
        fresh->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        const auto restored = parameterValues(*fresh);
        const auto automated = automatedParameters(*plugin);
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(values[i], restored[i]) << automated[i]->getName(64);
        EXPECT_TRUE(holdsChoices(*plugin));
    }
}

#if VANTIDE_BATTERY_COUNTS_ALLOCATIONS
struct BlockAllocations {
    std::size_t host = 0, bundle = 0;
    std::size_t hostFrees = 0, bundleFrees = 0;
    std::vector<testsupport::ModuleStack> stacks; // of the bundle's allocations and frees in the block
    std::size_t lostStacks = 0;                   // beyond what the counter keeps
};

BlockAllocations countedBlock(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    testsupport::startCountingHostAllocations();
    plugin.processBlock(buffer, midi);
    const auto c = testsupport::stopCountingHostAllocations();
    return {c.total - c.inModule, c.inModule, c.frees - c.freesInModule, c.freesInModule, testsupport::moduleStacks(),
        testsupport::lostModuleStacks()};
}

// Whose the bundle's allocations and frees are, judged by their stacks: one
// with a frame of the plug-in's own code is the plug-in's, whatever the
// framework's wrapper takes beside it. A frame's code is told by the
// function it lies in, which the bundle's symbol table names in every build
// type (and its line tables, where the build keeps them, down to the
// functions inlined there). A stack that cannot be told whole (a frame that
// nothing names, callers cut off inside the bundle) is the plug-in's too:
// nothing of its own may hide in what the stacks do not show.
struct Judgement {
    std::size_t ownAllocations = 0, ownFrees = 0, wrapperAllocations = 0, wrapperFrees = 0;
    std::vector<std::string> faults; // per block: the plug-in's own stacks, empty when it took and gave back nothing
};

enum class Source { own, framework, unplaced };

// Whose a function is, by its name as addr2line gives it (demangled). The
// framework's code and the system's lie in their namespaces: JUCE's, the
// VST3 SDK's and the C++ library's. A name that also names anything of
// another namespace (the plug-in's own, or a lambda or type of its own as a
// template argument) is the plug-in's, and so is a name in no namespace or
// in a file's anonymous one (the framework's wrappers keep theirs inside
// their namespaces); "??" is a frame that no symbol covers.
Source sourceOf(const std::string& function)
{
    if (function.empty() || function.rfind("??", 0) == 0)
        return Source::unplaced;
    static const std::string frameworks[] = {"juce", "Steinberg", "VST3", "std", "__gnu_cxx", "__cxxabiv1"};
    const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    bool qualified = false;
    // The outermost scope of every qualified name in it: a word followed by
    // "::" that does not itself follow "::".
    for (std::size_t i = 0; i < function.size(); ++i) {
        if (!isWordChar(function[i]) || (i > 0 && (isWordChar(function[i - 1]) || function[i - 1] == ':')))
            continue;
        std::size_t end = i;
        while (end < function.size() && isWordChar(function[end]))
            ++end;
        if (function.compare(end, 2, "::") != 0)
            continue;
        if (std::find(std::begin(frameworks), std::end(frameworks), function.substr(i, end - i)) == std::end(frameworks))
            return Source::own;
        qualified = true;
    }
    // A file's anonymous namespace outside every other.
    const std::string anonymous = "(anonymous namespace)::";
    for (auto at = function.find(anonymous); at != std::string::npos; at = function.find(anonymous, at + 1))
        if (at == 0 || function[at - 1] != ':')
            return Source::own;
    return qualified ? Source::framework : Source::own;
}

Judgement judge(const std::string& moduleFile, const std::vector<BlockAllocations>& blocks)
{
    std::vector<std::uintptr_t> addresses;
    for (const auto& block : blocks)
        for (const auto& stack : block.stacks)
            addresses.insert(addresses.end(), stack.frames.begin(), stack.frames.end());
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    // An installed bundle is stripped of its symbol table: the library of the
    // same link that keeps it is found among those under the folder that
    // VANTIDE_BATTERY_SYMBOLS names.
    const char* symbolFolder = std::getenv("VANTIDE_BATTERY_SYMBOLS");
    const auto symbolFile = testsupport::symbolFileFor(moduleFile, symbolFolder != nullptr ? symbolFolder : "");
    EXPECT_FALSE(symbolFile.empty()) << "no symbol table names the code of " << moduleFile
                                     << " (VANTIDE_BATTERY_SYMBOLS: a folder that holds the library before stripping)";
    const auto sources = testsupport::sourceFramesOf(symbolFile.empty() ? moduleFile : symbolFile, addresses);

    Judgement judgement;
    for (const auto& block : blocks) {
        std::string fault;
        if (block.lostStacks > 0)
            fault += std::to_string(block.lostStacks) + " allocations or frees whose stacks were not kept\n";
        for (const auto& stack : block.stacks) {
            bool own = false, unplaced = !stack.whole;
            std::string described;
            for (const std::uintptr_t frame : stack.frames) {
                const auto found = sources.find(frame);
                if (found == sources.end() || found->second.empty()) {
                    unplaced = true;
                    continue;
                }
                for (const auto& source : found->second) {
                    const Source whose = sourceOf(source.function);
                    own = own || whose == Source::own;
                    unplaced = unplaced || whose == Source::unplaced;
                    described += "    " + source.function.substr(0, 160) + " at " + source.location + "\n";
                }
            }
            if (!stack.whole)
                described += "    (callers beyond the kept depth, still in the bundle)\n";
            const bool plugins = own || unplaced;
            (stack.isFree ? (plugins ? judgement.ownFrees : judgement.wrapperFrees)
                          : (plugins ? judgement.ownAllocations : judgement.wrapperAllocations))++;
            if (plugins)
                fault += std::string(stack.isFree ? "  a free" : "  an allocation") + (own ? ":\n" : " whose stack cannot be told whole:\n")
                    + described;
        }
        judgement.faults.push_back(fault);
    }
    return judgement;
}

// Allocations of each block from the first after preparation.
std::vector<BlockAllocations> countBlocks(const char* path, PluginFormat format, const std::vector<int>& sizes, std::string& moduleFile)
{
    auto plugin = open(path, format, 48000.0, 4096);
    prepare(*plugin, 48000.0, 4096);
    EXPECT_TRUE(testsupport::chooseModule(path)) << path;
    moduleFile = testsupport::chosenModuleFile();
    juce::AudioBuffer<float> buffer(2, 4096);
    juce::MidiBuffer midi;
    std::mt19937 rng(1);
    std::vector<BlockAllocations> counts;
    for (int n : sizes) {
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, n);
        fillNoise(view, n, rng);
        counts.push_back(countedBlock(*plugin, view, midi));
    }
    plugin->releaseResources();
    return counts;
}

TEST_P(Battery, NoAllocationInTheAudioCallback)
{
    std::vector<int> sizes;
    for (int i = 0; i < 40; ++i)
        sizes.push_back(blockSizes[i % 7]);
    std::string moduleFile;
    const auto blocks = countBlocks(GetParam().path, GetParam().format, sizes, moduleFile);
    const Judgement judgement = judge(moduleFile, blocks);
    std::size_t hostTotal = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        hostTotal += blocks[i].host;
        EXPECT_TRUE(judgement.faults[i].empty())
            << "block " << i << " of " << sizes[i] << ": the plug-in's own code took or gave back memory:\n"
            << judgement.faults[i];
    }
    std::printf("[ allocations ] %s, %zu blocks from the first after preparation: framework hosting %zu, "
                "framework wrapper in the bundle %zu taken, %zu given back; plug-in's own code %zu taken, %zu given back\n",
        GetParam().name, sizes.size(), hostTotal, judgement.wrapperAllocations, judgement.wrapperFrees, judgement.ownAllocations,
        judgement.ownFrees);
    RecordProperty("host_allocations", static_cast<int>(hostTotal));
    RecordProperty("wrapper_allocations", static_cast<int>(judgement.wrapperAllocations));
    RecordProperty("plugin_allocations", static_cast<int>(judgement.ownAllocations));
}

// The host orders that make a plug-in take memory on its audio thread:
// parameter storms between blocks (a validator's editor automation sets each
// parameter a thousand times without processing), program changes and state
// restores and saves between blocks, in random order. Every block is judged
// by the stacks of what the bundle took and gave back in it.
enum class HostStep { storm, program, restore, save, bypass };

struct StepCounts {
    std::vector<BlockAllocations> blocks;
    std::vector<HostStep> steps; // the step before each block
    std::string moduleFile;
};

StepCounts countHostOrders(const char* path, PluginFormat format, unsigned seed)
{
    auto plugin = open(path, format, 48000.0, 512);
    prepare(*plugin, 48000.0, 512);
    EXPECT_TRUE(testsupport::chooseModule(path)) << path;
    std::mt19937 rng(seed);
    const auto parameters = automatedParameters(*plugin);
    // Two states of its own to restore.
    randomiseParameters(*plugin, rng);
    processSilence(*plugin, 512, 512);
    dispatchPendingMessages();
    const auto first = stateOf(*plugin);
    randomiseParameters(*plugin, rng);
    processSilence(*plugin, 512, 512);
    dispatchPendingMessages();
    const auto second = stateOf(*plugin);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    StepCounts counts;
    counts.moduleFile = testsupport::chosenModuleFile();
    for (int i = 0; i < 60; ++i) {
        const auto step = static_cast<HostStep>(rng() % 5);
        switch (step) {
        case HostStep::storm:
            for (int k = 0; k < 1000; ++k)
                for (auto* p : parameters)
                    p->setValueNotifyingHost(value(rng));
            break;
        case HostStep::program:
            plugin->setCurrentProgram(static_cast<int>(rng() % static_cast<unsigned>(std::max(1, plugin->getNumPrograms()))));
            break;
        case HostStep::restore: {
            const auto& state = rng() % 2 == 0 ? first : second;
            plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            break;
        }
        case HostStep::save:
            stateOf(*plugin);
            break;
        case HostStep::bypass:
            if (auto* b = findParameter(*plugin, "bypass"))
                b->setValueNotifyingHost(b->getValue() < 0.5f ? 1.0f : 0.0f);
            break;
        }
        // One to three blocks, the first right after the step.
        const int run = 1 + static_cast<int>(rng() % 3);
        for (int b = 0; b < run; ++b) {
            fillNoise(buffer, 512, rng);
            counts.blocks.push_back(countedBlock(*plugin, buffer, midi));
            counts.steps.push_back(b == 0 ? step : HostStep::save);
        }
        if (i % 4 == 3)
            dispatchPendingMessages();
    }
    plugin->releaseResources();
    return counts;
}

const char* stepName(HostStep s)
{
    switch (s) {
    case HostStep::storm:
        return "a parameter storm";
    case HostStep::program:
        return "a program change";
    case HostStep::restore:
        return "a state restore";
    case HostStep::save:
        return "a save or nothing";
    case HostStep::bypass:
        return "a bypass switch";
    }
    return "";
}

class HostOrders : public ::testing::TestWithParam<std::tuple<Bundle, unsigned>> {};

TEST_P(HostOrders, TakeAndGiveBackNoMemoryOnTheAudioThread)
{
    const Bundle& bundle = std::get<0>(GetParam());
    const unsigned seed = std::get<1>(GetParam());
    const auto plugin = countHostOrders(bundle.path, bundle.format, seed);
    const Judgement judgement = judge(plugin.moduleFile, plugin.blocks);
    for (std::size_t i = 0; i < plugin.blocks.size(); ++i)
        EXPECT_TRUE(judgement.faults[i].empty())
            << "block " << i << " after " << stepName(plugin.steps[i]) << ": the plug-in's own code took or gave back memory:\n"
            << judgement.faults[i];
    // The stand-in's processing takes nothing: the same orders on it show
    // that what the judgement leaves to the framework's wrapper is the
    // wrapper's.
    const auto standIn = countHostOrders(bundle.reference, bundle.format, seed);
    const Judgement wrapper = judge(standIn.moduleFile, standIn.blocks);
    EXPECT_EQ(wrapper.ownAllocations + wrapper.ownFrees, 0u) << "the stand-in's own code took memory";
    std::printf("[ host orders ] %s, seed %u, %zu blocks: framework wrapper %zu taken, %zu given back (the stand-in's %zu, %zu); "
                "plug-in's own code %zu taken, %zu given back\n",
        bundle.name, seed, plugin.blocks.size(), judgement.wrapperAllocations, judgement.wrapperFrees, wrapper.wrapperAllocations,
        wrapper.wrapperFrees, judgement.ownAllocations, judgement.ownFrees);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostOrders, ::testing::Combine(::testing::ValuesIn(bundles), ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u)),
    [](const ::testing::TestParamInfo<std::tuple<Bundle, unsigned>>& p) {
        return std::string(std::get<0>(p.param).name) + "_seed" + std::to_string(std::get<1>(p.param));
    });
#endif

// The delay through the whole chain: after the start-up has settled, an
// impulse in; the direct sound's arrival out, the output's largest magnitude
// (where the dry signal lines up with the processed one).
TEST_P(Battery, ReportedLatencyEqualsMeasured)
{
    auto plugin = open();
    for (double rate : rates)
        for (int block : {7, 64, 512, 1000, 4096}) {
            const int before = plugin->getLatencySamples();
            prepare(*plugin, rate, block);
            const int at = static_cast<int>(rate * 1.5);
            const int total = at + static_cast<int>(rate / 10) + 4096;
            std::vector<float> out;
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            int latency = -1;
            for (int done = 0; done < total; done += block) {
                buffer.clear();
                if (at >= done && at < done + block)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample(ch, at - done, 0.5f);
                plugin->processBlock(buffer, midi);
                if (latency < 0)
                    latency = reportedLatency(*plugin, before);
                for (int i = 0; i < block; ++i)
                    out.push_back(done + i < at ? 0.0f : std::max(std::abs(buffer.getSample(0, i)), std::abs(buffer.getSample(1, i))));
            }
            const float peak = *std::max_element(out.begin(), out.end());
            ASSERT_GT(peak, 0.0f) << rate << " Hz, block " << block;
            const auto arrival = std::max_element(out.begin(), out.end());
            EXPECT_EQ(static_cast<int>(arrival - out.begin()) - at, latency) << rate << " Hz, block " << block;
            plugin->releaseResources();
        }
}

INSTANTIATE_TEST_SUITE_P(Bundle, Battery, ::testing::ValuesIn(bundles),
    [](const ::testing::TestParamInfo<Bundle>& p) { return std::string(p.param.name); });

} // namespace
