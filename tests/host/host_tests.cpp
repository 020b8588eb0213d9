// The command-line host on the stand-in plug-in, whose output is known: the
// input times 1 - SPHERE / 4 (1 when bypassed), delayed by one sample per
// millisecond of the rate, a delay the renderer must take back out.
#include "host/AudioFiles.h"
#include "host/DemoSignal.h"
#include "host/PluginHost.h"
#include "host/Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace vantide::host;

struct Stereo {
    std::vector<float> left, right;
};

// The whole of a signal, read in odd-sized pieces.
Stereo readAll(SignalSource& source)
{
    Stereo s;
    s.left.resize(static_cast<std::size_t>(source.length()));
    s.right.resize(s.left.size());
    for (std::size_t at = 0; at < s.left.size(); at += 777) {
        const auto n = std::min<std::size_t>(777, s.left.size() - at);
        source.read(s.left.data() + at, s.right.data() + at, static_cast<int>(n));
    }
    return s;
}

juce::File bundleFor(PluginFormat format)
{
    return juce::File(format == PluginFormat::vst3 ? VANTIDE_FIXTURE_VST3 : VANTIDE_FIXTURE_LV2);
}

struct RenderCase {
    PluginFormat format;
    int block;
    std::optional<int> sphere;
    std::optional<bool> bypass;
    float gain;
};

TEST(Render, OutputLinesUpWithTheInputAtEveryBlockSize)
{
    const RenderCase cases[] = {
        {PluginFormat::vst3, 512, std::nullopt, std::nullopt, 1.0f},
        {PluginFormat::vst3, 1, 2, std::nullopt, 0.5f},
        {PluginFormat::vst3, 7, 1, std::nullopt, 0.75f},
        {PluginFormat::vst3, 47, 1, std::nullopt, 0.75f}, // shorter than the latency
        {PluginFormat::vst3, 1000, 2, true, 1.0f},
        {PluginFormat::vst3, 4096, 2, false, 0.5f},
        {PluginFormat::lv2, 512, 2, std::nullopt, 0.5f},
        {PluginFormat::lv2, 7, 1, std::nullopt, 0.75f},
        {PluginFormat::lv2, 4096, 2, true, 1.0f},
    };
    PluginHost host;
    DemoSignal reference(48000.0);
    const auto input = readAll(reference);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(formatName(c.format)) + ", block " + std::to_string(c.block));
        auto plugin = host.load(bundleFor(c.format), c.format, 48000.0, c.block);
        DemoSignal source(48000.0);
        RenderOptions options;
        options.blockSize = c.block;
        options.sphere = c.sphere;
        options.bypass = c.bypass;
        Stereo output;
        const auto report = render(*plugin, source,
                                   [&](const float* l, const float* r, int n) {
                                       output.left.insert(output.left.end(), l, l + n);
                                       output.right.insert(output.right.end(), r, r + n);
                                   },
                                   options);
        EXPECT_EQ(report.latency, 48);
        ASSERT_EQ(output.left.size(), input.left.size());
        float peak = 0.0f;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < input.left.size(); ++i) {
            wrong += output.left[i] != c.gain * input.left[i] || output.right[i] != c.gain * input.right[i];
            peak = std::max({peak, std::abs(output.left[i]), std::abs(output.right[i])});
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(report.peak, peak);
        EXPECT_GT(report.realTimeFactor(), 0.0);
    }
}

TEST(Render, SavedStateCarriesTheSettingsToTheNextRender)
{
    PluginHost host;
    auto sink = [](const float*, const float*, int) {};
    RenderOptions first;
    first.sphere = 2;
    DemoSignal a;
    auto plugin = host.load(bundleFor(PluginFormat::vst3), PluginFormat::vst3, 48000.0, 512);
    const auto saved = render(*plugin, a, sink, first).state;

    RenderOptions second;
    second.state = saved;
    DemoSignal b;
    auto again = host.load(bundleFor(PluginFormat::vst3), PluginFormat::vst3, 48000.0, 512);
    const auto report = render(*again, b, sink, second);
    DemoSignal c;
    auto plain = host.load(bundleFor(PluginFormat::vst3), PluginFormat::vst3, 48000.0, 512);
    const auto unchanged = render(*plain, c, sink, {});
    EXPECT_FLOAT_EQ(report.peak, 0.5f * unchanged.peak);
    EXPECT_TRUE(report.state == saved);
}

TEST(Render, RefusesWhatItCannotDo)
{
    PluginHost host;
    auto plugin = host.load(bundleFor(PluginFormat::vst3), PluginFormat::vst3, 48000.0, 512);
    auto sink = [](const float*, const float*, int) {};
    for (int block : {0, -1, maximumBlockSize + 1}) {
        DemoSignal source;
        RenderOptions options;
        options.blockSize = block;
        EXPECT_THROW(render(*plugin, source, sink, options), HostError) << block;
    }
    DemoSignal source;
    RenderOptions options;
    options.sphere = 3;
    EXPECT_THROW(render(*plugin, source, sink, options), HostError);
    std::atomic<bool> stop{true};
    DemoSignal stopped;
    EXPECT_THROW(render(*plugin, stopped, sink, {}, {}, &stop), HostError);
}

TEST(PluginHost, BundlesThatDoNotLoadGiveOneClearError)
{
    PluginHost host;
    const auto folder = juce::File::createTempFile("bundles");
    ASSERT_TRUE(folder.createDirectory());
    const auto emptyVst3 = folder.getChildFile("Empty.vst3");
    const auto emptyLv2 = folder.getChildFile("Empty.lv2");
    emptyVst3.createDirectory();
    emptyLv2.createDirectory();
    emptyLv2.getChildFile("manifest.ttl").replaceWithText("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n");
    const struct {
        juce::File bundle;
        PluginFormat format;
        const char* message;
    } cases[] = {
        {folder.getChildFile("Missing.vst3"), PluginFormat::vst3, "plug-in bundle not found"},
        {emptyVst3, PluginFormat::vst3, "does not load"},
        {emptyLv2, PluginFormat::lv2, "declares no plug-in"},
        {bundleFor(PluginFormat::lv2), PluginFormat::vst3, "not a VST3 bundle"},
        {bundleFor(PluginFormat::vst3), PluginFormat::lv2, "not a LV2 bundle"},
    };
    for (const auto& c : cases) {
        try {
            host.load(c.bundle, c.format, 48000.0, 512);
            ADD_FAILURE() << c.bundle.getFullPathName();
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
    folder.deleteRecursively();
}

TEST(AudioFiles, WrittenFilesReadBackAndAppearOnlyWhenComplete)
{
    const auto folder = juce::File::createTempFile("files");
    ASSERT_TRUE(folder.createDirectory());
    DemoSignal demo(44100.0);
    const auto signal = readAll(demo);
    // Lossless files give the samples back to their resolution; Ogg Vorbis
    // keeps the signal 20 dB above the coding error.
    const struct {
        const char* name;
        float tolerance;
        bool lossy;
    } cases[] = {{"a.wav", 0.0f, false}, {"a.aiff", 0.0f, false}, {"a.flac", 1.0f / (1 << 22), false},
                 {"a.ogg", 0.0f, true}};
    for (const auto& c : cases) {
        const auto file = folder.getChildFile(c.name);
        {
            AudioFileWriter writer(file, 44100.0);
            writer.write(signal.left.data(), signal.right.data(), static_cast<int>(signal.left.size()));
            EXPECT_FALSE(file.exists()) << c.name;
            writer.commit();
        }
        ASSERT_TRUE(file.existsAsFile()) << c.name;
        auto source = openAudioFile(file);
        EXPECT_EQ(source->sampleRate(), 44100.0);
        ASSERT_EQ(source->length(), demo.length()) << c.name;
        const auto back = readAll(*source);
        float worst = 0.0f;
        double error = 0.0, energy = 0.0;
        for (std::size_t i = 0; i < back.left.size(); ++i) {
            const float dl = back.left[i] - signal.left[i], dr = back.right[i] - signal.right[i];
            worst = std::max({worst, std::abs(dl), std::abs(dr)});
            error += double(dl) * dl + double(dr) * dr;
            energy += double(signal.left[i]) * signal.left[i] + double(signal.right[i]) * signal.right[i];
        }
        if (c.lossy)
            EXPECT_LT(error, 0.01 * energy) << c.name;
        else
            EXPECT_LE(worst, c.tolerance) << c.name;
    }
    {
        AudioFileWriter abandoned(folder.getChildFile("b.wav"), 48000.0);
        abandoned.write(signal.left.data(), signal.right.data(), 100);
    }
    EXPECT_FALSE(folder.getChildFile("b.wav").exists());
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 4);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*.part"), 0);
    folder.deleteRecursively();
}

// The program itself: exit status, its one error line, and what it leaves.
struct Run {
    int status;
    juce::String output;
};

// The program on the stand-in's VST3 bundle unless the arguments name one.
Run runRenderer(const juce::StringArray& arguments)
{
    juce::ChildProcess child;
    juce::StringArray command{VANTIDE_RENDER_PROGRAM};
    if (!arguments.contains("--plugin"))
        command.addArray({"--plugin", VANTIDE_FIXTURE_VST3});
    command.addArray(arguments);
    if (!child.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {-1, {}};
    const auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish(60000);
    return {static_cast<int>(child.getExitCode()), text};
}

TEST(Renderer, RendersTheDemonstrationAndReportsLatencyPeakAndSpeed)
{
    const auto folder = juce::File::createTempFile("render");
    const auto out = folder.getChildFile("out/demo.wav");
    const auto state = folder.getChildFile("state.bin");
    const auto run = runRenderer({"--sphere", "1", "--state-out", state.getFullPathName(), out.getFullPathName()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.output.contains("latency: 48 samples")) << run.output;
    EXPECT_TRUE(run.output.contains("peak: ")) << run.output;
    EXPECT_TRUE(run.output.contains("real-time factor: ")) << run.output;
    auto rendered = openAudioFile(out);
    EXPECT_EQ(rendered->sampleRate(), DemoSignal::defaultRate);
    EXPECT_EQ(rendered->length(), DemoSignal().length());
    EXPECT_TRUE(state.existsAsFile());

    // The saved state brings SPHERE 1 back: the same peak again; and the
    // LV2 bundle renders a file.
    const auto peakLine = [](const juce::String& text) { return text.fromFirstOccurrenceOf("peak:", true, false).upToFirstOccurrenceOf("\n", false, false); };
    const auto again = folder.getChildFile("again.wav");
    const auto rerun = runRenderer({"--block", "33", "--state-in", state.getFullPathName(), again.getFullPathName()});
    EXPECT_EQ(rerun.status, 0) << rerun.output;
    EXPECT_EQ(peakLine(rerun.output), peakLine(run.output));
    const auto throughLv2 = folder.getChildFile("lv2.flac");
    const auto lv2 = runRenderer({"--format", "lv2", "--plugin", VANTIDE_FIXTURE_LV2, "--sphere", "1", out.getFullPathName(),
                                  throughLv2.getFullPathName()});
    EXPECT_EQ(lv2.status, 0) << lv2.output;
    EXPECT_TRUE(lv2.output.contains("latency: 48 samples")) << lv2.output;
    EXPECT_TRUE(throughLv2.existsAsFile());
    folder.deleteRecursively();
}

TEST(Renderer, BadInputGivesOneErrorLineAndLeavesNoOutput)
{
    const auto folder = juce::File::createTempFile("errors");
    ASSERT_TRUE(folder.createDirectory());
    const auto notAudio = folder.getChildFile("notes.wav");
    notAudio.replaceWithText("not audio at all");
    const auto slow = folder.getChildFile("slow.wav");
    {
        std::vector<float> silence(2205, 0.0f);
        AudioFileWriter writer(slow, 22050.0);
        writer.write(silence.data(), silence.data(), 2205);
        writer.commit();
    }
    const auto emptyBundle = folder.getChildFile("Empty.vst3");
    emptyBundle.createDirectory();
    const auto existing = folder.getChildFile("kept.wav");
    existing.replaceWithText("an earlier render");
    const auto out = folder.getChildFile("out.wav").getFullPathName();
    const struct {
        juce::StringArray arguments;
        int status;
        const char* message;
    } cases[] = {
        {{folder.getChildFile("missing.wav").getFullPathName(), out}, 1, "input not found"},
        {{notAudio.getFullPathName(), out}, 1, "not a readable audio file"},
        {{slow.getFullPathName(), out}, 1, "22050 Hz, a rate the plug-in does not support"},
        {{"--plugin", emptyBundle.getFullPathName(), out}, 1, "does not load"},
        {{"--plugin", folder.getChildFile("Gone.vst3").getFullPathName(), out}, 1, "not found"},
        {{"--state-in", folder.getChildFile("nothing.bin").getFullPathName(), out}, 1, "cannot read the saved state"},
        {{folder.getChildFile("out.mp3").getFullPathName()}, 1, "use a .wav"},
        {{"--plugin", emptyBundle.getFullPathName(), existing.getFullPathName()}, 1, "does not load"},
        {{"--block", "0", out}, 2, "--block"},
        {{"--sphere", "3", out}, 2, "--sphere"},
        {{"--format", "au", out}, 2, "unknown format"},
        {{"--contour", "one", out}, 2, "whole number"},
        {{}, 2, "no output file"},
    };
    for (const auto& c : cases) {
        const auto run = runRenderer(c.arguments);
        SCOPED_TRACE(c.arguments.joinIntoString(" "));
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(run.output.startsWith("vantide-render: ")) << run.output;
        EXPECT_TRUE(run.output.upToFirstOccurrenceOf("\n", false, false).contains(c.message)) << run.output;
        if (c.status == 1)
            EXPECT_EQ(run.output.trim().indexOfChar('\n'), -1) << run.output;
        EXPECT_FALSE(juce::File(out).exists());
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*.part"), 0);
    }
    EXPECT_EQ(existing.loadFileAsString(), "an earlier render");
    folder.deleteRecursively();
}

} // namespace
