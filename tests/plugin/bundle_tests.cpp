// The built bundles, loaded the way a host loads them: through the
// framework's plug-in hosting, in VST3 and in LV2. What the host sees (name,
// parameters, buses, latency), the state round trip, and the audio, which
// must equal the processor's own when driven directly (rendered by the
// processor probe in a process of its own).
#include "ProcessorTesting.h"
#include "adapter/JuceAudioParameters.h"
#include "adapter/Vst3HostEdits.h"
#include "host/render/PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {
using vantide::host::PluginFormat;

// The host parameters by name (the wrappers may add their own, such as a
// bypass of the whole plug-in).
std::map<juce::String, juce::AudioProcessorParameter*> parametersByName(juce::AudioProcessor& p)
{
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* parameter : p.getParameters())
        byName[parameter->getName(64)] = parameter;
    return byName;
}

class BundleTest : public ::testing::TestWithParam<const char*> {
protected:
    bool isLv2() const { return juce::String(GetParam()) == "LV2"; }
    PluginFormat format() const { return isLv2() ? PluginFormat::lv2 : PluginFormat::vst3; }
    juce::File bundle() const { return juce::File(isLv2() ? LV2_BUNDLE : VST3_BUNDLE); }

    // The bundle's description, found by the bundle's path (and, in LV2, the
    // URI its manifest declares) whatever else is installed.
    juce::PluginDescription description() { return host.describe(bundle(), format()); }

    std::unique_ptr<juce::AudioPluginInstance> load(double rate = 48000.0, int block = 512)
    {
        return host.load(bundle(), format(), rate, block);
    }

    // Renders through the probe: the processor driven directly. An LV2 host
    // gives a new instance the default state its bundle describes (the
    // processor's fresh state), so the LV2 reference does the same.
    std::vector<float> renderDirectly(double rate, int block, int blocks, int& latency)
    {
        const auto file = juce::File::createTempFile(".raw");
        juce::ChildProcess probe;
        EXPECT_TRUE(probe.start(juce::StringArray{"env", "HOME=" TEST_HOME, PROCESSOR_PROBE, "render", juce::String(rate),
            juce::String(block), juce::String(blocks), file.getFullPathName(), isLv2() ? "restored" : ""}));
        latency = probe.readAllProcessOutput().getIntValue();
        EXPECT_EQ(probe.getExitCode(), 0u);
        juce::MemoryBlock data;
        file.loadFileAsData(data);
        file.deleteFile();
        std::vector<float> out(data.getSize() / sizeof(float));
        data.copyTo(out.data(), 0, out.size() * sizeof(float));
        return out;
    }

    vantide::host::PluginHost host;
};
} // namespace

TEST_P(BundleTest, WhatTheHostSees)
{
    const auto d = description();
    EXPECT_EQ(d.name, "Zovuzor Edodoza");
    EXPECT_EQ(d.manufacturerName, "Duvive by Quillonde");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);

    auto instance = load();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->getName(), "Zovuzor Edodoza");
    EXPECT_TRUE(instance->acceptsMidi());

    const auto parameters = parametersByName(*instance);
    for (auto* name : {"bypass", "SPHERE", "CONTOUR"})
        EXPECT_EQ(parameters.count(name), 1u) << name;
    if (parameters.count("SPHERE") == 1) {
        // Stepped parameters reach the host with their steps.
        for (auto* name : {"SPHERE", "CONTOUR"}) {
            EXPECT_EQ(parameters.at(name)->getNumSteps(), 3) << name;
            EXPECT_TRUE(parameters.at(name)->isDiscrete()) << name;
        }
        EXPECT_EQ(parameters.at("bypass")->getNumSteps(), 2);
        EXPECT_FLOAT_EQ(parameters.at("SPHERE")->getValue(), 0.5f);
        EXPECT_FLOAT_EQ(parameters.at("CONTOUR")->getValue(), 0.5f);
        EXPECT_FLOAT_EQ(parameters.at("bypass")->getValue(), 0.0f);
        // The ids the plug-in tells a VST3 host its edits by are the ones the
        // host knows its parameters by.
        if (!isLv2()) {
            for (auto* name : {"bypass", "SPHERE", "CONTOUR"}) {
                const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameters.at(name));
                ASSERT_NE(hosted, nullptr) << name;
                EXPECT_EQ(hosted->getParameterID(),
                    juce::String(DSPR::Vst3HostEdits::parameterIdFor(DSPR::hashedParameterIdentifier(name))))
                    << name;
            }
        }
    }

    ASSERT_EQ(instance->getBusCount(true), 1);
    ASSERT_EQ(instance->getBusCount(false), 1);
    EXPECT_EQ(instance->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(instance->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    const auto set = [&](juce::AudioChannelSet in, juce::AudioChannelSet out) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(in);
        layout.outputBuses.add(out);
        return instance->setBusesLayout(layout);
    };
    if (!isLv2()) // an LV2 plug-in's ports are fixed by its description
    {
        EXPECT_TRUE(set(juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()));
        EXPECT_FALSE(set(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()));
        EXPECT_TRUE(set(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
    }
}

TEST_P(BundleTest, LatencyAndAudioEqualTheProcessorDrivenDirectly)
{
    for (const auto& [rate, block] : {std::pair{48000.0, 512}, std::pair{44100.0, 256}}) {
        SCOPED_TRACE(juce::String(rate) + " Hz, " + juce::String(block));
        const int blocks = (int)(rate * 1.5) / block;
        int directLatency = -1;
        const auto direct = renderDirectly(rate, block, blocks, directLatency);

        auto instance = load(rate, block);
        ASSERT_NE(instance, nullptr);
        instance->prepareToPlay(rate, block);
        const auto hosted = plugintest::render(*instance, block, blocks);
        // The host learns the latency from the plug-in's notice (VST3) or
        // its latency port after a run (LV2).
        EXPECT_TRUE(plugintest::dispatchMessagesUntil([&] { return instance->getLatencySamples() == directLatency; }))
            << instance->getLatencySamples() << " reported, " << directLatency << " direct";
        instance->releaseResources();

        ASSERT_EQ(hosted.size(), direct.size());
        size_t differing = 0, first = hosted.size();
        float largestDifference = 0;
        for (size_t i = 0; i < hosted.size(); ++i)
            if (hosted[i] != direct[i]) {
                largestDifference = std::max(largestDifference, std::abs(hosted[i] - direct[i]));
                first = std::min(first, i);
                ++differing;
            }
        EXPECT_EQ(differing, 0u) << "first at block " << first / (size_t)(2 * block) << ", channel " << (first / (size_t)block) % 2
                                 << ", sample " << first % (size_t)block << ": " << (first < hosted.size() ? hosted[first] : 0.0f)
                                 << " hosted, " << (first < direct.size() ? direct[first] : 0.0f) << " direct; largest difference "
                                 << largestDifference;

        float peak = 0;
        for (auto s : hosted)
            peak = std::max(peak, std::abs(s));
        EXPECT_GT(peak, 0.01f) << "the test must hear something";
    }
}

// The same sound at every host buffer size, through the bundle: renders of the
// same input in host blocks of any size, fixed or changing from block to
// block, are the same to the bit, at every supported rate.
TEST_P(BundleTest, EveryHostBlockSizeGivesTheSameOutputToTheBit)
{
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(juce::String(rate) + " Hz");
        const int length = (int)(rate * 0.3);
        const auto input = plugintest::noise(2, length, 13);
        auto renderIn = [&](int prepared, const std::vector<int>& sizes) {
            auto instance = load(rate, prepared);
            if (instance == nullptr)
                return plugintest::Channels{};
            instance->prepareToPlay(rate, prepared);
            auto out = plugintest::stream(*instance, input, sizes);
            instance->releaseResources();
            return out;
        };
        const auto reference = renderIn(512, plugintest::blockSizes({512}, length));
        for (const int block : {1, 7, 1000, 4096})
            EXPECT_EQ(plugintest::firstDifference(renderIn(block, plugintest::blockSizes({block}, length)), reference), "")
                << "host block " << block;
        for (const unsigned seed : {1u, 2u})
            EXPECT_EQ(plugintest::firstDifference(renderIn(4096, plugintest::blockSizes({}, length, seed, 4096)), reference), "")
                << "random sizes, seed " << seed;
    }
}

namespace {
// A stereo 32-bit WAV file of the channels at the rate.
void writeWav(const juce::File& file, const plugintest::Channels& x, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, (unsigned int)x.size(), 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    std::vector<const float*> channels;
    for (const auto& c : x)
        channels.push_back(c.data());
    channels.push_back(nullptr);
    writer->writeFromFloatArrays(channels.data(), (int)x.size(), (int)x[0].size());
}

plugintest::Channels readWav(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&buffer, 0, (int)reader->lengthInSamples, 0, true, true);
    plugintest::Channels x;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        x.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + buffer.getNumSamples());
    return x;
}
} // namespace

// The same through the render tool, the way a user bounces a file: its
// --block gives the same file at every host block size.
TEST_P(BundleTest, TheRenderToolWritesTheSameFileAtEveryBlockSize)
{
    const auto folder = juce::File::createTempFile("blocks");
    ASSERT_TRUE(folder.createDirectory());
    const bool lv2 = juce::String(GetParam()) == "LV2";
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(juce::String(rate) + " Hz");
        const auto in = folder.getChildFile("in.wav");
        writeWav(in, plugintest::noise(2, (int)(rate * 0.3), 17), rate);
        std::map<int, plugintest::Channels> rendered;
        for (const int block : {512, 1, 7, 64, 256, 1000, 2048, 4096}) {
            const auto out = folder.getChildFile("out" + juce::String(block) + ".wav");
            juce::ChildProcess tool;
            // The input's length (no tail), so that every file can be compared.
            juce::StringArray command{"env", "HOME=" TEST_HOME, VANTIDE_RENDER_PROGRAM, "--tail", "0", "--block"};
            command.add(juce::String(block));
            if (lv2)
                command.addArray({"--format", "lv2"});
            command.addArray({in.getFullPathName(), out.getFullPathName()});
            ASSERT_TRUE(tool.start(command));
            const auto output = tool.readAllProcessOutput();
            ASSERT_EQ(tool.getExitCode(), 0u) << output;
            rendered[block] = readWav(out);
            ASSERT_EQ(rendered[block].size(), 2u);
            EXPECT_EQ(plugintest::firstDifference(rendered[block], rendered[512]), "") << "block " << block;
        }
    }
    folder.deleteRecursively();
}

TEST_P(BundleTest, StateRoundTrip)
{
    auto first = load();
    ASSERT_NE(first, nullptr);
    first->prepareToPlay(48000.0, 512);
    auto parameters = parametersByName(*first);
    ASSERT_EQ(parameters.count("SPHERE"), 1u);
    parameters.at("SPHERE")->setValueNotifyingHost(1.0f);
    parameters.at("CONTOUR")->setValueNotifyingHost(0.0f);
    plugintest::render(*first, 512, 4);

    juce::MemoryBlock saved;
    first->getStateInformation(saved);
    ASSERT_GT(saved.getSize(), 0u);

    auto second = load();
    ASSERT_NE(second, nullptr);
    second->prepareToPlay(48000.0, 512);
    second->setStateInformation(saved.getData(), (int)saved.getSize());
    plugintest::render(*second, 512, 4);

    const auto restored = parametersByName(*second);
    EXPECT_FLOAT_EQ(restored.at("SPHERE")->getValue(), 1.0f);
    EXPECT_FLOAT_EQ(restored.at("CONTOUR")->getValue(), 0.0f);

    juce::MemoryBlock again;
    second->getStateInformation(again);
    EXPECT_EQ(again, saved);

    // Garbage restores nothing and harms nothing.
    const char garbage[] = "\x01\x02garbage{";
    second->setStateInformation(garbage, (int)sizeof(garbage));
    EXPECT_FLOAT_EQ(restored.at("SPHERE")->getValue(), 1.0f);
}

namespace {
// Where `out` first differs, in [from, to), from `expected` shifted by
// `delay` samples; empty when nowhere.
std::string firstDifference(const plugintest::Channels& out, const plugintest::Channels& expected, int delay, int from, int to)
{
    for (size_t c = 0; c < 2; ++c)
        for (int i = std::max(from, delay); i < to; ++i)
            if (out[c][(size_t)i] != expected[c][(size_t)(i - delay)])
                return "channel " + std::to_string(c) + ", sample " + std::to_string(i) + ": " + std::to_string(out[c][(size_t)i])
                    + " out, " + std::to_string(expected[c][(size_t)(i - delay)]) + " expected";
    return {};
}

// A MIDI control change on channel 1 at the block's first sample.
void controlChange(juce::MidiBuffer& midi, int controller, int value)
{
    midi.addEvent(juce::MidiMessage::controllerEvent(1, controller, value), 0);
}
} // namespace

// Each way a host bypasses the plug-in: the bypass parameter, control change
// 3 and the host's own bypass (in VST3 that same parameter, in LV2 the
// enabled port) crossfades to the input delayed by the reported latency, and
// back to the processed sound of an instance never bypassed, to the bit.
TEST_P(BundleTest, EveryBypassGivesTheDelayedInputAndBackTheProcessedSound)
{
    const double rate = 48000.0;
    const int block = 512, stepLength = 24 * block, length = 3 * stepLength;
    // A change reaches the patch within the host's block and one of the
    // patch's own (at most a host block at 48 kHz); the crossfade takes 30 ms.
    const int settled = 2 * block + 1440 + 1;
    const auto input = plugintest::noise(2, length, 11);
    const auto sizes = plugintest::blockSizes({block}, length);
    auto reference = load(rate, block);
    ASSERT_NE(reference, nullptr);
    reference->prepareToPlay(rate, block);
    const auto processed = plugintest::stream(*reference, input, sizes);

    using Switch = std::function<void(juce::AudioPluginInstance&, juce::MidiBuffer&, bool)>;
    const std::pair<const char*, Switch> ways[] = {
        {"the bypass parameter",
            [](juce::AudioPluginInstance& p, juce::MidiBuffer&, bool on) {
                parametersByName(p).at("bypass")->setValueNotifyingHost(on ? 1.0f : 0.0f);
            }},
        {"control change 3", [](juce::AudioPluginInstance&, juce::MidiBuffer& midi, bool on) { controlChange(midi, 3, on ? 127 : 0); }},
        {"the host's bypass",
            [](juce::AudioPluginInstance& p, juce::MidiBuffer&, bool on) {
                p.getBypassParameter()->setValueNotifyingHost(on ? 1.0f : 0.0f);
            }},
    };
    for (const auto& [what, set] : ways) {
        SCOPED_TRACE(what);
        auto instance = load(rate, block);
        ASSERT_NE(instance, nullptr);
        ASSERT_NE(instance->getBypassParameter(), nullptr);
        instance->prepareToPlay(rate, block);
        const auto out = plugintest::stream(*instance, input, sizes, 2, [&, &set = set](int start, juce::MidiBuffer& midi) {
            if (start == stepLength || start == 2 * stepLength)
                set(*instance, midi, start == stepLength);
        });
        ASSERT_TRUE(plugintest::dispatchMessagesUntil([&] { return instance->getLatencySamples() > 0; }));
        const int latency = instance->getLatencySamples();
        EXPECT_EQ(firstDifference(out, input, latency, stepLength + settled, 2 * stepLength), "") << "bypassed";
        EXPECT_EQ(firstDifference(out, processed, 0, 2 * stepLength + settled, length), "") << "back";
    }
}

// A control change at the first sample of the first block after preparation
// (which through the framework's LV2 hosting restores the plug-in's state
// into a new instance) or after a restore takes effect there: the output is
// that of an instance given the same value as a parameter before that block.
TEST_P(BundleTest, AControlChangeAtTheFirstSampleAfterPreparationOrARestoreTakesEffect)
{
    const double rate = 48000.0;
    const int block = 512, length = 48000;
    const auto input = plugintest::noise(2, length, 5);
    const auto sizes = plugintest::blockSizes({block}, length);
    juce::MemoryBlock saved;
    auto render = [&](bool restored, const std::function<void(juce::AudioPluginInstance&, juce::MidiBuffer&)>& first) {
        auto instance = load(rate, block);
        if (instance == nullptr)
            return plugintest::Channels{};
        instance->prepareToPlay(rate, block);
        if (restored)
            instance->setStateInformation(saved.getData(), (int)saved.getSize());
        else
            instance->getStateInformation(saved);
        return plugintest::stream(*instance, input, sizes, 2, [&](int start, juce::MidiBuffer& midi) {
            if (start == 0)
                first(*instance, midi);
        });
    };
    const auto unchanged = render(false, [](auto&, auto&) {});
    ASSERT_GT(saved.getSize(), 0u);
    const struct {
        const char* id;
        int controller, value;
        float normalised;
    } cases[] = {{"SPHERE", 1, 0, 0.0f}, {"CONTOUR", 2, 127, 1.0f}, {"bypass", 3, 127, 1.0f}};
    for (const bool restored : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(juce::String(c.id) + (restored ? " after a restore" : " after preparation"));
            const auto byMidi = render(restored, [&](auto&, juce::MidiBuffer& midi) { controlChange(midi, c.controller, c.value); });
            const auto byParameter = render(restored,
                [&](juce::AudioPluginInstance& p, auto&) { parametersByName(p).at(c.id)->setValueNotifyingHost(c.normalised); });
            ASSERT_FALSE(byMidi.empty());
            EXPECT_EQ(firstDifference(byMidi, byParameter, 0, 0, length), "");
            EXPECT_NE(firstDifference(byMidi, unchanged, 0, 0, length), "") << "the change must be heard";
        }
}

// The tail the plug-in reports covers the time its output takes to fall
// below -90 dBFS after a full-scale burst ends, measured at CONTOUR 2 (the
// longest reverberation) with noise and with square waves low, in the middle
// and high.
TEST_P(BundleTest, TheReportedTailCoversTheDecayToMinus90dBFS)
{
    if (isLv2())
        GTEST_SKIP() << "LV2 has no way to tell a host a tail: neither the LV2 standard nor the framework's wrapper has one";
    const double rate = 48000.0;
    const int block = 512, burst = 2 * 48000, length = 8 * 48000;
    const float floor = std::pow(10.0f, -90.0f / 20.0f);
    const auto noise = plugintest::noise(2, burst, 23);
    double longest = 0, reported = 0;
    for (const double hertz : {0.0, 250.0, 800.0, 2500.0}) {
        SCOPED_TRACE(hertz == 0 ? juce::String("noise") : juce::String(hertz) + " Hz");
        plugintest::Channels input(2, std::vector<float>((size_t)length, 0.0f));
        for (size_t c = 0; c < 2; ++c)
            for (int i = 0; i < burst; ++i) {
                const double wave = hertz == 0 ? noise[c][(size_t)i] : std::sin(2 * juce::MathConstants<double>::pi * hertz * i / rate);
                input[c][(size_t)i] = wave < 0 ? -1.0f : 1.0f;
            }
        auto instance = load(rate, block);
        ASSERT_NE(instance, nullptr);
        instance->prepareToPlay(rate, block);
        parametersByName(*instance).at("CONTOUR")->setValueNotifyingHost(1.0f);
        const auto out = plugintest::stream(*instance, input, plugintest::blockSizes({block}, length));
        int last = burst;
        for (const auto& channel : out)
            for (int i = burst; i < length; ++i)
                if (std::abs(channel[(size_t)i]) >= floor)
                    last = std::max(last, i);
        ASSERT_LT(last, length - 48000) << "the render must reach the end of the tail";
        longest = std::max(longest, (last + 1 - burst) / rate);
        reported = instance->getTailLengthSeconds();
    }
    std::printf("the output falls below -90 dBFS %.2f s after the input ends; the plug-in reports %.2f s\n", longest, reported);
    EXPECT_GT(longest, 1.0) << "a reverberation that short would not test anything";
    EXPECT_GE(reported, longest);
}

INSTANTIATE_TEST_SUITE_P(Formats, BundleTest, ::testing::Values("VST3", "LV2"));

// Both bundles, each prepared the way the render tool prepares it (its VST3
// instance is reset between two preparations, as the format's wrapper does
// when a host stops processing), give the same output to the bit at every
// rate, from the first block on.
TEST(BundleFormats, BothGiveTheSameOutputToTheBit)
{
    vantide::host::PluginHost host;
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(juce::String(rate) + " Hz");
        std::vector<float> rendered[2];
        for (const PluginFormat format : {PluginFormat::vst3, PluginFormat::lv2}) {
            const bool lv2 = format == PluginFormat::lv2;
            auto instance = host.load(juce::File(lv2 ? LV2_BUNDLE : VST3_BUNDLE), format, rate, 512);
            ASSERT_NE(instance, nullptr);
            vantide::host::prepareForPlayback(*instance, rate, 512);
            rendered[lv2] = plugintest::render(*instance, 512, (int)(rate / 4) / 512);
            instance->releaseResources();
        }
        ASSERT_EQ(rendered[0].size(), rendered[1].size());
        size_t first = 0;
        while (first < rendered[0].size() && rendered[0][first] == rendered[1][first])
            ++first;
        EXPECT_EQ(first, rendered[0].size()) << "first difference at " << first << ": " << rendered[0][first] << " in VST3, "
                                             << rendered[1][first] << " in LV2";
    }
}

// A VST3 host that played on its timeline (which moves where the dynamic
// equalisers retune) and then resets the plug-in, or prepares it again, as
// hosts do when they stop, change buffers or reuse one instance for another
// render, and plays on without a timeline (no play head, or its transport
// stopped), hears what a new instance gives, to the bit: first with the
// settings as they were, then while SPHERE and CONTOUR change, each with a
// host block (which starts inside one of the plug-in's own). A SPHERE change
// retunes the filters that detect the dynamic equalisers' levels, which
// otherwise never retune: only then does the output show where those filters
// check their settings, which the restart puts back where a new instance has
// them.
TEST(Vst3Bundle, ARestartAfterPlayingOnTheHostsTimelineGivesWhatANewInstanceGives)
{
    const double rate = 48000.0;
    const int block = 512;
    // Bursts of noise at a peak of 0.33, 50 ms every 300 ms.
    const int period = (int)(0.3 * rate), burst = (int)(0.05 * rate);
    auto bursts = plugintest::noise(2, 5 * period, 21);
    for (auto& channel : bursts)
        for (int i = 0; i < 5 * period; ++i)
            channel[(size_t)i] = i % period < burst ? channel[(size_t)i] * 1.32f : 0.0f;
    const auto sizes = plugintest::blockSizes({block}, (int)bursts[0].size());
    vantide::host::PluginHost host;
    const juce::File bundle(VST3_BUNDLE);
    const auto noPlayHead = [](juce::AudioPluginInstance& i, plugintest::TestPlayHead&) { i.setPlayHead(nullptr); };
    const auto stopped = [](juce::AudioPluginInstance&, plugintest::TestPlayHead& p) { p.playing = false; };
    const struct {
        const char* what;
        bool stopFirst; // the transport stops with the stretch's last block
        std::function<void(juce::AudioPluginInstance&)> restart;
        std::function<void(juce::AudioPluginInstance&, plugintest::TestPlayHead&)> after;
    } cases[] = {
        {"a reset after the transport stopped, then no play head", true, [](auto& i) { i.reset(); }, noPlayHead},
        {"a reset while it plays, then its transport stopped", false, [](auto& i) { i.reset(); }, stopped},
        {"a preparation again after the transport stopped, then no play head", true,
            [&](auto& i) {
                i.releaseResources();
                i.prepareToPlay(rate, block);
            },
            noPlayHead},
        {"a preparation for other buffers while it plays, then its transport stopped", false,
            [&](auto& i) { i.prepareToPlay(rate, 2 * block); }, stopped},
    };

    // After the restart and the bursts, the bursts again while the host
    // changes the choices, 0.2 s apart.
    const struct {
        int hostBlock; // the block that brings the change, from the bursts' first
        const char* id;
        float value; // normalised
    } changes[] = {{10, "SPHERE", 0.0f}, {30, "CONTOUR", 1.0f}, {50, "SPHERE", 1.0f}, {70, "CONTOUR", 0.0f}, {70, "SPHERE", 0.5f}};
    const auto playWhileTheChoicesChange = [&](juce::AudioPluginInstance& instance) {
        const auto parameters = parametersByName(instance);
        return plugintest::stream(instance, bursts, sizes, 2, [&](int done) {
            for (const auto& change : changes)
                if (done == change.hostBlock * block)
                    parameters.at(change.id)->setValueNotifyingHost(change.value);
        });
    };

    auto fresh = host.load(bundle, PluginFormat::vst3, rate, block);
    ASSERT_NE(fresh, nullptr);
    fresh->prepareToPlay(rate, block);
    const auto expected = plugintest::stream(*fresh, bursts, sizes);
    const auto expectedWhileTheChoicesChange = playWhileTheChoicesChange(*fresh);
    float peak = 0;
    for (const auto& channel : expected)
        for (const float v : channel)
            peak = std::max(peak, std::abs(v));
    ASSERT_GT(peak, 0.1f) << "the bursts must be heard";
    {
        auto unchanged = host.load(bundle, PluginFormat::vst3, rate, block);
        ASSERT_NE(unchanged, nullptr);
        unchanged->prepareToPlay(rate, block);
        plugintest::stream(*unchanged, bursts, sizes);
        ASSERT_NE(plugintest::firstDifference(plugintest::stream(*unchanged, bursts, sizes), expectedWhileTheChoicesChange), "")
            << "the changes must be heard";
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto instance = host.load(bundle, PluginFormat::vst3, rate, block);
        ASSERT_NE(instance, nullptr);
        plugintest::TestPlayHead playHead;
        instance->setPlayHead(&playHead);
        instance->prepareToPlay(rate, block);
        playHead.playing = true;
        plugintest::stream(*instance, bursts, sizes, 2, [&](int done) {
            playHead.position = 1000 + done;
            if (c.stopFirst && done + block >= (int)bursts[0].size())
                playHead.playing = false;
        });
        c.restart(*instance);
        c.after(*instance, playHead);
        EXPECT_EQ(plugintest::firstDifference(plugintest::stream(*instance, bursts, sizes), expected), "") << "the settings as they were";
        EXPECT_EQ(plugintest::firstDifference(playWhileTheChoicesChange(*instance), expectedWhileTheChoicesChange), "")
            << "while the choices change";
        instance->setPlayHead(nullptr);
    }
}

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
