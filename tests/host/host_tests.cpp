// The command-line host on the stand-in plug-in, whose output is known: the
// input times 1 - SPHERE / 4 (1 when bypassed), delayed by one sample per
// millisecond of the rate, a delay the renderer must take back out, plus the
// echo CONTOUR chooses (none, one that halves every 10 ms, one that never
// dies away).
#include "ChildProgram.h"
#include "RenderScene.h"
#include "host/render/AudioFiles.h"
#include "host/render/DemoSignal.h"
#include "host/render/PeakMeter.h"
#include "host/files/PendingFile.h"
#include "host/render/PluginHost.h"
#include "host/render/RateConversion.h"
#include "host/render/Render.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <sndfile.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>

#include <cmath>
#include <csignal>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace vantide::host;
using vantide::testing::ChildOptions;
using vantide::testing::ChildProgram;
using vantide::testing::runChild;
using namespace vantide::testing;

constexpr double pi = 3.14159265358979323846;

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

// A signal held in memory.
class BufferSource final : public SignalSource {
public:
    BufferSource(Stereo s, double rate_) : signal(std::move(s)), rate(rate_) {}
    double sampleRate() const override { return rate; }
    std::int64_t length() const override { return static_cast<std::int64_t>(signal.size()); }
    void read(float* left, float* right, int count) override
    {
        for (int i = 0; i < count; ++i, ++position) {
            const bool inside = position < signal.size();
            left[i] = inside ? signal.left[position] : 0.0f;
            right[i] = inside ? signal.right[position] : 0.0f;
        }
    }

private:
    Stereo signal;
    double rate;
    std::size_t position = 0;
};

Stereo noise(std::size_t frames, float level, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-level, level);
    Stereo s;
    for (std::size_t i = 0; i < frames; ++i) {
        s.left.push_back(u(rng));
        s.right.push_back(u(rng));
    }
    return s;
}

juce::File bundleFor(PluginFormat format) { return juce::File(format == PluginFormat::vst3 ? VANTIDE_FIXTURE_VST3 : VANTIDE_FIXTURE_LV2); }

struct Rendered {
    RenderReport report;
    Stereo output;
};

Rendered renderThrough(PluginHost& host, PluginFormat format, SignalSource& source, const RenderOptions& options)
{
    auto plugin = host.load(bundleFor(format), format, source.sampleRate(), options.blockSize);
    Rendered r;
    r.report = render(
        *plugin, source,
        [&](const float* l, const float* rt, int n) {
            r.output.left.insert(r.output.left.end(), l, l + n);
            r.output.right.insert(r.output.right.end(), rt, rt + n);
        },
        options);
    return r;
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
        {PluginFormat::vst3, maximumBlockSize, 1, std::nullopt, 0.75f}, // the start-up inside the first block
        {PluginFormat::lv2, 512, 2, std::nullopt, 0.5f},
        {PluginFormat::lv2, 7, 1, std::nullopt, 0.75f},
        {PluginFormat::lv2, 4096, 2, true, 1.0f},
    };
    PluginHost host;
    DemoSignal reference(48000.0);
    const auto input = readAll(reference);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(formatName(c.format)) + ", block " + std::to_string(c.block));
        DemoSignal source(48000.0);
        RenderOptions options;
        options.blockSize = c.block;
        options.sphere = c.sphere;
        options.bypass = c.bypass;
        options.tailSeconds = 0.0;
        const auto r = renderThrough(host, c.format, source, options);
        EXPECT_EQ(r.report.latency, 48);
        EXPECT_EQ(r.report.prerollFrames, 72000);
        ASSERT_EQ(r.output.size(), input.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < input.size(); ++i)
            wrong += r.output.left[i] != c.gain * input.left[i] || r.output.right[i] != c.gain * input.right[i];
        EXPECT_EQ(wrong, 0u);
        EXPECT_GE(r.report.processedFrames, r.report.prerollFrames + r.report.frames + r.report.latency);
        EXPECT_GT(r.report.realTimeFactor(), 0.0);
    }
}

// The automatic tail lasts until the output has been below -90 dBFS for
// 100 ms, and no longer; a given tail lasts as long as given.
TEST(Render, TheTailEndsWhenTheOutputHasStayedQuiet)
{
    constexpr double rate = 48000.0;
    const auto quietFrames = static_cast<std::size_t>(quietSeconds * rate);
    auto endsLoud = [] { return noise(24000, 0.5f, 1); };
    auto endsInSilence = [] {
        auto s = noise(24000, 0.5f, 2);
        std::fill(s.left.end() - 9600, s.left.end(), 0.0f);
        std::fill(s.right.end() - 9600, s.right.end(), 0.0f);
        return s;
    };
    auto click = [] {
        Stereo s;
        s.left.assign(4800, 0.0f);
        s.right.assign(4800, 0.0f);
        s.left.back() = s.right.back() = 1.0f;
        return s;
    };
    const struct {
        const char* name;
        std::function<Stereo()> input;
        int contour;
        std::optional<double> tail;
        PluginFormat format;
        std::int64_t expectedTail; // -1: the shortest tail that ends quiet
    } cases[] = {
        {"ends loud, no echo", endsLoud, 0, std::nullopt, PluginFormat::vst3, static_cast<std::int64_t>(quietFrames)},
        {"ends in silence", endsInSilence, 0, std::nullopt, PluginFormat::vst3, 0},
        {"empty input", [] { return Stereo{}; }, 1, std::nullopt, PluginFormat::vst3, 0},
        {"a dying echo", click, 1, std::nullopt, PluginFormat::vst3, -1},
        {"a dying echo, LV2", click, 1, std::nullopt, PluginFormat::lv2, -1},
        {"an endless echo", click, 2, std::nullopt, PluginFormat::vst3, static_cast<std::int64_t>(automaticTailBoundSeconds * rate)},
        {"given tail", click, 2, 0.25, PluginFormat::vst3, 12000},
        {"no tail", click, 2, 0.0, PluginFormat::lv2, 0},
    };
    PluginHost host;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = c.input();
        BufferSource source(input, rate);
        RenderOptions options;
        options.blockSize = 4096;
        options.contour = c.contour;
        options.tailSeconds = c.tail;
        const auto r = renderThrough(host, c.format, source, options);
        ASSERT_EQ(r.output.size(), input.size() + static_cast<std::size_t>(r.report.tailFrames));
        EXPECT_LE(r.report.tailFrames, static_cast<std::int64_t>(automaticTailBoundSeconds * rate));
        auto loud = [&](std::size_t i) { return std::abs(r.output.left[i]) >= quietLevel || std::abs(r.output.right[i]) >= quietLevel; };
        if (c.expectedTail >= 0) {
            EXPECT_EQ(r.report.tailFrames, c.expectedTail);
        } else {
            // The echo halves every 10 ms: 15 echoes reach -90 dBFS.
            EXPECT_NEAR(r.report.tailFrames, 14 * 480 + 1 + quietFrames, 1);
            ASSERT_GT(r.output.size(), quietFrames);
            EXPECT_TRUE(loud(r.output.size() - quietFrames - 1));
        }
        if (!c.tail && r.report.tailFrames < automaticTailBoundSeconds * rate) {
            for (std::size_t i = r.output.size() - std::min(r.output.size(), quietFrames); i < r.output.size(); ++i)
                ASSERT_FALSE(loud(i)) << i;
        }
        // Up to the input's end the output is the delayed input as before.
        for (std::size_t i = 0; i < std::min<std::size_t>(input.size(), 4800); ++i)
            ASSERT_EQ(r.output.left[i], input.left[i]) << i;
    }
}

// A VST3 plug-in sends its latency from its own message thread; the hosting
// hands the notice to the instance on this thread. It must be through before
// the render returns: the plug-in keeps the hosting's side of the last
// instance it made, so a notice still on its way reaches that instance after
// it is gone, in the next render's message loop (an LV2 render here, since a
// new VST3 instance would replace that side first).
TEST(Render, ThePluginsLatencyNoticeIsThroughWhenTheRenderReturns)
{
    struct Notices final : juce::AudioProcessorListener {
        std::atomic<int> restarts{0};
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.programChanged && details.parameterInfoChanged)
                ++restarts;
        }
    };
    auto renderEmpty = [](juce::AudioPluginInstance& plugin) {
        BufferSource empty(Stereo{}, 48000.0);
        RenderOptions options;
        options.blockSize = 4096;
        options.tailSeconds = 0.0;
        return render(
            plugin, empty, [](const float*, const float*, int) {}, options);
    };
    PluginHost host;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            auto plugin = host.load(bundleFor(PluginFormat::vst3), PluginFormat::vst3, 48000.0, 4096);
            Notices notices; // no parameter changes: the one restart is the latency's
            plugin->addListener(&notices);
            EXPECT_EQ(renderEmpty(*plugin).latency, 48);
            EXPECT_EQ(notices.restarts.load(), 1);
            plugin->removeListener(&notices);
        }
        auto other = host.load(bundleFor(PluginFormat::lv2), PluginFormat::lv2, 48000.0, 4096);
        EXPECT_EQ(renderEmpty(*other).latency, 48);
    }
}

TEST(Render, SavedStateCarriesTheSettingsAndAStateThePluginRefusesIsAnError)
{
    PluginHost host;
    RenderOptions first;
    first.sphere = 2;
    DemoSignal a;
    const auto saved = renderThrough(host, PluginFormat::vst3, a, first);

    RenderOptions second;
    second.state = saved.report.state;
    DemoSignal b;
    const auto restored = renderThrough(host, PluginFormat::vst3, b, second);
    EXPECT_TRUE(restored.output.left == saved.output.left && restored.output.right == saved.output.right);
    EXPECT_TRUE(restored.report.state == saved.report.state);

    // A block the plug-in does not take, one from the other format, nothing.
    DemoSignal c;
    const auto throughLv2 = renderThrough(host, PluginFormat::lv2, c, first);
    const juce::MemoryBlock refused[] = {juce::MemoryBlock("not a state", 11), throughLv2.report.state, {}};
    for (const auto& state : refused) {
        RenderOptions options;
        options.state = state;
        options.stateName = "the saved state x.bin";
        DemoSignal source;
        auto plugin = host.load(bundleFor(PluginFormat::vst3), PluginFormat::vst3, 48000.0, 512);
        bool sunk = false;
        try {
            render(
                *plugin, source, [&](const float*, const float*, int) { sunk = true; }, options);
            ADD_FAILURE() << "accepted " << state.getSize() << " bytes";
        } catch (const HostError& e) {
            EXPECT_STREQ(e.what(), "the plug-in does not accept the saved state x.bin (it kept its own state)");
        }
        EXPECT_FALSE(sunk);
    }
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
    for (double tail : {-1.0, std::nan(""), 1e9}) {
        DemoSignal source;
        RenderOptions options;
        options.tailSeconds = tail;
        EXPECT_THROW(render(*plugin, source, sink, options), HostError) << tail;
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

TEST(PluginHost, RatesWithoutResponsesGoToTheNearestSupportedRate)
{
    const std::pair<double, double> cases[] = {
        {8000, 44100},
        {11025, 44100},
        {16000, 44100},
        {22050, 44100},
        {24000, 44100},
        {32000, 44100},
        {44100, 44100},
        {46050, 48000},
        {64000, 48000},
        {72000, 88200},
        {92100, 96000},
        {144000, 192000},
        {176400, 192000},
        {384000, 192000},
    };
    for (const auto& [rate, nearest] : cases)
        EXPECT_EQ(nearestSupportedRate(rate), nearest) << rate;
}

// A gain that rises over the first 500 samples of `length` and falls over the
// last 500: a signal that starts or stops at full level overshoots between
// its samples there.
float fade(std::size_t i, std::size_t length)
{
    const double edge = static_cast<double>(std::min(i, length - 1 - i));
    return edge >= 500.0 ? 1.0f : static_cast<float>(0.5 - 0.5 * std::cos(pi * edge / 500.0));
}

// The true peak against the analytic peak of sines, whose samples miss their
// crests by a known amount: within the spread that four-times oversampling
// allows (BS.1770 gives 0.69 dB at most under the true value for the highest
// frequencies; far less below half the Nyquist frequency).
TEST(PeakMeter, TruePeakFindsTheCrestsBetweenSamples)
{
    const struct {
        double frequency; // as a fraction of the rate
        double phase;     // of the first sample, in cycles
        double tolerance; // dB below the analytic peak
    } cases[] = {
        {0.25, 0.125, 0.05}, // samples at -3 dB, the crest halfway between two
        {0.25, 0.0, 0.05},
        {1.0 / 48.0, 0.01, 0.02},
        {0.1, 0.03, 0.05},
        {0.2, 0.07, 0.1},
        {0.3, 0.11, 0.3},
        {0.4, 0.2, 0.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + " of the rate");
        const float amplitude = 0.5f;
        std::vector<float> left(4000), right(4000, 0.0f);
        for (std::size_t i = 0; i < left.size(); ++i)
            left[i] = amplitude * fade(i, left.size())
                * static_cast<float>(std::sin(2.0 * pi * (c.frequency * static_cast<double>(i) + c.phase)));
        PeakMeter meter;
        meter.process(left.data(), right.data(), 1000);
        meter.process(left.data() + 1000, right.data() + 1000, 3000);
        meter.finish();
        const double samplePeak = *std::max_element(left.begin(), left.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(meter.samplePeak(), std::abs(samplePeak));
        if (c.phase == 0.125) {
            EXPECT_NEAR(20.0 * std::log10(meter.samplePeak() / amplitude), -3.01, 0.01);
        }
        const double error = 20.0 * std::log10(meter.truePeak() / amplitude);
        EXPECT_LE(error, 0.05);
        EXPECT_GE(error, -c.tolerance);
        EXPECT_GE(meter.truePeak(), meter.samplePeak());
    }
    // A full-scale square wave at a quarter of the rate overshoots between
    // its samples, which the sample peak cannot show.
    std::vector<float> square(4000);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = ((i / 2) % 2 == 0 ? 1.0f : -1.0f) * fade(i, square.size());
    PeakMeter meter;
    meter.process(square.data(), square.data(), static_cast<int>(square.size()));
    meter.finish();
    EXPECT_EQ(meter.samplePeak(), 1.0);
    EXPECT_NEAR(20.0 * std::log10(meter.truePeak()), 3.01, 0.1);
}

// A signal converted to another rate and back keeps its time line and its
// length, and, below both Nyquist frequencies, its samples.
TEST(RateConversion, ThereAndBackKeepsTheSignalInPlace)
{
    for (double rate : {8000.0, 22050.0, 32000.0, 176400.0}) {
        SCOPED_TRACE(rate);
        const double renderRate = nearestSupportedRate(rate);
        Stereo input;
        const std::size_t frames = static_cast<std::size_t>(rate * 0.5) + 3;
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double envelope = std::sin(pi * static_cast<double>(i) / static_cast<double>(frames));
            input.left.push_back(static_cast<float>(0.5 * envelope * envelope * std::sin(2.0 * pi * 440.0 * t)));
            input.right.push_back(static_cast<float>(0.25 * envelope * envelope * std::sin(2.0 * pi * 1000.0 * t)));
        }
        ConvertedSource converted(std::make_unique<BufferSource>(input, rate), renderRate);
        EXPECT_EQ(converted.sampleRate(), renderRate);
        EXPECT_EQ(converted.length(), std::llround(static_cast<double>(frames) * renderRate / rate));
        const auto there = readAll(converted);

        Stereo back;
        {
            ConvertingSink sink(renderRate, rate, [&](const float* l, const float* r, int n) {
                back.left.insert(back.left.end(), l, l + n);
                back.right.insert(back.right.end(), r, r + n);
            });
            for (std::size_t at = 0; at < there.size(); at += 1000) {
                const auto n = static_cast<int>(std::min<std::size_t>(1000, there.size() - at));
                sink.write(there.left.data() + at, there.right.data() + at, n);
            }
            sink.finish(static_cast<std::int64_t>(frames) + 100);
        }
        ASSERT_EQ(back.size(), frames + 100);
        float worst = 0.0f;
        for (std::size_t i = 0; i < frames; ++i)
            worst = std::max({worst, std::abs(back.left[i] - input.left[i]), std::abs(back.right[i] - input.right[i])});
        EXPECT_LT(worst, 1e-3f);
        for (std::size_t i = frames; i < back.size(); ++i)
            EXPECT_LT(std::abs(back.left[i]), 1e-3f);
    }
}

std::vector<char> fileBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return {static_cast<const char*>(block.getData()), static_cast<const char*>(block.getData()) + block.getSize()};
}

// `file` cut to `fraction` of its size.
void truncateFile(const juce::File& file, double fraction)
{
    const auto bytes = fileBytes(file);
    file.replaceWithData(bytes.data(), static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
}

// A 16-bit WAV as most programs write it.
void writePcmWav(const juce::File& file, const Stereo& signal, int rate, int channels)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        interleaved.push_back(signal.left[i]);
        if (channels == 2)
            interleaved.push_back(signal.right[i]);
    }
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(signal.size()));
    sf_close(f);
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
    } cases[] = {{"a.wav", 0.0f, false}, {"a.aiff", 0.0f, false}, {"a.flac", 1.0f / (1 << 22), false}, {"a.ogg", 0.0f, true}};
    for (const auto& c : cases) {
        const auto file = folder.getChildFile(c.name);
        {
            Notes notes;
            AudioFileWriter writer(outputAt(file), 44100.0, notes);
            writer.write(signal.left.data(), signal.right.data(), static_cast<int>(signal.left.size()));
            EXPECT_FALSE(file.exists()) << c.name;
            writer.commit();
        }
        ASSERT_TRUE(file.existsAsFile()) << c.name;
        auto source = openAudio(file);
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
    Notes notes;
    {
        AudioFileWriter abandoned(outputAt(folder.getChildFile("b.wav")), 48000.0, notes);
        abandoned.write(signal.left.data(), signal.right.data(), 100);
    }
    EXPECT_TRUE(notes.take().empty()) << "the abandoned file was not removed whole";
    EXPECT_FALSE(folder.getChildFile("b.wav").exists());
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 4);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*.part"), 0);
    folder.deleteRecursively();
}

// A file that holds less than its header says is refused with how much it
// holds, whether the header tells at once or the decoder finds out.
TEST(AudioFiles, AFileCutShortIsAnErrorThatSaysHowMuchWasRead)
{
    const auto folder = juce::File::createTempFile("cut");
    ASSERT_TRUE(folder.createDirectory());
    const auto signal = noise(48000, 0.3f, 3);
    const struct {
        const char* name;
        bool pcm16;
        const char* message; // the part of the message that tells what was read
    } cases[] = {
        {"float.wav", false, "its header says 1.00 s (48000 frames), only 0.50 s (239"},
        {"pcm.wav", true, "its header says 1.00 s (48000 frames), only 0.50 s (239"},
        {"cut.aiff", false, "its header says 1.00 s (48000 frames), only 0.50 s"},
        {"cut.flac", false, "its header says 1.00 s (48000 frames), only"},
        {"cut.ogg", false, "the stream stops without its end, after"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder.getChildFile(c.name);
        if (c.pcm16)
            writePcmWav(file, signal, 48000, 2);
        else
            writeFile(file, signal, 48000.0);
        truncateFile(file, 0.5);
        try {
            auto source = openAudio(file);
            readAll(*source);
            ADD_FAILURE() << "read without a word";
        } catch (const HostError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(file.getFullPathName().toStdString() + " ends early: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
    // A streamed WAV, whose header gives no length, is read to its end.
    const auto streamed = folder.getChildFile("streamed.wav");
    writePcmWav(streamed, signal, 48000, 1);
    auto bytes = fileBytes(streamed);
    for (std::size_t i = 12; i + 8 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, "data", 4) == 0) {
            std::memset(bytes.data() + i + 4, 0xff, 4);
            break;
        }
    streamed.replaceWithData(bytes.data(), bytes.size());
    EXPECT_EQ(openAudio(streamed)->length(), 48000);
    folder.deleteRecursively();
}

// Every entry under `folder` by name, hidden ones too, with a file's text.
std::map<juce::String, juce::String> contents(const juce::File& folder)
{
    std::map<juce::String, juce::String> entries;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFilesAndDirectories))
        entries[entry.getFile().getRelativePathFrom(folder)]
            = entry.isDirectory() ? juce::String("folder") : entry.getFile().loadFileAsString();
    return entries;
}

// Files published together appear together or not at all: when the second
// cannot take its name, the first is put back, a file it replaced with its
// old contents; nothing made is left behind, the folders made for it neither.
TEST(PendingFile, FilesPublishedTogetherAppearTogetherOrNotAtAll)
{
    const auto folder = juce::File::createTempFile("pending");
    ASSERT_TRUE(folder.createDirectory());
    const auto first = folder.getChildFile("new/out.wav"), second = folder.getChildFile("state.bin");
    Notes notes;
    auto publishBoth = [&] {
        PendingFile a(outputAt(first), notes), b(destination(second.getFullPathName().toStdString(), "the saved state", false), notes);
        a.write("new output", 10);
        a.finish();
        b.write("new state", 9);
        b.finish();
        PendingFile::publishTogether({&a, &b});
    };
    for (const bool firstExisted : {false, true}) {
        SCOPED_TRACE(firstExisted ? "replacing a file" : "a new file in a new folder");
        if (firstExisted) {
            ASSERT_TRUE(first.getParentDirectory().createDirectory());
            ASSERT_TRUE(first.replaceWithText("old output"));
        }
        // The second's name taken by a folder after the files were made.
        ASSERT_TRUE(second.createDirectory());
        const auto before = contents(folder);
        try {
            publishBoth();
            ADD_FAILURE() << "published over a folder";
        } catch (const HostError& e) {
            EXPECT_EQ(std::string(e.what()), "the saved state " + second.getFullPathName().toStdString() + " is a folder; name a file");
        }
        EXPECT_TRUE(contents(folder) == before);
        ASSERT_TRUE(second.deleteRecursively());
    }
    // Both in place of what was there, and nothing else.
    ASSERT_TRUE(second.replaceWithText("old state"));
    publishBoth();
    const std::map<juce::String, juce::String> published{{"new", "folder"}, {"new/out.wav", "new output"}, {"state.bin", "new state"}};
    EXPECT_TRUE(contents(folder) == published);
    folder.deleteRecursively();
}

// A group whose last file fails at publishing, after the first was swapped
// in place of the file it replaces or given its new name, puts the first
// back: the replaced file returns under its name, the very file it was (its
// inode), and nothing the group made is left, its part files neither.
TEST(PendingFile, AGroupThatFailsAtPublishingPutsBackWhatItPublished)
{
    for (const bool firstExisted : {true, false}) {
        SCOPED_TRACE(firstExisted ? "the first replaces a file" : "the first is a new file");
        const auto folder = juce::File::createTempFile("rollback");
        ASSERT_TRUE(folder.createDirectory());
        const auto path = [&](const char* name) { return folder.getChildFile(name).getFullPathName().toStdString(); };
        if (firstExisted) {
            ASSERT_TRUE(folder.getChildFile("out.wav").replaceWithText("old output"));
        }
        ASSERT_TRUE(folder.getChildFile("state.bin").replaceWithText("old state"));
        struct stat old {};
        ::stat(path("out.wav").c_str(), &old);
        {
            Notes notes;
            PendingFile a(outputAt(folder.getChildFile("out.wav")), notes),
                b(destination(path("state.bin"), "the saved state", false), notes);
            a.write("new output", 10);
            a.finish();
            b.write("new state", 9);
            b.finish();
            // Another program's file in place of the state checked: the
            // second cannot be published once the first is.
            ASSERT_TRUE(folder.getChildFile("other").replaceWithText("another program's"));
            ASSERT_EQ(::rename(path("other").c_str(), path("state.bin").c_str()), 0);
            try {
                PendingFile::publishTogether({&a, &b});
                ADD_FAILURE() << "published over another program's file";
            } catch (const HostError& e) {
                EXPECT_EQ(std::string(e.what()),
                    "cannot write the saved state " + path("state.bin")
                        + ": another file took its name during the render; that file was left as it is, and nothing was written");
            }
        }
        std::map<juce::String, juce::String> left{{"state.bin", "another program's"}};
        if (firstExisted)
            left["out.wav"] = "old output";
        EXPECT_TRUE(contents(folder) == left);
        struct stat now {};
        if (firstExisted) {
            ASSERT_EQ(::stat(path("out.wav").c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, old.st_ino);
        }
        folder.deleteRecursively();
    }
}

// A file replaced keeps what the user gave it, as an editor that saves by
// renaming a new file over the old one keeps it: its owner and group
// (another user's), its mode with the setgid bit, its ACL and its extended
// attributes. Root only: no other user may give a file away.
TEST(PendingFile, AReplacedFileKeepsItsOwnerGroupModeAclAndAttributes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file another owner";
    const auto folder = juce::File::createTempFile("attributes");
    ASSERT_TRUE(folder.createDirectory());
    const auto path = folder.getChildFile("out.wav").getFullPathName().toStdString();
    ASSERT_TRUE(juce::File(path).replaceWithText("old output"));
    // An access ACL (the system's binary form): its owner reads and writes,
    // user 4321 and the group read, others nothing.
    std::string acl;
    const auto entry = [&](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
        for (const auto value : {std::uint32_t(tag) | std::uint32_t(permissions) << 16, id})
            acl.append(reinterpret_cast<const char*>(&value), 4);
    };
    acl.append("\x02\x00\x00\x00", 4);
    entry(0x01, 6, 0xffffffff); // the owner
    entry(0x02, 4, 4321);       // user 4321
    entry(0x04, 4, 0xffffffff); // the group
    entry(0x10, 4, 0xffffffff); // the mask
    entry(0x20, 0, 0xffffffff); // others
    ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
    if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0
        || ::setxattr(path.c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no ACL or extended attributes";
    ASSERT_EQ(::chmod(path.c_str(), 02640), 0);
    const auto attribute = [&](const char* name) {
        std::string value(256, '\0');
        const auto size = ::getxattr(path.c_str(), name, value.data(), value.size());
        value.resize(static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
        return value;
    };
    const auto aclBefore = attribute("system.posix_acl_access");
    {
        Notes notes;
        PendingFile file(outputAt(juce::File(path)), notes);
        file.write("new output", 10);
        file.finish();
        PendingFile::publishTogether({&file});
    }
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    EXPECT_EQ(juce::File(path).loadFileAsString(), "new output");
    EXPECT_EQ(now.st_uid, 1234u);
    EXPECT_EQ(now.st_gid, 5678u);
    EXPECT_EQ(now.st_mode & 07777, 02640u);
    EXPECT_EQ(attribute("system.posix_acl_access"), aclBefore);
    EXPECT_EQ(attribute("user.note"), "kept");
    // Only what the old file had: the mark of a part file is gone.
    std::string names(1024, '\0');
    names.resize(static_cast<std::size_t>(std::max<ssize_t>(::listxattr(path.c_str(), names.data(), names.size()), 0)));
    std::set<std::string> listed;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1)
        listed.insert(names.c_str() + at);
    EXPECT_EQ(listed, (std::set<std::string>{"system.posix_acl_access", "user.note"}));
    folder.deleteRecursively();
}

// The 32-bit float WAV has the header common readers expect of a format
// other than PCM: an fmt chunk with its extension size (empty) and a fact
// chunk with the frame count, as the WAVE format describes them; readers
// such as sox then take it without a warning.
TEST(AudioFiles, TheFloatWavHasTheHeaderReadersExpect)
{
    const auto folder = juce::File::createTempFile("wav");
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile("a.wav");
    const auto signal = noise(70001, 0.5f, 7); // more than the writer holds at once
    writeFile(file, signal, 96000.0);
    const auto bytes = fileBytes(file);
    ASSERT_EQ(bytes.size(), 58 + 8 * signal.size());
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto u16 = [&](std::size_t at) { return std::uint32_t(b[at] | b[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const auto tag = [&](std::size_t at) { return std::string(bytes.data() + at, 4); };
    EXPECT_EQ(tag(0), "RIFF");
    EXPECT_EQ(u32(4), bytes.size() - 8);
    EXPECT_EQ(tag(8), "WAVE");
    EXPECT_EQ(tag(12), "fmt ");
    EXPECT_EQ(u32(16), 18u);
    EXPECT_EQ(u16(20), 3u); // IEEE float
    EXPECT_EQ(u16(22), 2u);
    EXPECT_EQ(u32(24), 96000u);
    EXPECT_EQ(u32(28), 96000u * 8);
    EXPECT_EQ(u16(32), 8u);
    EXPECT_EQ(u16(34), 32u);
    EXPECT_EQ(u16(36), 0u); // the extension's size
    EXPECT_EQ(tag(38), "fact");
    EXPECT_EQ(u32(42), 4u);
    EXPECT_EQ(u32(46), signal.size());
    EXPECT_EQ(tag(50), "data");
    EXPECT_EQ(u32(54), 8 * signal.size());
    for (std::size_t i = 0; i < signal.size(); i += 997) {
        float l, r;
        std::memcpy(&l, bytes.data() + 58 + 8 * i, 4);
        std::memcpy(&r, bytes.data() + 62 + 8 * i, 4);
        EXPECT_EQ(l, signal.left[i]);
        EXPECT_EQ(r, signal.right[i]);
    }
    if (juce::File("/usr/bin/sox").existsAsFile()) {
        for (const std::vector<std::string>& command :
            {std::vector<std::string>{"/usr/bin/sox", "--i", file.getFullPathName().toStdString()},
                {"/usr/bin/sox", file.getFullPathName().toStdString(), "-n", "stat"}}) {
            const auto result = runChild(command);
            EXPECT_EQ(result.status, 0) << result.output;
            EXPECT_EQ(result.output.find("WARN"), std::string::npos) << result.output;
        }
    } else {
        std::printf("[ skipped  ] sox is not installed: the header is checked, not a reader\n");
    }
    folder.deleteRecursively();
}

// An output is refused at the rates its encoder refuses, and only there: a
// few frames written by libsndfile at each rate are the judge (FLAC's
// encoder takes rates above 65535 Hz only in tens of hertz).
TEST(AudioFiles, OutputRatesAreRefusedWhereTheEncoderRefusesThem)
{
    const auto folder = juce::File::createTempFile("rates");
    ASSERT_TRUE(folder.createDirectory());
    const std::vector<float> silence(2 * 64, 0.0f);
    for (const auto& [ext, format] :
        {std::pair<const char*, int>{".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24}, {".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}})
        for (const int rate : {8000, 44100, 65535, 65536, 65540, 96001, 176400, 176401, 199999, 200000, 200001, 384000, 655340, 655349,
                 655350, 655351, 655360, 768000}) {
            SCOPED_TRACE(std::string(ext) + " at " + std::to_string(rate) + " Hz");
            const auto file = folder.getChildFile(juce::String("probe") + ext);
            SF_INFO info{};
            info.samplerate = rate;
            info.channels = 2;
            info.format = format;
            SNDFILE* f = sf_open(file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
            bool encoderTakes = f != nullptr && sf_writef_float(f, silence.data(), 64) == 64;
            if (f != nullptr)
                encoderTakes = sf_close(f) == 0 && encoderTakes;
            bool taken = true;
            try {
                checkOutput(outputAt(file), rate, 64, 0);
            } catch (const HostError&) {
                taken = false;
            }
            EXPECT_EQ(taken, encoderTakes);
        }
    folder.deleteRecursively();
}

// WAV and AIFF are refused past the length their headers can count (the
// size of the whole file after its first 8 bytes, in 32 bits), whatever
// share of it is the tail: the header's length taken from a file written.
TEST(AudioFiles, WavAndAiffAreRefusedPastWhatTheirHeadersCount)
{
    const auto folder = juce::File::createTempFile("lengths");
    ASSERT_TRUE(folder.createDirectory());
    const auto ten = noise(10, 0.1f, 11);
    for (const char* name : {"a.wav", "a.aiff"}) {
        SCOPED_TRACE(name);
        const auto file = folder.getChildFile(name);
        writeFile(file, ten, 48000.0);
        const auto header = file.getSize() - 10 * 8;
        const std::int64_t largest = (0xffffffffll - (header - 8)) / 8;
        for (const std::int64_t tail : {std::int64_t{0}, std::int64_t{48000}, largest}) {
            EXPECT_NO_THROW(checkOutput(outputAt(file), 768000.0, largest - tail, tail));
            EXPECT_THROW(checkOutput(outputAt(file), 768000.0, largest - tail + 1, tail), HostError);
        }
    }
    folder.deleteRecursively();
}

// A non-finite sample has no level: it is counted, with the first frame that
// holds one, and the peaks are those of the signal with silence in its place.
TEST(PeakMeter, NonFiniteSamplesAreCountedNotMeasured)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::vector<std::pair<std::size_t, float>> left, right; // frame and value
        std::int64_t count, first;
    } cases[] = {
        {"none", {}, {}, 0, -1},
        {"one NaN", {{700, nan}}, {}, 1, 700},
        {"Inf of both signs", {{1999, -inf}}, {{5, inf}, {6, nan}}, 3, 5},
        {"every sample", {}, {}, 4000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> left(2000), right(2000);
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = 0.5f * fade(i, left.size()) * static_cast<float>(std::sin(2.0 * pi * 0.1 * static_cast<double>(i)));
            right[i] = 0.25f * left[i];
        }
        auto dirtyLeft = left, dirtyRight = right, cleanLeft = left, cleanRight = right;
        const bool all = c.count == 4000;
        for (std::size_t i = 0; all && i < left.size(); ++i) {
            dirtyLeft[i] = dirtyRight[i] = nan;
            cleanLeft[i] = cleanRight[i] = 0.0f;
        }
        for (const auto& [at, value] : c.left) {
            dirtyLeft[at] = value;
            cleanLeft[at] = 0.0f;
        }
        for (const auto& [at, value] : c.right) {
            dirtyRight[at] = value;
            cleanRight[at] = 0.0f;
        }
        PeakMeter dirty, clean;
        dirty.process(dirtyLeft.data(), dirtyRight.data(), 1000);
        dirty.process(dirtyLeft.data() + 1000, dirtyRight.data() + 1000, 1000);
        clean.process(cleanLeft.data(), cleanRight.data(), 2000);
        dirty.finish();
        clean.finish();
        EXPECT_EQ(dirty.nonFiniteSamples(), c.count);
        EXPECT_EQ(dirty.firstNonFiniteFrame(), c.first);
        EXPECT_EQ(dirty.samplePeak(), clean.samplePeak());
        EXPECT_EQ(dirty.truePeak(), clean.truePeak());
        EXPECT_EQ(dirty.samplePeak() == 0.0, all);
    }
}

// The program itself: exit status, its one error line, and what it leaves.
struct Run {
    int status;
    juce::String output;
};

// The program's command line on the stand-in's VST3 bundle unless the
// arguments name one.
std::vector<std::string> rendererCommand(const juce::StringArray& arguments)
{
    std::vector<std::string> command{VANTIDE_RENDER_PROGRAM};
    if (!arguments.contains("--plugin"))
        command.insert(command.end(), {"--plugin", VANTIDE_FIXTURE_VST3});
    for (const auto& a : arguments)
        command.push_back(a.toStdString());
    return command;
}

Run runRenderer(const juce::StringArray& arguments)
{
    const auto result = runChild(rendererCommand(arguments), {}, std::chrono::minutes(2));
    return {result.status, juce::String::fromUTF8(result.output.c_str())};
}

TEST(Renderer, RendersTheDemonstrationAndReportsLatencyPeaksAndSpeed)
{
    const auto folder = juce::File::createTempFile("render");
    const auto out = folder.getChildFile("out/demo.wav");
    const auto state = folder.getChildFile("state.bin");
    const auto run = runRenderer({"--sphere", "1", "--state-out", state.getFullPathName(), out.getFullPathName()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.output.contains("latency: 48 samples")) << run.output;
    EXPECT_TRUE(run.output.contains(" dBFS sample peak, ")) << run.output;
    EXPECT_TRUE(run.output.contains(" dBTP true peak")) << run.output;
    EXPECT_TRUE(run.output.contains("real-time factor: ")) << run.output;
    auto rendered = openAudio(out);
    EXPECT_EQ(rendered->sampleRate(), DemoSignal::defaultRate);
    EXPECT_GE(rendered->length(), DemoSignal().length());
    EXPECT_TRUE(state.existsAsFile());

    // The saved state brings SPHERE 1 back: the same peaks again; and the
    // LV2 bundle renders a file.
    const auto peakLine = [](const juce::String& text) {
        return text.fromFirstOccurrenceOf("peak:", true, false).upToFirstOccurrenceOf("\n", false, false);
    };
    const auto again = folder.getChildFile("again.wav");
    const auto rerun = runRenderer({"--block", "33", "--state-in", state.getFullPathName(), again.getFullPathName()});
    EXPECT_EQ(rerun.status, 0) << rerun.output;
    EXPECT_EQ(peakLine(rerun.output), peakLine(run.output));
    const auto throughLv2 = folder.getChildFile("lv2.flac");
    const auto lv2 = runRenderer(
        {"--format", "lv2", "--plugin", VANTIDE_FIXTURE_LV2, "--sphere", "1", out.getFullPathName(), throughLv2.getFullPathName()});
    EXPECT_EQ(lv2.status, 0) << lv2.output;
    EXPECT_TRUE(lv2.output.contains("latency: 48 samples")) << lv2.output;
    EXPECT_TRUE(throughLv2.existsAsFile());

    // An empty input gives an empty output and still reports the latency
    // and the speed.
    const auto empty = folder.getChildFile("empty.wav");
    writeFile(empty, {}, 48000.0);
    const auto emptyOut = folder.getChildFile("empty-out.wav");
    const auto none = runRenderer({empty.getFullPathName(), emptyOut.getFullPathName()});
    EXPECT_EQ(none.status, 0) << none.output;
    EXPECT_TRUE(none.output.contains("latency: 48 samples")) << none.output;
    EXPECT_TRUE(none.output.contains("peak: silence")) << none.output;
    EXPECT_FALSE(none.output.contains("real-time factor: 0.0x")) << none.output;
    EXPECT_EQ(openAudio(emptyOut)->length(), 0);
    folder.deleteRecursively();
}

// Inputs at rates the plug-in has no responses for come back at their own
// rate and length, lined up with the input, and the program says so.
TEST(Renderer, RendersInputsAtOtherRatesAtTheirOwnRate)
{
    const auto folder = juce::File::createTempFile("rates");
    ASSERT_TRUE(folder.createDirectory());
    for (int rate : {22050, 32000})
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
            Stereo tone;
            const auto frames = static_cast<std::size_t>(rate / 2);
            for (std::size_t i = 0; i < frames; ++i) {
                const double t = static_cast<double>(i) / rate;
                tone.left.push_back(static_cast<float>(0.5 * std::sin(2.0 * pi * 440.0 * t) * std::sin(pi * t / 0.5)));
                tone.right.push_back(static_cast<float>(0.5 * std::sin(2.0 * pi * 660.0 * t) * std::sin(pi * t / 0.5)));
            }
            const auto in = folder.getChildFile("in.wav");
            const auto out = folder.getChildFile("out.wav");
            writePcmWav(in, tone, rate, channels);
            const auto run = runRenderer({"--tail", "0", in.getFullPathName(), out.getFullPathName()});
            ASSERT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(run.output.startsWith("in.wav is at " + juce::String(rate) + " Hz: rendering at 44100 Hz and converting back\n"))
                << run.output;
            auto source = openAudio(out);
            EXPECT_EQ(source->sampleRate(), rate);
            ASSERT_EQ(source->length(), static_cast<std::int64_t>(frames));
            const auto back = readAll(*source);
            float worst = 0.0f;
            for (std::size_t i = 0; i < frames; ++i)
                worst = std::max({worst, std::abs(back.left[i] - tone.left[i]),
                    std::abs(back.right[i] - (channels == 2 ? tone.right[i] : tone.left[i]))});
            EXPECT_LT(worst, 2e-3f); // the 16-bit input's own step is 3e-5

            const auto tailed = runRenderer({"--contour", "1", in.getFullPathName(), out.getFullPathName()});
            ASSERT_EQ(tailed.status, 0) << tailed.output;
            EXPECT_GT(openAudio(out)->length(), static_cast<std::int64_t>(frames));
        }
    folder.deleteRecursively();
}

// A silent mono 16-bit WAV of `frames` at `rate` whose samples take no room
// on disk (a hole in the file), for renders too long to make.
void writeSilentWav(const juce::File& file, int rate, std::uint32_t frames)
{
    std::vector<char> h;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    };
    const auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    const std::uint32_t dataBytes = 2 * frames;
    tag("RIFF");
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2); // PCM
    put(1, 2); // mono
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate) * 2, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(dataBytes, 4);
    ASSERT_TRUE(file.replaceWithData(h.data(), h.size()));
    ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), static_cast<off_t>(h.size() + dataBytes)), 0);
}

// `command` run from `folder`, as a user in that folder would run it.
std::vector<std::string> runFrom(const juce::File& folder, std::vector<std::string> command)
{
    command.insert(command.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder.getFullPathName().toStdString()});
    return command;
}

// Options given on the command line win over a restored state, and the
// program says so; the state alone brings its own settings back.
TEST(Renderer, OptionsGivenWinOverTheSavedStateAndSaySo)
{
    const auto folder = juce::File::createTempFile("override");
    ASSERT_TRUE(folder.createDirectory());
    const auto path = [&](const char* name) { return folder.getChildFile(name).getFullPathName(); };
    writeFile(folder.getChildFile("in.wav"), {std::vector<float>(4800, 0.1f), std::vector<float>(4800, 0.1f)}, 48000.0);
    auto run = runRenderer(
        {"--sphere", "0", "--contour", "0", "--tail", "0", "--state-out", path("state.bin"), path("in.wav"), path("saved.wav")});
    ASSERT_EQ(run.status, 0) << run.output;
    const struct {
        juce::StringArray options;
        float gain; // the stand-in's for the SPHERE that wins
        const char* said;
    } cases[] = {
        {{}, 1.0f, nullptr},
        {{"--sphere", "2"}, 0.5f, "--sphere 2 overrides the saved state's setting\n"},
        {{"--contour", "0", "--sphere", "1"}, 0.75f, "--sphere 1, --contour 0 override the saved state's settings\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.joinIntoString(" "));
        juce::StringArray arguments{"--tail", "0", "--state-in", path("state.bin"), path("in.wav"), path("out.wav")};
        arguments.addArray(c.options);
        run = runRenderer(arguments);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.contains("the saved state's setting"), c.said != nullptr) << run.output;
        if (c.said != nullptr) {
            EXPECT_TRUE(run.output.startsWith(c.said)) << run.output;
        }
        auto out = openAudio(folder.getChildFile("out.wav"));
        const auto samples = readAll(*out);
        ASSERT_EQ(samples.size(), 4800u);
        EXPECT_EQ(samples.left[2400], 0.1f * c.gain);
    }
    folder.deleteRecursively();
}

// What fits is written: an output or a state whose name is as long as the
// file system allows (the part file beside it has a name that fits too, cut
// between characters), and each format at the highest rate it holds.
TEST(Renderer, NamesThatFitTheFileSystemAndRatesThatFitTheFormatAreWritten)
{
    const auto folder = juce::File::createTempFile("fits");
    ASSERT_TRUE(folder.createDirectory());
    const auto longest = ::pathconf(folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    ASSERT_GT(longest, 20);
    const auto name = [&](long bytes, const char* ext, const std::string& letter) {
        std::string n;
        while (static_cast<long>(n.size() + letter.size() + std::strlen(ext)) <= bytes)
            n += letter;
        return folder.getChildFile(juce::String::fromUTF8((n + ext).c_str()));
    };
    writeFloatWav(folder.getChildFile("in.wav"), 480, 0.1f);
    const std::pair<juce::File, juce::File> named[] = {
        {name(longest - 5, ".wav", "a"), name(longest, ".bin", "s")},
        {name(longest, ".wav", "o"), name(longest - 1, ".bin", "t")},
        {name(longest, ".wav", "\xc3\xa9"), name(longest, ".bin", "\xe2\x82\xac")},
    };
    for (const auto& [output, state] : named) {
        SCOPED_TRACE(output.getFileName().getNumBytesAsUTF8());
        const auto run = runRenderer({"--tail", "0", "--state-out", state.getFullPathName(),
            folder.getChildFile("in.wav").getFullPathName(), output.getFullPathName()});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(openAudio(output)->length(), 480);
        EXPECT_GT(state.getSize(), 0);
    }
    for (const auto& [rate, ext] : {std::pair<double, const char*>{200000.0, ".ogg"}, {65540.0, ".flac"}, {655350.0, ".flac"}}) {
        SCOPED_TRACE(ext);
        writeFloatWav(folder.getChildFile("high.wav"), static_cast<std::size_t>(rate / 100), 0.1f, rate);
        const auto out = folder.getChildFile(juce::String("high") + ext);
        const auto run = runRenderer({"--tail", "0", folder.getChildFile("high.wav").getFullPathName(), out.getFullPathName()});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(openAudio(out)->sampleRate(), rate);
    }
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, ".*"), 0);
    folder.deleteRecursively();
}

// A signal at its default stops the render cleanly: the status a shell
// gives for it, one line, nothing written. One the program started with
// ignored (as nohup starts it for a hang-up, or a shell a job in the
// background for the keyboard's signals) stays ignored: the render goes on
// and writes the whole output. Each signal arrives half-way through, while
// the render is held (SIGSTOP).
TEST(Renderer, SignalsStopTheRenderUnlessIgnoredAtItsStart)
{
    const auto folder = juce::File::createTempFile("signals");
    ASSERT_TRUE(folder.createDirectory());
    const auto input = folder.getChildFile("long.wav");
    const std::size_t frames = 480000;
    writeFloatWav(input, frames, 0.1f);
    const auto out = folder.getChildFile("out.wav");
    for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2})
        for (const bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(number)) + (ignored ? ", ignored at the start" : ", at its default"));
            ChildOptions options;
            if (ignored)
                options.ignoredSignals = {number};
            ChildProgram child(rendererCommand({"--block", "1", "--tail", "0", input.getFullPathName(), out.getFullPathName()}), options);
            ASSERT_TRUE(child.waitUntil([&] { return child.partWritten(folder.getFullPathName().toStdString()) > (256 << 10); },
                std::chrono::minutes(2)))
                << "the render never got under way";
            child.signal(SIGSTOP);
            ASSERT_TRUE(child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2)));
            ASSERT_FALSE(out.exists()) << "the render ended before the signal";
            child.signal(number);
            child.signal(SIGCONT);
            const auto result = child.wait(std::chrono::minutes(2));
            if (ignored) {
                EXPECT_EQ(result.status, 0) << result.output;
                EXPECT_EQ(out.existsAsFile() ? openAudio(out)->length() : -1, static_cast<std::int64_t>(frames));
            } else {
                EXPECT_EQ(result.status, 128 + number) << result.output;
                EXPECT_EQ(result.output, "vantide-render: interrupted\n");
                EXPECT_FALSE(out.exists());
            }
            EXPECT_EQ(partNamesIn(folder.getFullPathName().toStdString(), "out.wav"), std::vector<std::string>{});
            out.deleteFile();
        }
    folder.deleteRecursively();
}

// `name` as the program's messages show a name, for names of printable
// ASCII and bytes that are either controls or no UTF-8 at all: a backslash
// doubled, a line break and a tab as \n and \t, every other such byte as
// \xHH.
std::string escapedAsShown(const std::string& name)
{
    std::string text;
    for (const unsigned char c : name) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        text += c == '\\'           ? std::string("\\\\")
            : c == '\n'             ? std::string("\\n")
            : c == '\t'             ? std::string("\\t")
            : c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c))
                                    : std::string(escaped);
    }
    return text;
}

// Every message that names a file, a folder or a bundle, and every value
// from the command line it repeats, shows it escaped, on the message's one
// line: each name here holds a line break, an escape byte that would start
// a terminal's control sequence, and a byte that is no UTF-8. (The bundles'
// names hold no such byte: the framework takes paths as text, and refuses
// any other.) Neither the escape byte nor the byte that is no UTF-8 ever
// reaches what it prints.
TEST(Renderer, EveryNameAMessageGivesIsEscapedOnItsLine)
{
    const std::string odd = "\n\x1b[1m"
                            "\xff";
    const std::string oddText = "\n\x1b[1m";
    const auto made = juce::File::createTempFile("shown");
    ASSERT_TRUE(made.createDirectory());
    const auto folder = std::filesystem::canonical(made.getFullPathName().toStdString()).string();
    const auto at = [&](const std::string& name) { return folder + "/" + name; };
    const auto shownAt = [&](const std::string& name) { return escapedAsShown(at(name)); };
    // A folder's inode flags (chattr) set or cleared; why not, or nothing.
    const auto flagFolder = [&](const std::string& name, int flag, bool on) {
        const int fd = ::open(at(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
            && ::ioctl(fd, FS_IOC_SETFLAGS, (flags = on ? flags | flag : flags & ~flag, &flags)) == 0;
        if (fd >= 0)
            ::close(fd);
        return set ? std::string() : "the temporary folder's file system or this user sets no such flag";
    };
    const auto immutable = "immutable" + odd, appendOnly = "append-only" + odd, sticky = "sticky" + odd;
    // Whatever the test's end: the flags cleared, the file system mounted
    // below undone, the folder removed.
    struct Undo {
        std::function<void()> undo;
        ~Undo() { undo(); }
    } undo{[&] {
        flagFolder(immutable, FS_IMMUTABLE_FL, false);
        flagFolder(appendOnly, FS_APPEND_FL, false);
        ::umount2(at("ram").c_str(), MNT_DETACH);
        std::filesystem::remove_all(folder);
    }};
    // A file written under a plain name with its extension, then given its
    // odd one.
    const auto place = [&](const std::string& name, const std::function<void(const juce::File&)>& write) {
        const auto plain = made.getChildFile(juce::String("plain") + name.substr(name.rfind('.')).c_str());
        write(plain);
        ASSERT_EQ(::rename(plain.getFullPathName().toRawUTF8(), at(name).c_str()), 0) << escapedAsShown(name);
    };
    const auto text = [](const char* contents) { return [contents](const juce::File& f) { f.replaceWithText(contents); }; };
    const auto in = "in" + odd + ".wav", out = "out" + odd + ".wav";
    place(in, [](const juce::File& f) { writeFloatWav(f, 4800, 0.1f); });
    place("junk" + odd + ".bin", text("{\"not\": \"a state\"}"));
    place("notes" + odd + ".wav", text("not audio at all"));
    for (const auto* extension : {".wav", ".ogg"})
        place("cut" + odd + extension, [](const juce::File& f) {
            writeFile(f, noise(24000, 0.3f, 4), 48000.0);
            truncateFile(f, 0.6);
        });
    place("nan" + odd + ".wav", [](const juce::File& f) { writeFloatWav(f, 4800, 0.1f, 48000.0, 2400, std::nanf("")); });
    place("slow" + odd + ".wav", [](const juce::File& f) { writePcmWav(f, noise(11, 0.3f, 5), 100, 2); });
    place("r22050" + odd + ".wav", [](const juce::File& f) { writeFloatWav(f, 2205, 0.1f, 22050.0); });
    place("r705600" + odd + ".wav", [](const juce::File& f) { writeFloatWav(f, 7056, 0.1f, 705600.0); });
    place("long" + odd + ".wav", [](const juce::File& f) { writeSilentWav(f, 768000, 537000000); }); // past 4 GB, a hole
    place("loud" + odd + ".wav", [](const juce::File& f) { writeFloatWav(f, 4800, 1.5f); });
    place("three" + odd + ".wav", [](const juce::File& f) {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 3;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(f.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        const std::vector<float> silence(3 * 480, 0.0f);
        sf_writef_float(file, silence.data(), 480);
        sf_close(file);
    });
    place("secret" + odd + ".wav", [](const juce::File& f) { writeFloatWav(f, 4800, 0.1f); });
    ASSERT_EQ(::chmod(at("secret" + odd + ".wav").c_str(), 0), 0);
    place("big" + odd + ".bin", [](const juce::File& f) {
        ASSERT_TRUE(f.create());
        ASSERT_EQ(::truncate(f.getFullPathName().toRawUTF8(), 17 << 20), 0);
    });
    ASSERT_EQ(::mkdir(at("dir" + odd).c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(at("pipe" + odd + ".wav").c_str(), 0666), 0);
    ASSERT_EQ(::symlink(("nowhere" + odd + ".wav").c_str(), at("link" + odd + ".wav").c_str()), 0);
    ASSERT_EQ(::symlink(("loop" + odd + ".wav").c_str(), at("loop" + odd + ".wav").c_str()), 0);
    ASSERT_EQ(::mkdir(at("locked").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(at("locked").c_str(), 0555), 0);
    const auto longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const auto tooLong = odd + std::string(static_cast<std::size_t>(longest) - odd.size() - 3, 'o') + ".wav";
    // Bundles: one that loads (the stand-in's library under the bundle's
    // name, as the format finds it), an empty one, a file, a folder whose
    // name is no UTF-8, an empty LV2 folder, and another bundle that
    // declares the stand-in's LV2 plug-in, installed in a home of its own.
    const auto bundle = "B" + oddText + ".vst3";
    const juce::File fixture(VANTIDE_FIXTURE_VST3);
    const auto library = fixture.getChildFile("Contents/x86_64-linux").getChildFile(fixture.getFileNameWithoutExtension() + ".so");
    ASSERT_TRUE(library.existsAsFile());
    ASSERT_TRUE(juce::File(at(bundle + "/Contents/x86_64-linux")).createDirectory());
    ASSERT_EQ(::symlink(library.getFullPathName().toRawUTF8(), at(bundle + "/Contents/x86_64-linux/B" + oddText + ".so").c_str()), 0);
    ASSERT_EQ(::mkdir(at("E" + oddText + ".vst3").c_str(), 0755), 0);
    place("F" + oddText + ".vst3", text("not a bundle"));
    ASSERT_EQ(::mkdir(at("U" + odd + ".vst3").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("L" + oddText + ".lv2").c_str(), 0755), 0);
    const auto other = "home/.lv2/C" + oddText + ".lv2";
    ASSERT_TRUE(juce::File(at(other)).createDirectory());
    ASSERT_TRUE(juce::File(VANTIDE_FIXTURE_LV2).getChildFile("manifest.ttl").copyFileTo(juce::File(at(other + "/manifest.ttl"))));
    ChildOptions otherHome;
    otherHome.environment = {"HOME=" + at("home")};

    // Permissions hold for a child of root that drops its power over them.
    ChildOptions obeying;
    obeying.obeyPermissions = true;
    const std::string permissive = runChild({"/bin/sh", "-c", ": > \"$0\"", at("locked/probe")}, obeying).status != 0
        ? ""
        : "this user writes whatever the permissions";
    // A file system that keeps no marks on files (no extended attributes),
    // where a part file a stopped render left is named, not removed.
    ASSERT_EQ(::mkdir(at("ram").c_str(), 0755), 0);
    const std::string unmarked = ::mount("none", at("ram").c_str(), "ramfs", 0, nullptr) == 0
        ? ""
        : std::string("this user may not mount here (") + std::strerror(errno) + ")";
    writeBytes(at("ram/" + plantedPartName(out)), "a stopped render's", 0644);
    // Folders that refuse what a render does in them: one immutable, one
    // append-only, and a sticky one where another user's file may not be
    // replaced.
    for (const auto& name : {immutable, appendOnly, sticky})
        ASSERT_EQ(::mkdir(at(name).c_str(), 0755), 0);
    writeBytes(at(appendOnly + "/o.wav"), "an earlier render", 0644);
    const auto unflagged = flagFolder(immutable, FS_IMMUTABLE_FL, true) + flagFolder(appendOnly, FS_APPEND_FL, true);
    ASSERT_EQ(::chmod(at(sticky).c_str(), 01777), 0);
    writeBytes(at(sticky + "/o.wav"), "an earlier render", 0644);
    ChildOptions nobody;
    nobody.user = nobody.group = 65534;
    ::chmod(folder.c_str(), 0755);
    const std::string nobodyCannot = ::geteuid() != 0 ? "only root can run the program as another user"
        : runChild({VANTIDE_RENDER_PROGRAM, "--help"}, nobody).status != 0
        ? "the program cannot be run as nobody here (a folder on its way is closed to other users)"
        : "";
    // What other programs change while a render runs: an output it replaces,
    // and a link at an output's name.
    const auto existing = "existing" + odd + ".wav", swapped = "swapped" + odd + ".wav";
    writeBytes(at(existing), "an earlier render", 0644);
    writeBytes(at(swapped), "an earlier render", 0644);
    writeBytes(at("t" + odd + ".wav"), "another program's", 0644);
    ASSERT_EQ(::symlink(("t" + odd + ".wav").c_str(), at("moved" + odd + ".wav").c_str()), 0);

    struct Case {
        const char* what;
        std::vector<std::string> arguments; // after the stand-in's VST3 bundle, unless they name one
        int status;
        std::vector<std::string> said; // on one line of what it prints, in this order, the first at its start
        ChildOptions options = {};
        std::string cannot = "";              // why the case cannot run here, or nothing
        std::function<void()> whileHeld = {}; // done while the program is held at its stop point
    };
    const auto error = [](const std::string& message) { return "vantide-render: " + message; };
    const std::vector<Case> cases = {
        // Names and values on the command line.
        {"an option's file name that reads as an option", {"--state-out", "-s" + odd, at(in), at(out)}, 2,
            {error("--state-out takes a file name, not " + escapedAsShown("-s" + odd)
                + ", which reads as an option; a file whose name starts with - is ./" + escapedAsShown("-s" + odd))}},
        {"an option given twice", {"--state-out", at("a" + odd), "--state-out", at("b" + odd), at(in), at(out)}, 2,
            {error("--state-out is given twice (" + shownAt("a" + odd) + ", then " + shownAt("b" + odd) + "); give it once")}},
        {"an unknown option", {"--x" + odd, at(out)}, 2, {error("unknown option " + escapedAsShown("--x" + odd))}},
        {"a block size", {"--block", odd, at(out)}, 2, {error("--block takes 1 to 65536, not '" + escapedAsShown(odd) + "'")}},
        {"a tail", {"--tail", odd, at(out)}, 2, {error("--tail takes auto or seconds from 0 to 3600, not '" + escapedAsShown(odd) + "'")}},
        {"a format", {"--format", odd, at(out)}, 2, {error("--format takes vst3 or lv2, not '" + escapedAsShown(odd) + "'")}},
        // The files named, before the render.
        {"an output of no known format", {at(in), at("o" + odd + ".mp3")}, 1,
            {error("cannot write " + escapedAsShown("o" + odd + ".mp3") + ": use a .wav, .aiff, .flac or .ogg name")}},
        {"the demonstration over a file", {at(in)}, 1,
            {error(shownAt(in) + " exists and would be replaced by the demonstration; to render it, name an output too (vantide-render "
                + shownAt(in) + " out.wav); to replace it, add --force")}},
        {"the output as the input", {at(in), at(in)}, 1, {error("the output " + shownAt(in) + " is the input; name another output")}},
        {"the saved state as the output", {"--state-out", at(out), at(in), at(out)}, 1,
            {error("--state-out " + shownAt(out) + " is the output; name another file for the saved state")}},
        {"the saved state as the input", {"--force", "--state-out", at(in), at(in), at(out)}, 1,
            {error("--state-out " + shownAt(in) + " is the input; name another file for the saved state")}},
        {"a saved state that exists", {"--state-out", at("junk" + odd + ".bin"), at(in), at(out)}, 1,
            {error("the saved state " + shownAt("junk" + odd + ".bin")
                + " exists and would be replaced; name a new file after --state-out, or add --force to replace it")}},
        {"the output as the saved state read", {"--state-in", at("loud" + odd + ".wav"), at(in), at("loud" + odd + ".wav")}, 1,
            {error("the output " + shownAt("loud" + odd + ".wav") + " is the saved state given to --state-in; name another output")}},
        {"an input that names a folder", {at(in) + "/", at(out)}, 1,
            {error("the input " + shownAt(in) + "/ ends with a slash, which names a folder; name a file")}},
        {"a missing input", {at("missing" + odd + ".wav"), at(out)}, 1, {error("input not found: " + shownAt("missing" + odd + ".wav"))}},
        {"an input past a file", {at(in + "/x.wav"), at(out)}, 1, {error("cannot read the input " + shownAt(in + "/x.wav") + ": ")}},
        {"an input this user may not read", {at("secret" + odd + ".wav"), at(out)}, 1,
            {error("cannot read the input " + shownAt("secret" + odd + ".wav") + ": Permission denied")}, obeying, permissive},
        {"an input that is a folder", {at("dir" + odd), at(out)}, 1, {error("the input " + shownAt("dir" + odd) + " is a folder; name an audio file")}},
        {"an input that is no audio", {at("notes" + odd + ".wav"), at(out)}, 1,
            {error("not a readable audio file: " + shownAt("notes" + odd + ".wav") + " (its contents are not WAV, AIFF, FLAC or Ogg Vorbis)")}},
        {"an input of three channels", {at("three" + odd + ".wav"), at(out)}, 1,
            {error(shownAt("three" + odd + ".wav") + " has 3 channels; the plug-in takes mono or stereo")}},
        {"a missing saved state", {"--state-in", at("missing" + odd + ".bin"), at(in), at(out)}, 1,
            {error("cannot read the saved state " + shownAt("missing" + odd + ".bin") + ": there is no such file")}},
        {"a saved state that is a folder", {"--state-in", at("dir" + odd), at(in), at(out)}, 1,
            {error("cannot read the saved state " + shownAt("dir" + odd) + ": it is a folder")}},
        {"a saved state too large", {"--state-in", at("big" + odd + ".bin"), at(in), at(out)}, 1,
            {error("cannot read the saved state " + shownAt("big" + odd + ".bin") + ": it holds 17.0 MB; a saved state holds at most 16.0 MB")}},
        {"an input at a rate too low", {at("slow" + odd + ".wav"), at(out)}, 1,
            {error(shownAt("slow" + odd + ".wav") + " is at 100 Hz; vantide-render takes audio at 8 to 768 kHz")}},
        {"a rate the output's format cannot hold", {at("r705600" + odd + ".wav"), at("o" + odd + ".flac")}, 1,
            {error("cannot write the output " + shownAt("o" + odd + ".flac") + " at 705600 Hz: FLAC holds at most 655350 Hz")}},
        {"more than the output's format holds", {"--tail", "0", at("long" + odd + ".wav"), at(out)}, 1,
            {error("cannot write the output " + shownAt(out) + ": 699.22 s at 768000 Hz make more than WAV holds")}},
        {"an output name too long", {at(in), at(tooLong)}, 1,
            {error("cannot write the output " + shownAt(tooLong) + ": its name is " + std::to_string(longest + 1) + " bytes long")}},
        {"an output that names a folder", {at(in), at(out) + "/"}, 1,
            {error("the output " + shownAt(out) + "/ ends with a slash, which names a folder; name a file")}},
        {"an output past a file", {at(in), at(in + "/o.wav")}, 1, {error("cannot write the output " + shownAt(in + "/o.wav") + ": ")}},
        {"an output that is a named pipe", {at(in), at("pipe" + odd + ".wav")}, 1,
            {error("the output " + shownAt("pipe" + odd + ".wav") + " is a named pipe (fifo), not a file; name a file")}},
        {"an output that is a link to nowhere", {at(in), at("link" + odd + ".wav")}, 1,
            {error("the output " + shownAt("link" + odd + ".wav") + " is a link to " + escapedAsShown("nowhere" + odd + ".wav")
                + ", which does not exist; name a file")}},
        {"an output that is a link to itself", {at(in), at("loop" + odd + ".wav")}, 1,
            {error("cannot write the output " + shownAt("loop" + odd + ".wav") + ": the link to " + escapedAsShown("loop" + odd + ".wav")
                + " cannot be followed (")}},
        {"a saved state in a missing folder", {"--state-out", at("nowhere" + odd + "/s.bin"), at(in), at(out)}, 1,
            {error("cannot write the saved state " + shownAt("nowhere" + odd + "/s.bin") + ": the folder " + shownAt("nowhere" + odd)
                + " does not exist")}},
        {"an output in an immutable folder", {at(in), at(immutable + "/o.wav")}, 1,
            {error("cannot write the output " + shownAt(immutable + "/o.wav") + ": its folder " + shownAt(immutable)
                + " is immutable (chattr +i), so nothing can be made in it")},
            {}, unflagged},
        {"an output in an append-only folder", {at(in), at(appendOnly + "/o.wav")}, 1,
            {error("cannot write the output " + shownAt(appendOnly + "/o.wav") + ": its folder " + shownAt(appendOnly)
                + " is append-only (chattr +a), so no file in it can be replaced or renamed")},
            {}, unflagged},
        {"another user's output in a sticky folder", {at(in), at(sticky + "/o.wav")}, 1,
            {error("cannot write the output " + shownAt(sticky + "/o.wav") + ": it belongs to another user, and in its folder "
                + shownAt(sticky) + " (sticky: only a file's owner may replace it) this user may not replace it")},
            nobody, nobodyCannot},
        {"an output's folder that cannot be made", {at(in), at("locked/n" + odd + "/o.wav")}, 1,
            {error("cannot create the folder " + shownAt("locked/n" + odd) + ": Permission denied")}, obeying, permissive},
        // The bundle.
        {"a missing bundle", {"--plugin", at("G" + oddText + ".vst3"), at(in), at(out)}, 1,
            {error("plug-in bundle not found: " + shownAt("G" + oddText + ".vst3"))}},
        {"a bundle in a missing folder", {"--plugin", at("G" + odd + "/x.vst3"), at(in), at(out)}, 1,
            {error("plug-in bundle not found: " + shownAt("G" + odd + "/x.vst3"))}},
        {"a bundle past a file", {"--plugin", at(in + "/x.vst3"), at(in), at(out)}, 1,
            {error("cannot read the plug-in bundle " + shownAt(in + "/x.vst3") + ": ")}},
        {"a bundle whose path is no UTF-8", {"--plugin", at("U" + odd + ".vst3"), at(in), at(out)}, 1,
            {error("cannot load the plug-in bundle " + shownAt("U" + odd + ".vst3")
                + ": the framework's plug-in hosting takes only paths that are UTF-8 text")}},
        {"an empty bundle", {"--plugin", at("E" + oddText + ".vst3"), at(in), at(out)}, 1,
            {error("the plug-in bundle does not load: " + shownAt("E" + oddText + ".vst3"))}},
        {"a file as the bundle", {"--plugin", at("F" + oddText + ".vst3"), at(in), at(out)}, 1,
            {error("not a VST3 bundle: " + shownAt("F" + oddText + ".vst3"))}},
        {"an LV2 bundle that declares nothing", {"--format", "lv2", "--plugin", at("L" + oddText + ".lv2"), at(in), at(out)}, 1,
            {error("the LV2 bundle declares no plug-in: " + shownAt("L" + oddText + ".lv2"))}},
        {"another LV2 bundle of the same plug-in", {"--format", "lv2", "--plugin", VANTIDE_FIXTURE_LV2, at(in), at(out)}, 1,
            {error("another bundle declares the same LV2 plug-in <"), ">, so a host may load either: " + shownAt(other) + " (remove one of them)"},
            otherHome},
        // Renders that complete, and what they say.
        {"a saved state the plug-in refuses", {"--state-in", at("junk" + odd + ".bin"), at(in), at(out)}, 1,
            {error("the plug-in does not accept the saved state " + shownAt("junk" + odd + ".bin"))}},
        {"an input that ends early", {at("cut" + odd + ".wav"), at(out)}, 1,
            {error(shownAt("cut" + odd + ".wav") + " ends early: its header says 0.50 s (24000 frames), only 0.30 s")}},
        {"an Ogg stream without its end", {at("cut" + odd + ".ogg"), at(out)}, 1,
            {error(shownAt("cut" + odd + ".ogg") + " ends early: the stream stops without its end")}},
        {"an input sample that is no number", {at("nan" + odd + ".wav"), at(out)}, 1,
            {error(shownAt("nan" + odd + ".wav") + " holds a non-finite sample (NaN) at 0.05 s (frame 2400)")}},
        {"an input at a rate converted", {"--tail", "0", at("r22050" + odd + ".wav"), at(out)}, 0,
            {escapedAsShown("r22050" + odd + ".wav") + " is at 22050 Hz: rendering at 44100 Hz and converting back"}},
        {"the output and the bundle rendered through", {"--tail", "0", "--plugin", at(bundle), at(in), at(out)}, 0,
            {shownAt(out) + ": rendered, 0.10 s and a tail of 0.00 s at 48000 Hz through " + escapedAsShown(bundle) + " (VST3), block 512"}},
        {"an output that clips", {"--bypass", "--tail", "0", at("loud" + odd + ".wav"), at("o" + odd + ".flac")}, 0,
            {error("warning: the sample peak is +3.52 dBFS: " + escapedAsShown("o" + odd + ".flac") + " clips it at full scale")}},
        {"an output that decodes above full scale", {"--bypass", "--tail", "0", at("loud" + odd + ".wav"), at("o" + odd + ".ogg")}, 0,
            {error("warning: the true peak is "), " dBTP: " + escapedAsShown("o" + odd + ".ogg") + " decodes above full scale and will clip"}},
        {"a part file a stopped render left", {"--tail", "0", at(in), at("ram/" + out)}, 0,
            {error("note: " + shownAt("ram/" + plantedPartName(out))
                + " looks left by a render that was stopped (this file system keeps no mark to tell); remove it if no render is writing it")},
            {}, unmarked},
        // Found when the files are published.
        {"a file made at the saved state's name during the render", {"--tail", "0", "--state-out", at("s" + odd + ".bin"), at(in), at(out)},
            1,
            {error("cannot write the saved state " + shownAt("s" + odd + ".bin")
                + ": another program made a file at its name during the render; that was left as it is, and nothing was written")},
            stoppingAt("named", ""), "", [&] { writeBytes(at("s" + odd + ".bin"), "another program's", 0644); }},
        {"an output's link moved during the render", {"--tail", "0", at(in), at("moved" + odd + ".wav")}, 1,
            {error("cannot write the output " + shownAt("moved" + odd + ".wav") + ": its name led to another file by the end of the render ("
                + shownAt(existing) + "); nothing was written")},
            stoppingAt("opened", in), "",
            [&] {
                ::unlink(at("moved" + odd + ".wav").c_str());
                ::symlink(existing.c_str(), at("moved" + odd + ".wav").c_str());
            }},
        {"another program's file at the output's name right after its swap", {"--tail", "0", at(in), at(swapped)}, 1,
            {error("cannot write the output " + shownAt(swapped) + ": another program put a file at the name of its part file "
                 + shownAt("." + swapped + ".")),
                ".part during the render (or at its name right after it was published there); that stands at the part file's name now, and "
                "nothing was written"},
            stoppingAt("after:rename-exchange@1"), "", [&] {
                writeBytes(at("theirs.wav"), "another program's", 0644);
                ::rename(at("theirs.wav").c_str(), at(swapped).c_str());
            }},
        {"an output's part file removed during the render", {"--tail", "0", at(in), at(existing)}, 1,
            {error("cannot write the output " + shownAt(existing) + ": its part file " + shownAt("." + existing + ".")),
                ".part was removed during the render; nothing was written"},
            // (Only a part file that has a name during the render can lose it.)
            lacking("tmpfile", stoppingAt("named", "")), "", [&] { ::unlink(at(partNameIn(folder, existing)).c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.cannot.empty()) {
            std::printf("[ skipped  ] %s: %s\n", c.what, c.cannot.c_str());
            continue;
        }
        std::vector<std::string> command{VANTIDE_RENDER_PROGRAM};
        if (std::find(c.arguments.begin(), c.arguments.end(), "--plugin") == c.arguments.end())
            command.insert(command.end(), {"--plugin", VANTIDE_FIXTURE_VST3});
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        ChildProgram child(command, c.options);
        if (c.whileHeld) {
            if (!child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2))) {
                ADD_FAILURE() << "it never came to its stop point";
                continue;
            }
            c.whileHeld();
            child.signal(SIGCONT);
        }
        const auto result = child.wait(std::chrono::minutes(2));
        const auto& printed = result.output;
        EXPECT_EQ(result.status, c.status) << escapedAsShown(printed);
        EXPECT_EQ(printed.find_first_of("\x1b\xff"), std::string::npos) << escapedAsShown(printed);
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < printed.size();) {
            const auto end = std::min(printed.find('\n', start), printed.size());
            lines.push_back(printed.substr(start, end - start));
            start = end + 1;
        }
        // The line that starts with the first fragment and holds the others
        // after it: an error's, the program's one line and the last (a
        // library may print lines of its own before it).
        const auto says = [&](const std::string& line) {
            std::size_t from = 0;
            for (const auto& fragment : c.said) {
                from = line.find(fragment, from);
                if (from == std::string::npos || (&fragment == &c.said.front() && from != 0))
                    return false;
                from += fragment.size();
            }
            return true;
        };
        if (c.status != 0) {
            EXPECT_TRUE(!lines.empty() && says(lines.back())) << escapedAsShown(printed) << "\ndoes not end with\n"
                                                              << escapedAsShown(c.said.front());
            EXPECT_EQ(
                std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("vantide-render: ", 0) == 0; }),
                1)
                << escapedAsShown(printed);
        } else {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), says)) << escapedAsShown(printed) << "\nhas no line with\n"
                                                                       << escapedAsShown(c.said.front());
        }
        ::unlink(at(out).c_str());
    }
}

// Each bad case: its exit status, its one line, and the folder as it was,
// byte for byte: no input touched, no existing output replaced, no part file
// or folder left behind; whether it fails at once, mid-render (a signal, a
// full disk) or at the end (the saved state, the output's samples).
TEST(Renderer, BadCasesGiveOneLineAndLeaveEveryFileAsItWas)
{
    const auto folder = juce::File::createTempFile("errors");
    ASSERT_TRUE(folder.createDirectory());
    const auto path = [&](const char* name) { return folder.getChildFile(name).getFullPathName(); };
    // A name in the folder as spelt, ".." and links left for the system
    // (juce::File would take a ".." out by its spelling).
    const auto spelt = [&](const char* name) { return folder.getFullPathName() + "/" + name; };
    const auto signal = noise(24000, 0.3f, 4);
    writePcmWav(folder.getChildFile("song.wav"), signal, 48000, 2);
    folder.getChildFile("notes.wav").replaceWithText("not audio at all");
    folder.getChildFile("kept.wav").replaceWithText("an earlier render");
    folder.getChildFile("state.bin").replaceWithText("{\"not\": \"a state\"}");
    folder.getChildFile("Empty.vst3").createDirectory();
    folder.getChildFile("Empty.vst3/keep").replaceWithText("");
    for (const char* name : {"cut.wav", "cut.aiff", "cut.flac", "cut.ogg"}) {
        writeFile(folder.getChildFile(name), signal, 48000.0);
        truncateFile(folder.getChildFile(name), 0.6);
    }
    ASSERT_TRUE(folder.getChildFile("song.wav").createSymbolicLink(folder.getChildFile("link.wav"), false));
    ASSERT_EQ(::link(path("song.wav").toRawUTF8(), path("hard.wav").toRawUTF8()), 0);
    folder.getChildFile("sub").createDirectory();
    folder.getChildFile("hollow.wav").createDirectory();
    writeFile(folder.getChildFile("empty.wav"), {}, 48000.0);
    // What only looks like a file: a named pipe, a device, links that lead
    // nowhere, a link to a device.
    ASSERT_EQ(::mkfifo(path("pipe.wav").toRawUTF8(), 0666), 0);
    ASSERT_EQ(::symlink("pipe.wav", path("pipe.bin").toRawUTF8()), 0);
    // A device of the folder's own where this user may make one (a copy of
    // /dev/null), else /dev/null itself.
    const bool ownDevice = ::mknod(path("null.bin").toRawUTF8(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const auto device = ownDevice ? path("null.bin") : juce::String("/dev/null");
    ASSERT_EQ(::symlink(device.toRawUTF8(), path("null.wav").toRawUTF8()), 0);
    ASSERT_EQ(::symlink("nowhere.wav", path("gone.wav").toRawUTF8()), 0);
    ASSERT_EQ(::symlink("nowhere/state.bin", path("gone.bin").toRawUTF8()), 0);
    // A header that gives no rate; inputs above the rates FLAC and Ogg Vorbis
    // hold.
    writePcmWav(folder.getChildFile("norate.wav"), noise(100, 0.3f, 6), 48000, 2);
    {
        auto bytes = fileBytes(folder.getChildFile("norate.wav"));
        std::memset(bytes.data() + 24, 0, 4); // the fmt chunk's sample rate
        folder.getChildFile("norate.wav").replaceWithData(bytes.data(), bytes.size());
    }
    writeFloatWav(folder.getChildFile("r705.wav"), 7056, 0.1f, 705600.0);
    writeFloatWav(folder.getChildFile("r384.wav"), 3840, 0.1f, 384000.0);
    // Rates FLAC does not take below its highest (only tens of hertz above
    // 65535 Hz), one that Ogg Vorbis does not take either.
    for (const int rate : {65536, 96001, 200001, 655349})
        writeFloatWav(folder.getChildFile(("r" + std::to_string(rate) + ".wav").c_str()), static_cast<std::size_t>(rate / 100), 0.1f, rate);
    // Names that lead elsewhere than their spelling: a link to a folder, and
    // a link into a folder one level down, whose ".." is that folder.
    folder.getChildFile("real").createDirectory();
    ASSERT_EQ(::symlink("real", path("lnk").toRawUTF8()), 0);
    folder.getChildFile("a/sub").createDirectory();
    ASSERT_EQ(::symlink("a/sub", path("L").toRawUTF8()), 0);
    writePcmWav(folder.getChildFile("x.wav"), noise(4800, 0.3f, 8), 48000, 2);
    writePcmWav(folder.getChildFile("a/x.wav"), noise(4800, 0.3f, 9), 48000, 2);
    // A socket, which no open reads.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto socketPath = path("socket.wav").toStdString();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Names one byte longer than the file system takes.
    const auto longest = ::pathconf(folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    const auto tooLong = std::string(static_cast<std::size_t>(longest) - 3, 'o');
    // Files too large to hash at every case, read but never written: outside
    // the folder, checked by size and time. A state of 2.2 GB and renders
    // past 4 GB (12 minutes at 768 kHz), all of them holes.
    const auto large = juce::File::createTempFile("large");
    ASSERT_TRUE(large.createDirectory());
    const auto largePath = [&](const char* name) { return large.getChildFile(name).getFullPathName(); };
    ASSERT_TRUE(large.getChildFile("junk.bin").create());
    ASSERT_EQ(::truncate(largePath("junk.bin").toRawUTF8(), 2200LL << 20), 0);
    writeSilentWav(large.getChildFile("long.wav"), 768000, 537000000); // past 4 GB without a tail
    writeSilentWav(large.getChildFile("near.wav"), 768000, 536000000); // past 4 GB with the longest tail
    // Files this user may not read.
    folder.getChildFile("secret.bin").replaceWithText("a state");
    ::chmod(path("secret.bin").toRawUTF8(), 0);
    writePcmWav(folder.getChildFile("secret.wav"), signal, 48000, 2);
    ::chmod(path("secret.wav").toRawUTF8(), 0);
    writeFloatWav(folder.getChildFile("nan.wav"), 24000, 0.1f, 48000.0, 12000, std::nanf(""));
    writeFloatWav(folder.getChildFile("inf.wav"), 11025, 0.1f, 22050.0, 5512, HUGE_VALF);
    // The stand-in's endless echo doubles the largest float on its first
    // round, 10 ms in: an infinite output from a finite input.
    writeFloatWav(folder.getChildFile("huge.wav"), 2400, std::numeric_limits<float>::max());
    for (const auto& [name, rate] : {std::pair<const char*, int>{"crawl.wav", 1}, {"slow.wav", 100}, {"fast.wav", 1000000}})
        writePcmWav(folder.getChildFile(name), noise(static_cast<std::size_t>(rate) / 10 + 1, 0.3f, 5), rate, 2);

    // A folder the program may not write in, also when the tests run as root.
    const auto locked = folder.getChildFile("locked");
    ASSERT_TRUE(locked.createDirectory());
    ASSERT_EQ(::chmod(locked.getFullPathName().toRawUTF8(), 0555), 0);
    ChildOptions obeying;
    obeying.obeyPermissions = true;
    const bool lockedHolds
        = runChild({"/bin/sh", "-c", ": > \"$0\"", locked.getChildFile("probe").getFullPathName().toStdString()}, obeying).status != 0;
    if (!lockedHolds)
        std::printf("[ skipped  ] a read-only folder: this user writes in it whatever its permissions\n");

    // A disk that takes the output of an empty input but not the saved state.
    const auto scratch = juce::File::createTempFile("sizes");
    ASSERT_TRUE(scratch.createDirectory());
    const auto sized = runRenderer({"--tail", "0", "--state-out", scratch.getChildFile("state.bin").getFullPathName(), path("empty.wav"),
        scratch.getChildFile("out.wav").getFullPathName()});
    ASSERT_EQ(sized.status, 0) << sized.output;
    const auto stateBytes = scratch.getChildFile("state.bin").getSize();
    const auto emptyOutputBytes = scratch.getChildFile("out.wav").getSize();
    scratch.deleteRecursively();
    ASSERT_LT(emptyOutputBytes, stateBytes - 1);
    ChildOptions stateDoesNotFit, outputDoesNotFit;
    stateDoesNotFit.fileSizeLimit = static_cast<long>(stateBytes - 1);
    outputDoesNotFit.fileSizeLimit = 64 * 1024;

    const auto kept = path("kept.wav");
    const auto renderRates = " Hz; vantide-render takes audio at 8 to 768 kHz";
    struct Case {
        juce::StringArray arguments;
        int status;
        juce::String message; // the start of the one line after "vantide-render: "
        ChildOptions options{};
        int signal = 0;          // sent once the output is under way
        bool fromFolder = false; // run from the folder, not from the tests' own
    };
    std::vector<Case> cases = {
        {{path("song.wav")}, 1, path("song.wav") + " exists and would be replaced by the demonstration; to render it, name an output too"},
        {{path("song.wav"), path("song.wav")}, 1, "the output " + path("song.wav") + " is the input"},
        {{path("song.wav"), path("sub") + "/../song.wav"}, 1, "the output " + path("song.wav") + " is the input"},
        {{path("song.wav"), path("link.wav")}, 1, "the output " + path("link.wav") + " is the input"},
        {{path("link.wav"), path("hard.wav")}, 1, "the output " + path("hard.wav") + " is the input"},
        {{"--force", path("song.wav"), kept, "--state-out", path("song.wav")}, 1, "--state-out " + path("song.wav") + " is the input"},
        {{"--force", path("song.wav"), kept, "--state-out", kept}, 1, "--state-out " + kept + " is the output"},
        {{path("cut.wav"), kept}, 1, path("cut.wav") + " ends early: its header says 0.50 s (24000 frames), only 0.30 s"},
        {{path("cut.aiff"), kept}, 1, path("cut.aiff") + " ends early: its header says 0.50 s (24000 frames), only 0.30 s"},
        {{path("cut.flac"), kept}, 1, path("cut.flac") + " ends early: its header says 0.50 s (24000 frames), only"},
        {{path("cut.ogg"), kept}, 1, path("cut.ogg") + " ends early: the stream stops without its end"},
        {{"--state-in", path("state.bin"), path("song.wav"), kept}, 1, "the plug-in does not accept the saved state " + path("state.bin")},
        {{"--state-in", path("state.bin"), path("song.wav"), path("fresh/deeper/out.wav")}, 1,
            "the plug-in does not accept the saved state " + path("state.bin")},
        {{"--state-in", path("nothing.bin"), path("song.wav"), kept}, 1,
            "cannot read the saved state " + path("nothing.bin") + ": there is no such file"},
        {{"--state-in", path("sub"), path("song.wav"), kept}, 1, "cannot read the saved state " + path("sub") + ": it is a folder"},
        {{path("missing.wav"), kept}, 1, "input not found: " + path("missing.wav")},
        {{path("sub"), kept}, 1, "the input " + path("sub") + " is a folder; name an audio file"},
        {{path("notes.wav"), kept}, 1,
            "not a readable audio file: " + path("notes.wav") + " (its contents are not WAV, AIFF, FLAC or Ogg Vorbis)"},
        {{path("norate.wav"), kept}, 1,
            "not a readable audio file: " + path("norate.wav") + " (its header gives no usable sample rate, channel count or encoding)"},
        {{"--plugin", path("Empty.vst3"), path("song.wav"), kept}, 1, "the plug-in bundle does not load"},
        {{"--plugin", path("Gone.vst3"), path("song.wav"), kept}, 1, "plug-in bundle not found"},
        {{path("song.wav"), path("out.mp3")}, 1, "cannot write out.mp3: use a .wav"},
        // A folder is never replaced, empty or not.
        {{path("song.wav"), path("hollow.wav")}, 1, "the output " + path("hollow.wav") + " is a folder; name a file"},
        {{"--force", path("hollow.wav")}, 1, "the output " + path("hollow.wav") + " is a folder; name a file"},
        {{path("song.wav"), kept, "--state-out", path("sub")}, 1, "the saved state " + path("sub") + " is a folder; name a file"},
        // A name that ends with a slash names a folder, whether one is there
        // or not.
        {{path("song.wav"), path("new.wav") + "/"}, 1, "the output " + path("new.wav") + "/ ends with a slash, which names a folder"},
        {{path("song.wav"), path("hollow.wav") + "/"}, 1, "the output " + path("hollow.wav") + "/ ends with a slash"},
        {{path("song.wav"), path("new.wav"), "--state-out", path("new.bin") + "/"}, 1,
            "the saved state " + path("new.bin") + "/ ends with a slash, which names a folder"},
        // Only files are written: a named pipe, a device, a link that leads
        // nowhere is refused as the output and as the saved state, whatever
        // --force says.
        {{path("song.wav"), path("pipe.wav")}, 1, "the output " + path("pipe.wav") + " is a named pipe (fifo), not a file; name a file"},
        {{"--force", path("pipe.wav")}, 1, "the output " + path("pipe.wav") + " is a named pipe (fifo)"},
        {{path("song.wav"), path("new.wav"), "--state-out", path("pipe.bin")}, 1,
            "the saved state " + path("pipe.bin") + " is a named pipe (fifo), not a file; name a file"},
        {{path("song.wav"), path("null.wav")}, 1, "the output " + path("null.wav") + " is a device, not a file; name a file"},
        {{"--force", path("song.wav"), path("new.wav"), "--state-out", device}, 1,
            "the saved state " + device + " is a device, not a file; name a file"},
        {{path("song.wav"), path("gone.wav")}, 1,
            "the output " + path("gone.wav") + " is a link to nowhere.wav, which does not exist; name a file"},
        {{path("gone.wav")}, 1, "the output " + path("gone.wav") + " is a link to nowhere.wav, which does not exist"},
        {{"--force", path("song.wav"), path("new.wav"), "--state-out", path("gone.bin")}, 1,
            "the saved state " + path("gone.bin") + " is a link to nowhere/state.bin, which does not exist; name a file"},
        // An existing file at the saved state's name is replaced only with
        // --force, and the input never: a state's name forgotten takes the
        // input's place on the line.
        {{"--state-out", path("song.wav"), path("new.wav")}, 1,
            "the saved state " + path("song.wav") + " exists and would be replaced; name a new file after --state-out, or add --force"},
        {{path("song.wav"), path("new.wav"), "--state-out", path("state.bin")}, 1,
            "the saved state " + path("state.bin") + " exists and would be replaced"},
        {{"--force", path("song.wav"), kept, "--state-out", path("link.wav")}, 1, "--state-out " + path("link.wav") + " is the input"},
        {{"--force", path("hard.wav"), kept, "--state-out", path("song.wav")}, 1, "--state-out " + path("song.wav") + " is the input"},
        // Rates an output format cannot hold.
        {{path("r705.wav"), path("new.flac")}, 1,
            "cannot write the output " + path("new.flac") + " at 705600 Hz: FLAC holds at most 655350 Hz; render to .wav or .aiff"},
        {{path("r384.wav"), path("new.ogg")}, 1,
            "cannot write the output " + path("new.ogg")
                + " at 384000 Hz: Ogg Vorbis holds at most 200000 Hz; render to .wav, .aiff or .flac"},
        // A saved state that cannot be written: nothing else is either.
        {{path("song.wav"), path("new.wav"), "--state-out", path("nowhere/state.bin")}, 1,
            "cannot write the saved state " + path("nowhere/state.bin") + ": the folder " + path("nowhere") + " does not exist"},
        {{"--tail", "0", path("empty.wav"), path("new.wav"), "--state-out", path("new.bin")}, 1,
            "cannot write the saved state " + path("new.bin") + ": File too large", stateDoesNotFit},
        {{path("song.wav"), kept, "--state-out", path("new.bin")}, 1, "cannot write the output " + kept + ": ", outputDoesNotFit},
        // Samples and rates it cannot render.
        {{path("nan.wav"), kept}, 1,
            path("nan.wav") + " holds a non-finite sample (NaN) at 0.25 s (frame 12000); only finite samples can be rendered"},
        {{path("inf.wav"), kept}, 1, path("inf.wav") + " holds a non-finite sample (+Inf) at 0.25 s (frame 5512)"},
        {{"--contour", "2", "--tail", "0", path("huge.wav"), kept}, 1,
            "the plug-in's output holds 3840 non-finite samples, the first at 0.01 s (frame 480)"},
        {{path("crawl.wav"), kept}, 1, path("crawl.wav") + " is at 1" + renderRates},
        {{path("slow.wav"), kept}, 1, path("slow.wav") + " is at 100" + renderRates},
        {{path("fast.wav"), kept}, 1, path("fast.wav") + " is at 1000000" + renderRates},
        // A name means the file the system reaches by it: a link to a
        // folder, the current folder by another path, ".." after a link.
        {{"--tail", "0", "--state-out", spelt("lnk/o.wav"), path("song.wav"), path("real/o.wav")}, 1,
            "--state-out " + path("real/o.wav") + " is the output"},
        {{"--force", "--state-out", spelt("lnk/o.wav"), path("real/o.wav")}, 1, "--state-out " + path("real/o.wav") + " is the output"},
        {{"--tail", "0", "--state-out", "/proc/self/cwd/o.wav", "song.wav", "o.wav"}, 1, "--state-out " + path("o.wav") + " is the output",
            {}, 0, true},
        {{"--tail", "0", spelt("L/../x.wav"), path("a/x.wav")}, 1, "the output " + path("a/x.wav") + " is the input"},
        {{path("a/x.wav"), spelt("L/../x.wav")}, 1, "the output " + path("a/x.wav") + " is the input"},
        {{"--force", "--state-out", spelt("L/../x.wav"), path("a/x.wav"), path("new.wav")}, 1,
            "--state-out " + path("a/x.wav") + " is the input"},
        {{"--state-out", spelt("L/../x.wav"), path("song.wav"), path("new.wav")}, 1,
            "the saved state " + path("a/x.wav") + " exists and would be replaced"},
        {{"--state-in", path("kept.wav"), path("song.wav"), spelt("L/../../kept.wav")}, 1,
            "the output " + kept + " is the saved state given to --state-in"},
        {{spelt("L/../../missing.wav"), kept}, 1, "input not found: " + path("missing.wav")},
        // Names that name a folder, and no file.
        {{path("song.wav"), "/"}, 1, "the output / ends with a slash, which names a folder; name a file"},
        {{path("song.wav"), path("sub") + "/."}, 1, "the output " + path("sub") + "/. names a folder; name a file"},
        {{path("song.wav"), ".."}, 1, "the output " + juce::File::getCurrentWorkingDirectory().getFullPathName() + "/.. names a folder"},
        {{path("song.wav") + "/", kept}, 1, "the input " + path("song.wav") + "/ ends with a slash, which names a folder"},
        // Only regular files are read: a named pipe, a device or a socket
        // is refused at once, never waited on or read to its end.
        {{path("pipe.wav"), kept}, 1, "the input " + path("pipe.wav") + " is a named pipe (fifo), not a file; name an audio file"},
        {{path("socket.wav"), kept}, 1, "the input " + path("socket.wav") + " is a socket, not a file; name an audio file"},
        {{"--state-in", path("pipe.wav"), path("song.wav"), kept}, 1,
            "cannot read the saved state " + path("pipe.wav") + ": it is a named pipe (fifo), not a file"},
        {{"--state-in", "/dev/zero", path("song.wav"), kept}, 1, "cannot read the saved state /dev/zero: it is a device, not a file"},
        {{"--state-in", largePath("junk.bin"), path("song.wav"), kept}, 1,
            "cannot read the saved state " + largePath("junk.bin") + ": it holds 2.15 GB; a saved state holds at most 16.0 MB"},
        // What the output's format cannot hold, before the render: FLAC's
        // rates, and the 4 GB of WAV and AIFF with the longest tail.
        {{path("r65536.wav"), path("new.flac")}, 1,
            "cannot write the output " + path("new.flac")
                + " at 65536 Hz: FLAC holds a rate above 65535 Hz only in steps of 10 Hz; render to .wav, .aiff or .ogg"},
        {{path("r96001.wav"), path("new.flac")}, 1,
            "cannot write the output " + path("new.flac") + " at 96001 Hz: FLAC holds a rate above"},
        {{path("r655349.wav"), path("new.flac")}, 1,
            "cannot write the output " + path("new.flac")
                + " at 655349 Hz: FLAC holds a rate above 65535 Hz only in steps of 10 Hz; "
                  "render to .wav or .aiff"},
        {{path("r200001.wav"), path("new.ogg")}, 1,
            "cannot write the output " + path("new.ogg") + " at 200001 Hz: Ogg Vorbis holds at most 200000 Hz; render to .wav or .aiff"},
        {{"--tail", "0", largePath("long.wav"), path("new.wav")}, 1,
            "cannot write the output " + path("new.wav")
                + ": 699.22 s at 768000 Hz make more than WAV holds (4.00 GB, 699.05 s at this rate); render a shorter input"},
        {{"--tail", "0", largePath("long.wav"), path("new.aiff")}, 1,
            "cannot write the output " + path("new.aiff") + ": 699.22 s at 768000 Hz make more than AIFF holds"},
        {{largePath("near.wav"), path("new.wav")}, 1,
            "cannot write the output " + path("new.wav")
                + ": 697.92 s and a tail of up to 30.00 s at 768000 Hz make more than WAV holds (4.00 GB, 699.05 s at this rate); "
                  "give a tail of at most 1.13 s (--tail 1.13)"},
        // Names the file system does not take, before the render.
        {{path("song.wav"), path((tooLong + ".wav").c_str())}, 1,
            "cannot write the output " + path((tooLong + ".wav").c_str()) + ": its name is " + juce::String(longest + 1)
                + " bytes long, and the file system takes names of at most " + juce::String(longest) + " bytes"},
        {{path("song.wav"), path((tooLong + "dirs/out.wav").c_str())}, 1,
            "cannot write the output " + path((tooLong + "dirs/out.wav").c_str()) + ": the name of a folder on the way is"},
        {{"--state-out", path((tooLong + ".bin").c_str()), path("song.wav"), path("new.wav")}, 1,
            "cannot write the saved state " + path((tooLong + ".bin").c_str()) + ": its name is"},
        // Names that are no file's: empty, an option's, or a second one.
        {{"", kept}, 2, "a file name is empty; name the input and the output"},
        {{"--state-out", "", path("song.wav"), kept}, 2, "--state-out takes a file name, not an empty one"},
        {{"--state-in", "", path("song.wav"), kept}, 2, "--state-in takes a file name, not an empty one"},
        {{"--state-out", "--force", path("song.wav"), kept}, 2,
            "--state-out takes a file name, not --force, which reads as an option; a file whose name starts with - is ./--force"},
        {{"--state-out", path("new.bin"), "--state-out", path("other.bin"), path("song.wav"), kept}, 2,
            "--state-out is given twice (" + path("new.bin") + ", then " + path("other.bin") + "); give it once"},
        {{"--state-in", path("state.bin"), "--state-in", path("state.bin"), path("song.wav"), kept}, 2, "--state-in is given twice"},
        {{"--block", "0", kept}, 2, "--block takes 1 to 65536, not '0'"},
        {{kept, "--block"}, 2, "--block needs a value"},
        {{"--sphere", "3", kept}, 2, "--sphere takes 0, 1 or 2, not '3'"},
        {{"--contour", "one", kept}, 2, "--contour takes 0, 1 or 2, not 'one'"},
        {{"--tail", "-1", kept}, 2, "--tail takes auto or seconds from 0 to 3600, not '-1'"},
        {{"--format", "au", kept}, 2, "--format takes vst3 or lv2, not 'au'"},
        {{"--loud", kept}, 2, "unknown option --loud"},
        {{path("song.wav"), kept, path("third.wav")}, 2, "too many file names (3)"},
        {{}, 2, "no output file given"},
    };
    if (lockedHolds) {
        cases.push_back({{path("song.wav"), kept, "--state-out", path("locked/state.bin")}, 1,
            "cannot write the saved state " + path("locked/state.bin") + ": Permission denied", obeying});
        cases.push_back({{"--state-in", path("secret.bin"), path("song.wav"), kept}, 1,
            "cannot read the saved state " + path("secret.bin") + ": Permission denied", obeying});
        cases.push_back({{path("secret.wav"), kept}, 1, "cannot read the input " + path("secret.wav") + ": Permission denied", obeying});
    }
    // Every signal that ends a program unasked, mid-render: the exit status
    // a shell gives for it.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
        cases.push_back(
            {{"--tail", "3600", "--state-out", path("new.bin"), path("song.wav"), kept}, 128 + number, "interrupted", {}, number});

    // The large files as they stand: size and time of the last change.
    const auto largeFiles = [&] {
        std::vector<std::tuple<off_t, long, long>> entries;
        for (const char* name : {"junk.bin", "long.wav", "near.wav"}) {
            struct stat info {};
            EXPECT_EQ(::stat(largePath(name).toRawUTF8(), &info), 0);
            entries.emplace_back(info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        }
        return entries;
    };
    const auto largeBefore = largeFiles();
    const auto before = snapshot(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.joinIntoString(" ") + (c.signal != 0 ? juce::String(" and signal ") + juce::String(c.signal) : ""));
        ChildProgram child(c.fromFolder ? runFrom(folder, rendererCommand(c.arguments)) : rendererCommand(c.arguments), c.options);
        if (c.signal != 0) {
            // Its part file, named or nameless.
            const auto real = std::filesystem::canonical(folder.getFullPathName().toStdString()).string();
            EXPECT_TRUE(child.waitUntil([&] { return child.partWritten(real) > (1 << 20); }, std::chrono::minutes(2)));
            child.signal(c.signal);
        }
        const auto result = child.wait(std::chrono::minutes(2));
        const auto output = juce::String::fromUTF8(result.output.c_str());
        EXPECT_EQ(result.status, c.status) << output;
        EXPECT_TRUE(output.startsWith("vantide-render: " + c.message)) << output;
        EXPECT_EQ(output.trimEnd().indexOfChar('\n'), -1) << output;
        // In the tool's words, not a library's ("System error : ...").
        EXPECT_FALSE(output.contains(" : ")) << output;
        expectOnlyChanged(before, snapshot(folder), {});
    }
    // The device is still a device; the large files were never written, and
    // the large state was refused unread.
    struct stat deviceInfo {};
    EXPECT_EQ(::stat(device.toRawUTF8(), &deviceInfo), 0);
    EXPECT_TRUE(S_ISCHR(deviceInfo.st_mode));
    EXPECT_TRUE(largeFiles() == largeBefore);
    const auto junk = runChild(rendererCommand({"--state-in", largePath("junk.bin"), path("song.wav"), kept}));
    EXPECT_EQ(junk.status, 1) << junk.output;
    EXPECT_LT(junk.peakMemoryKb, 512 * 1024);
    ::close(listening);
    large.deleteRecursively();

    // Through a link's "..", the files the system reaches are read and
    // written: the x.wav in a/ (not the one beside the link), the output and
    // the state in a/.
    auto run = runRenderer({"--tail", "0", path("a/x.wav"), path("direct.wav")});
    ASSERT_EQ(run.status, 0) << run.output;
    run = runRenderer({"--tail", "0", "--state-out", spelt("L/../via.bin"), spelt("L/../x.wav"), spelt("L/../via.wav")});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fileBytes(folder.getChildFile("a/via.wav")) == fileBytes(folder.getChildFile("direct.wav")));
    EXPECT_GT(folder.getChildFile("a/via.bin").getSize(), 0);
    EXPECT_FALSE(folder.getChildFile("via.wav").exists());
    EXPECT_FALSE(folder.getChildFile("via.bin").exists());

    // A file replaced keeps its mode: an output and a state only their
    // owner may read stay so.
    for (const auto& name : {kept, path("state.bin")})
        ASSERT_EQ(::chmod(name.toRawUTF8(), 0600), 0);
    run = runRenderer({"--tail", "0", "--force", "--state-out", path("state.bin"), path("song.wav"), kept});
    ASSERT_EQ(run.status, 0) << run.output;
    for (const auto& name : {kept, path("state.bin")}) {
        struct stat info {};
        EXPECT_EQ(::stat(name.toRawUTF8(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }

    // With --force the demonstration replaces the file named alone, and the
    // saved state the file at its name; a link to a file is followed: the
    // file is replaced, the link stays.
    const auto forced = runRenderer({"--force", kept, "--state-out", path("state.bin")});
    EXPECT_EQ(forced.status, 0) << forced.output;
    EXPECT_EQ(openAudio(juce::File(kept))->sampleRate(), DemoSignal::defaultRate);
    EXPECT_NE(folder.getChildFile("state.bin").loadFileAsString(), "{\"not\": \"a state\"}");
    ASSERT_EQ(::symlink("kept.wav", path("to-kept.wav").toRawUTF8()), 0);
    const auto throughLink = runRenderer({"--tail", "0", path("r384.wav"), path("to-kept.wav")});
    EXPECT_EQ(throughLink.status, 0) << throughLink.output;
    EXPECT_TRUE(folder.getChildFile("to-kept.wav").isSymbolicLink());
    EXPECT_EQ(openAudio(juce::File(kept))->sampleRate(), 384000.0);
    ::chmod(locked.getFullPathName().toRawUTF8(), 0755);
    folder.deleteRecursively();
}

// Why mounting is not possible here, or an empty text.
std::string mountRefused(const std::string& at, const char* source, const char* type, unsigned long flags)
{
    if (::mount(source, at.c_str(), type, flags, nullptr) == 0)
        return {};
    return std::string("this user may not mount here (") + std::strerror(errno) + ")";
}

// A run of the render program in a fresh folder (see Scene) that holds
// in.wav, keep.wav, state.bin and the folder w, and what it does.
struct NameCase {
    std::string what;
    std::vector<std::string> arguments;
    int status;
    std::string said;                              // the start of what it prints ("<F>": the folder)
    std::set<std::string> changed;                 // made or replaced; every other file stays
    std::function<std::string(Scene&)> setUp = {}; // why the case cannot run here, or nothing
    std::string from = "";                         // where it runs, below the folder
    ChildOptions options = {};
    std::string notWritten = ""; // the part file a render would write (its folder, named or not): never more than its start
};

// Each case run in its folder: its status, the start of what it says (one
// line where it fails), and every file in the folder as it was, but those
// the case names.
void runNameCases(const std::vector<NameCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        ::chmod(scene.path.c_str(), 0755);
        writeBytes(scene / "in.wav", inputBytes());
        writeBytes(scene / "keep.wav", "an earlier render");
        writeBytes(scene / "state.bin", "{\"not\": \"a state\"}");
        ::mkdir((scene / "w").c_str(), 0755);
        if (c.setUp) {
            if (const auto why = c.setUp(scene); !why.empty()) {
                std::printf("[ skipped  ] %s: %s\n", c.what.c_str(), why.c_str());
                continue;
            }
        }
        const auto before = snapshot(scene.path);
        auto options = c.options;
        options.environment.insert(options.environment.end(), scene.environment.begin(), scene.environment.end());
        ChildProgram child(renderIn(c.from.empty() ? scene.path : scene / c.from, c.arguments), options);
        if (!c.notWritten.empty()) {
            const auto part = scene / c.notWritten;
            const auto partFolder = part.substr(0, part.rfind('/'));
            EXPECT_FALSE(child.waitUntil([&] { return child.partWritten(partFolder) > (64 << 10); }, std::chrono::minutes(2)))
                << "the render began";
        }
        const auto result = child.wait(std::chrono::minutes(2));
        EXPECT_EQ(result.status, c.status) << result.output;
        const auto said = in(scene.path, c.said);
        EXPECT_EQ(result.output.compare(0, said.size(), said), 0) << result.output << "\nnot starting with\n" << said;
        if (c.status != 0) {
            EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
        }
        expectOnlyChanged(before, snapshot(scene.path), c.changed);
    }
}

// Why the program cannot be run as nobody from `folder`, or an empty text.
std::string whyNobodyCannotRun(const std::string& folder)
{
    if (::geteuid() != 0)
        return "only root can run the program as another user";
    ChildOptions asNobody;
    asNobody.user = asNobody.group = 65534;
    if (runChild(renderIn(folder, {"--help"}), asNobody).status != 0)
        return "the program cannot be run as nobody here (a folder on its way is closed to other users)";
    return {};
}

// Any name the file system takes is a name of its own, as its bytes: names
// that a decoder would read as "/" and ".." (overlong UTF-8), as an empty
// character, in Latin-1, with a line break, lead where their bytes lead, and
// messages show them on one line. The files the run reads are never removed
// as part files. What cannot be written is refused before the render.
// Sameness is the file system's: a bind mount, a file system that ignores
// case, one inode number on two file systems. A working folder deeper than
// the system's paths reach works. In every case each file in the folder is
// as it was, but those the case names. (No file system that ignores case
// can be mounted here: a preloaded library makes a folder do so.)
TEST(Renderer, AnyNameWorksAndEveryOtherFileStaysAsItWas)
{
    const std::string up = "\xc0\xae\xc0\xae\xc0\xaf"; // "../" in overlong UTF-8
    const std::string nul = "\xc0\x80";                // an empty character in overlong UTF-8
    const std::string deep = [] {
        std::string path;
        for (int i = 0; i < 22; ++i)
            path += (i == 0 ? "" : "/") + std::string(200, static_cast<char>('a' + i % 26));
        return path;
    }();
    const auto marked = [](const std::string& file, const std::string& bytes) {
        return [file, bytes](Scene& scene) -> std::string {
            writeBytes(scene / file, bytes);
            if (::setxattr((scene / file).c_str(), partMark, "1", 1, 0) != 0)
                return "the temporary folder's file system keeps no extended attributes";
            return {};
        };
    };
    const auto flagged = [](const std::string& file, int flags) {
        return [file, flags](Scene& scene) -> std::string {
            writeBytes(scene / file, "an earlier render");
            return scene.flag(file, flags) ? std::string() : "the temporary folder's file system or this user sets no such flag";
        };
    };
    const auto twoFileSystems = [](Scene& scene) -> std::string {
        for (const char* m : {"m1", "m2"}) {
            ::mkdir((scene / m).c_str(), 0755);
            if (auto why = mountRefused(scene / m, "none", "tmpfs", 0); !why.empty())
                return why;
            scene.mounts.push_back(scene / m);
        }
        writeBytes(scene / "m1/a.wav", inputBytes());
        writeBytes(scene / "m2/a.wav", "an earlier render");
        struct stat a {
        }, b{}, rootA{}, rootB{};
        ::stat((scene / "m1/a.wav").c_str(), &a);
        ::stat((scene / "m2/a.wav").c_str(), &b);
        ::stat((scene / "m1").c_str(), &rootA);
        ::stat((scene / "m2").c_str(), &rootB);
        if (a.st_ino != b.st_ino || rootA.st_ino != rootB.st_ino)
            return "this kernel numbers the inodes of two tmpfs mounts apart";
        return {};
    };

    ChildOptions nobody;
    nobody.user = 65534;
    nobody.group = 65534;
    const std::vector<NameCase> cases = {
        // Overlong "../" names a file of its own: no file outside the folder
        // is replaced, made, or read.
        {"an overlong ../ as the output", {"--force", "--tail", "0", "../in.wav", up + "keep.wav"}, 0,
            "<F>/w/\\xc0\\xae\\xc0\\xae\\xc0\\xafkeep.wav: rendered", {"w/" + up + "keep.wav"}, {}, "w"},
        {"overlong slashes in the output",
            {"--tail", "0", "../in.wav",
                up
                    + "evil\xc0\xaf"
                      "deep\xc0\xafo.wav"},
            0, "<F>/w/\\xc0\\xae\\xc0\\xae\\xc0\\xafevil\\xc0\\xafdeep\\xc0\\xafo.wav: rendered",
            {"w/" + up
                + "evil\xc0\xaf"
                  "deep\xc0\xafo.wav"},
            {}, "w"},
        {"an overlong ../ as the input", {"--tail", "0", up + "in.wav", "o.wav"}, 1,
            "vantide-render: input not found: <F>/w/\\xc0\\xae\\xc0\\xae\\xc0\\xafin.wav", {}, {}, "w"},
        {"an overlong ../ as the saved state", {"--force", "--tail", "0", "--state-out", up + "keep.wav", "../in.wav", "o.wav"}, 0,
            "<F>/w/o.wav: rendered", {"w/o.wav", "w/" + up + "keep.wav"}, {}, "w"},
        {"an overlong ../ as the saved state read", {"--tail", "0", "--state-in", up + "state.bin", "../in.wav", "o.wav"}, 1,
            "vantide-render: cannot read the saved state <F>/w/\\xc0\\xae\\xc0\\xae\\xc0\\xafstate.bin: there is no such file", {}, {},
            "w"},
        // A name that corrupted the heap of a decoder.
        {"an overlong empty character", {"--tail", "0", "in.wav", nul + std::string(200, 'a') + ".wav"}, 0, "<F>/\\xc0\\x80aaaa",
            {nul + std::string(200, 'a') + ".wav"}},
        // Latin-1, as older systems name files.
        {"a Latin-1 output", {"--tail", "0", "in.wav", "o\xe9.wav"}, 0, "<F>/o\\xe9.wav: rendered", {"o\xe9.wav"}},
        {"a Latin-1 folder", {"--tail", "0", "in.wav", "d\xe9/o.wav"}, 0, "<F>/d\\xe9/o.wav: rendered", {"d\xe9/o.wav"},
            [](Scene& scene) { return ::mkdir((scene / "d\xe9").c_str(), 0755) == 0 ? "" : "cannot make a folder"; }},
        // A line break in a name stays in the one line.
        {"a line break in a missing input", {"--tail", "0", "mis\nsing.wav", "o.wav"}, 1,
            "vantide-render: input not found: <F>/mis\\nsing.wav", {}},
        // A part file a killed run left, named as a file to read, is read and
        // kept.
        {"a marked part file as the input", {"--tail", "0", plantedPartName("o.wav"), "o.wav"}, 0, "<F>/o.wav: rendered", {"o.wav"},
            marked(plantedPartName("o.wav"), inputBytes())},
        {"a marked part file as the saved state read",
            {"--tail", "0", "--state-in", plantedPartName("s.bin"), "--state-out", "s.bin", "in.wav", "o.wav"}, 1,
            "vantide-render: the plug-in does not accept the saved state <F>/" + plantedPartName("s.bin"), {},
            marked(plantedPartName("s.bin"), "no state")},
        {"a marked part file as the saved state replaced",
            {"--force", "--tail", "0", "--state-in", "state.bin", "--state-out", plantedPartName("o.wav"), "in.wav", "o.wav"}, 1,
            "vantide-render: the plug-in does not accept the saved state <F>/state.bin", {},
            marked(plantedPartName("o.wav"), "an earlier state")},
        // What cannot be written is refused before the render, which would
        // otherwise take long.
        {"an immutable output", {"--tail", "3600", "in.wav", "o.wav"}, 1,
            "vantide-render: cannot write the output <F>/o.wav: it is immutable (chattr +i), so nothing can replace it", {},
            flagged("o.wav", FS_IMMUTABLE_FL), "", {}, ".o.wav.part"},
        {"an append-only saved state", {"--force", "--tail", "3600", "--state-out", "s.bin", "in.wav", "o.wav"}, 1,
            "vantide-render: cannot write the saved state <F>/s.bin: it is append-only (chattr +a), so nothing can replace it", {},
            flagged("s.bin", FS_APPEND_FL), "", {}, ".o.wav.part"},
        // Read from the name's status, not by opening a file its user may
        // not read.
        {"an immutable output its user may not read", {"--tail", "3600", "in.wav", "open/o.wav"}, 1,
            "vantide-render: cannot write the output <F>/open/o.wav: it is immutable (chattr +i), so nothing can replace it", {},
            [](Scene& scene) -> std::string {
                if (auto why = whyNobodyCannotRun(scene.path); !why.empty())
                    return why;
                ::mkdir((scene / "open").c_str(), 0755);
                ::chmod((scene / "open").c_str(), 0777);
                writeBytes(scene / "open/o.wav", "an earlier render", 0200);
                ::chown((scene / "open/o.wav").c_str(), 65534, 65534);
                return scene.flag("open/o.wav", FS_IMMUTABLE_FL) ? std::string() : "the temporary folder's file system sets no such flag";
            },
            "", nobody, "open/.o.wav.part"},
        {"another user's output in a sticky folder", {"--tail", "3600", "in.wav", "sticky/o.wav"}, 1,
            "vantide-render: cannot write the output <F>/sticky/o.wav: it belongs to another user, and in its folder <F>/sticky (sticky: "
            "only "
            "a file's owner may replace it) this user may not replace it",
            {},
            [](Scene& scene) -> std::string {
                if (auto why = whyNobodyCannotRun(scene.path); !why.empty())
                    return why;
                ::mkdir((scene / "sticky").c_str(), 0755);
                ::chmod((scene / "sticky").c_str(), 01777);
                writeBytes(scene / "sticky/o.wav", "an earlier render");
                return {};
            },
            "", nobody, "sticky/.o.wav.part"},
        // Sameness as the file system has it.
        {"a folder and its bind mount", {"--tail", "0", "--state-out", "d2/x.wav", "in.wav", "d1/x.wav"}, 1,
            "vantide-render: --state-out <F>/d2/x.wav is the output", {},
            [](Scene& scene) -> std::string {
                ::mkdir((scene / "d1").c_str(), 0755);
                ::mkdir((scene / "d2").c_str(), 0755);
                if (auto why = mountRefused(scene / "d2", (scene / "d1").c_str(), nullptr, MS_BIND); !why.empty())
                    return why;
                scene.mounts.push_back(scene / "d2");
                return {};
            }},
        {"two spellings in a folder that ignores case", {"--tail", "0", "--state-out", "folded/out.wav", "in.wav", "folded/OUT.wav"}, 1,
            "vantide-render: --state-out <F>/folded/out.wav is the output", {},
            [](Scene& scene) -> std::string {
                ::mkdir((scene / "folded").c_str(), 0755);
                scene.environment
                    = {"LD_PRELOAD=" VANTIDE_FOLDED_NAMES, "VANTIDE_FOLDED_FOLDER=" + scene / "folded", preloadedSanitizers()};
                return {};
            }},
        {"one inode number on two file systems", {"--tail", "0", "m1/a.wav", "m2/a.wav"}, 0, "<F>/m2/a.wav: rendered", {"m2/a.wav"},
            twoFileSystems},
        {"one folder inode number on two file systems", {"--tail", "0", "--state-out", "m2/n.wav", "in.wav", "m1/n.wav"}, 0,
            "<F>/m1/n.wav: rendered", {"m1/n.wav", "m2/n.wav"}, twoFileSystems},
        // Deeper than the system's paths reach (PATH_MAX), by short names.
        {"a working folder deeper than PATH_MAX", {"--tail", "0", "--state-out", "s.bin", "in.wav", "o.wav"}, 0,
            "<F>/" + deep + "/o.wav: rendered", {deep + "/o.wav", deep + "/s.bin"},
            [deep](Scene& scene) -> std::string {
                int folder = ::open(scene.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                for (std::size_t at = 0; at < deep.size(); at += 201) {
                    const auto name = deep.substr(at, 200);
                    ::mkdirat(folder, name.c_str(), 0755);
                    const int inner = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                    ::close(folder);
                    folder = inner;
                }
                const int file = ::openat(folder, "in.wav", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                const bool written
                    = file >= 0 && ::write(file, inputBytes().data(), inputBytes().size()) == static_cast<ssize_t>(inputBytes().size());
                ::close(file);
                ::close(folder);
                return written ? "" : "cannot make the deep folder";
            },
            deep},
    };

    runNameCases(cases);
}

// Two names are one file where the file system takes them for one, whether
// it shows one inode number for a file or one for each of its names (as a
// user-space file system that numbers inodes by name does). In a folder
// that ignores case two spellings of the input, of the saved state read or
// of the saved state written, as the output, are refused before the render,
// and so are the folders on the way spelt twice; where the numbers cannot
// tell whether a file with a second name (a link) is the other, the run is
// refused and says so; two files render. Two names that share a long start
// are two files, a saved state's name is no folder on the output's way nor
// the other way round, and "." among folders still to be made is the one
// before it. (No file system that ignores case can be mounted here: a
// preloaded library makes a folder do so.)
TEST(Renderer, TwoNamesAreOneFileWhereTheFileSystemTakesThemForOne)
{
    std::vector<NameCase> cases;
    for (const std::string inodes : {"one-per-file", "each-name"}) {
        // The folder "folded" ignores case; it holds in.wav and what `more` makes.
        // Where `lacks` names features (see FileSystemLimits.cpp), the file
        // system lacks them too.
        const auto folded = [inodes](std::function<void(Scene&)> more = {}, const std::string& lacks = "") {
            return [inodes, more, lacks](Scene& scene) -> std::string {
                ::mkdir((scene / "folded").c_str(), 0755);
                writeBytes(scene / "folded/in.wav", inputBytes());
                if (more)
                    more(scene);
                scene.environment = {"LD_PRELOAD=" VANTIDE_FOLDED_NAMES " " VANTIDE_FILE_SYSTEM_LIMITS, "VANTIDE_FS_LACKS=" + lacks,
                    "VANTIDE_FOLDED_FOLDER=" + scene / "folded", "VANTIDE_FOLDED_INODES=" + inodes, preloadedSanitizers()};
                return {};
            };
        };
        const auto made = [](const std::string& file) { return [file](Scene& scene) { writeBytes(scene / file, "an earlier render"); }; };
        const auto named = [&](const std::string& what) { return what + " (inode numbers: " + inodes + ")"; };
        const std::vector<NameCase> folding = {
            {named("the input spelt again as the output"), {"--tail", "0", "folded/in.wav", "folded/IN.WAV"}, 1,
                "vantide-render: the output <F>/folded/IN.WAV is the input; name another output", {}, folded()},
            {named("the saved state read spelt again as the output"),
                {"--tail", "0", "--state-in", "folded/ST.WAV", "folded/in.wav", "folded/st.wav"}, 1,
                "vantide-render: the output <F>/folded/st.wav is the saved state given to --state-in; name another output", {},
                folded([](Scene& scene) {
                    const auto saved
                        = runChild(renderIn(scene.path, {"--tail", "0", "--state-out", "folded/st.wav", "in.wav", "saving.wav"}));
                    ASSERT_EQ(saved.status, 0) << saved.output;
                })},
            {named("two new spellings of the output and the saved state"),
                {"--tail", "0", "--state-out", "folded/OLD.WAV", "folded/in.wav", "folded/OLD.wav"}, 1,
                "vantide-render: --state-out <F>/folded/OLD.WAV is the output; name another file for the saved state", {}, folded()},
            {named("two spellings of an existing output as the saved state"),
                {"--force", "--tail", "0", "--state-out", "folded/OLD.WAV", "folded/in.wav", "folded/OLD.wav"}, 1,
                "vantide-render: --state-out <F>/folded/OLD.WAV is the output; name another file for the saved state", {},
                folded(made("folded/old.wav"))},
            {named("a folder to be made, spelt twice"),
                {"--tail", "0", "--state-out", "folded/SUB/o.wav", "folded/in.wav", "folded/sub/o.wav"}, 1,
                "vantide-render: --state-out <F>/folded/SUB/o.wav is the output; name another file for the saved state", {}, folded()},
            {named("an existing folder, spelt twice"), {"--tail", "0", "folded/sub/a.wav", "folded/SUB/a.wav"}, 1,
                "vantide-render: the output <F>/folded/SUB/a.wav is the input; name another output", {}, folded([](Scene& scene) {
                    ::mkdir((scene / "folded/sub").c_str(), 0755);
                    writeBytes(scene / "folded/sub/a.wav", inputBytes());
                })},
            {named("a second name of the input (a link) as the output"), {"--tail", "0", "folded/in.wav", "folded/copy.wav"}, 1,
                inodes == "each-name"
                    ? "vantide-render: cannot tell whether the output <F>/folded/copy.wav is the input <F>/folded/in.wav: "
                    : "vantide-render: the output <F>/folded/copy.wav is the input; name another output",
                {}, folded([](Scene& scene) { ::link((scene / "folded/in.wav").c_str(), (scene / "folded/copy.wav").c_str()); })},
            {named("two files"), {"--tail", "0", "--state-out", "folded/S.bin", "folded/in.wav", "folded/Out.wav"}, 0,
                "<F>/folded/Out.wav: rendered", {"folded/out.wav", "folded/s.bin"}, folded()},
            // Another spelling of a file is the file, and replacing it is
            // what was asked; also where the file system cannot swap two
            // names.
            {named("an existing output by another spelling"), {"--tail", "0", "folded/in.wav", "folded/Old.Wav"}, 0,
                "<F>/folded/Old.Wav: rendered", {"folded/old.wav"}, folded(made("folded/old.wav"))},
            {named("an existing output by another spelling, no rename flags"), {"--tail", "0", "folded/in.wav", "folded/Old.Wav"}, 0,
                "<F>/folded/Old.Wav: rendered", {"folded/old.wav"}, folded(made("folded/old.wav"), "renameflags")},
            {named("a new output and a state replaced by another spelling, no rename flags"),
                {"--force", "--tail", "0", "--state-out", "folded/OLD.WAV", "folded/in.wav", "folded/New.wav"}, 0,
                "<F>/folded/New.wav: rendered", {"folded/new.wav", "folded/old.wav"}, folded(made("folded/old.wav"), "renameflags")},
        };
        cases.insert(cases.end(), folding.begin(), folding.end());
    }
    const std::string p(250, 'p');
    const std::vector<NameCase> apart = {
        {"two names that share their first 250 bytes", {"--tail", "0", "--state-out", p + "state", "in.wav", p + ".wav"}, 0,
            "<F>/" + p + ".wav: rendered", {p + ".wav", p + "state"}},
        {"the saved state as a folder the output needs", {"--tail", "3600", "--state-out", "new", "in.wav", "new/o.wav"}, 1,
            "vantide-render: --state-out <F>/new is a folder on the way to the output <F>/new/o.wav; name another file for the saved "
            "state\n",
            {}, {}, "", {}, "new/.o.wav.part"},
        {"the output as a folder the saved state needs", {"--tail", "3600", "--state-out", "o.wav/s.bin", "in.wav", "o.wav"}, 1,
            "vantide-render: --state-out <F>/o.wav/s.bin would be written in the output <F>/o.wav, which is a file; name another file for "
            "the saved state\n",
            {}, {}, "", {}, ".o.wav.part"},
        {"a . among the folders to be made", {"--tail", "0", "--state-out", "new2/./s.bin", "in.wav", "new2/o.wav"}, 0,
            "<F>/new2/o.wav: rendered", {"new2", "new2/o.wav", "new2/s.bin"}},
    };
    cases.insert(cases.end(), apart.begin(), apart.end());
    runNameCases(cases);
}

// In `scene`, an input long enough at a block of 1 for another program to
// act during its render (long.wav), and an earlier output (o.wav) where
// `outputExists`.
void prepareLongRender(const Scene& scene, bool outputExists)
{
    writeFloatWav(juce::File(scene / "long.wav"), 480000, 0.1f);
    if (outputExists)
        writeBytes(scene / "o.wav", "an earlier render");
}

// Stops (SIGSTOP) the render `child` once its part file in `folder` holds
// 256 kB: a moment well inside the render for another program to act.
void stopUnderWay(ChildProgram& child, const std::string& folder)
{
    ASSERT_TRUE(child.waitUntil([&] { return child.partWritten(folder) > (256 << 10); }, std::chrono::minutes(2)))
        << "the render never got under way";
    child.signal(SIGSTOP);
    ASSERT_TRUE(child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2)));
}

// A file another program makes at the name of the saved state, or of the
// demonstration's output, while the render runs is left as it is: the run
// says so in one line, and neither the output nor the state appears. An
// output the run would replace stays the file it was, however the file
// system lets the run publish (see FileSystemLimits.cpp): without the rename
// flags it is kept under a second name and put back, and without links too
// its replacing, which could not be undone, waits until the state is in
// place. The run is stopped (SIGSTOP) once under way, the file made, and the
// run continued.
TEST(Renderer, AFileMadeAtAnOutputsNameDuringTheRenderIsLeftAsItIs)
{
    const std::string taken
        = ": another program made a file at its name during the render; that was left as it is, and nothing was written";
    const std::vector<std::string> withState{"--block", "1", "--tail", "0", "--state-out", "s.bin", "long.wav", "o.wav"};
    const std::string stateTaken = "vantide-render: cannot write the saved state <F>/s.bin" + taken;
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string made;
        std::string said;
        bool outputExists = false;
        std::string lacks = "";
    } cases[] = {
        {"the saved state", withState, "s.bin", stateTaken},
        {"the demonstration's output", {"--block", "1", "--tail", "0", "o.wav"}, "o.wav",
            "vantide-render: cannot write the output <F>/o.wav" + taken},
        {"the saved state, the output replacing a file", withState, "s.bin", stateTaken, true},
        {"the saved state, the output replacing a file, no rename flags", withState, "s.bin", stateTaken, true, "renameflags"},
        {"the saved state, the output replacing a file, no rename flags nor links", withState, "s.bin", stateTaken, true,
            "renameflags,links"},
        {"the saved state, the output replacing a file, no nameless files, rename flags nor links", withState, "s.bin", stateTaken, true,
            "tmpfile,renameflags,links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene, logs;
        prepareLongRender(scene, c.outputExists);
        const auto output = inodeOf(scene / "o.wav");
        const auto before = snapshot(scene.path);
        ChildProgram child(renderIn(scene.path, c.arguments), listingDescriptors(lacking(c.lacks), logs / "descriptors"));
        ASSERT_NO_FATAL_FAILURE(stopUnderWay(child, scene.path));
        ASSERT_EQ(inodeOf(scene / "o.wav"), output) << "the render ended before the file was made";
        writeBytes(scene / c.made, "another program's");
        child.signal(SIGCONT);
        const auto result = child.wait(std::chrono::minutes(2));
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(result.output, in(scene.path, c.said) + "\n");
        expectOnlyChanged(before, snapshot(scene.path), {c.made});
        EXPECT_EQ(readBytes(scene / c.made), "another program's");
        EXPECT_EQ(descriptorsLeftOpen(logs / "descriptors"), "");
    }
}

// A link at the output's or the saved state's name that another program
// points now at a file of its own, now at the input, over and over while
// renders run: the input never changes. Each run writes the file the link
// led to when it was checked, or says in one line why it does not; no part
// file is left. First once step by step for each name, so that the refusal
// at the end is reached every time: the run stopped once its render is done,
// just before it puts the first file on disk, the link moved to the input,
// the run continued.
TEST(Renderer, ALinkSwappedDuringTheRenderNeverLeadsItToTheInput)
{
    const struct {
        std::string link;
        std::vector<std::string> arguments;
        const char* what;
    } stepped[] = {
        {"o.wav", {"--sphere", "2", "--tail", "0", "in.wav", "o.wav"}, "the output"},
        {"s.bin", {"--force", "--sphere", "2", "--tail", "0", "--state-out", "s.bin", "in.wav", "out.wav"}, "the saved state"},
    };
    for (const auto& c : stepped) {
        SCOPED_TRACE(c.link);
        Scene scene, logs;
        writeBytes(scene / "in.wav", inputBytes());
        writeBytes(scene / "t.wav", "another program's");
        ASSERT_EQ(::symlink("t.wav", (scene / c.link).c_str()), 0);
        const auto before = snapshot(scene.path);
        auto options = stoppingAt("before:sync");
        options.environment.push_back("VANTIDE_STEPS_UNDER=" + scene.path);
        ChildProgram child(renderIn(scene.path, c.arguments), listingDescriptors(options, logs / "descriptors"));
        ASSERT_TRUE(child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2)));
        ASSERT_EQ(::symlink("in.wav", (scene / "swap").c_str()), 0);
        ASSERT_EQ(::rename((scene / "swap").c_str(), (scene / c.link).c_str()), 0);
        child.signal(SIGCONT);
        const auto result = child.wait(std::chrono::minutes(2));
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(result.output,
            "vantide-render: cannot write " + std::string(c.what) + " " + scene / c.link
                + ": its name led to another file by the end of the render (" + scene / "in.wav" + "); nothing was written\n");
        // The input and the other program's file as they were; only the
        // link moved.
        expectOnlyChanged(before, snapshot(scene.path), {c.link});
        EXPECT_EQ(descriptorsLeftOpen(logs / "descriptors"), "");
    }
    for (const bool state : {false, true}) {
        const std::string link = state ? "s.bin" : "o.wav";
        SCOPED_TRACE(link);
        Scene scene;
        writeBytes(scene / "in.wav", inputBytes());
        writeBytes(scene / "t.wav", "another program's");
        ASSERT_EQ(::symlink("t.wav", (scene / link).c_str()), 0);
        std::atomic<bool> done{false};
        std::atomic<long> swaps{0};
        std::thread swapper([&] {
            for (bool toInput = true; !done; toInput = !toInput, ++swaps) {
                ::unlink((scene / "swap").c_str());
                ::symlink(toInput ? "in.wav" : "t.wav", (scene / "swap").c_str());
                ::rename((scene / "swap").c_str(), (scene / link).c_str());
            }
        });
        std::map<std::string, int> outcomes;
        const std::vector<std::string> arguments = state
            ? std::vector<std::string>{"--force", "--sphere", "2", "--tail", "0", "--state-out", "s.bin", "in.wav", "out.wav"}
            : std::vector<std::string>{"--sphere", "2", "--tail", "0", "in.wav", "o.wav"};
        const auto input = inodeOf(scene / "in.wav");
        const auto what = state ? "the saved state" : "the output";
        const std::string named = (state ? "--state-out " : "the output ") + scene / link + " is the input";
        const std::string moved
            = "cannot write " + std::string(what) + " " + scene / link + ": its name led to another file by the end of the render";
        for (int run = 0; run < 50; ++run) {
            const auto result = runChild(renderIn(scene.path, arguments), {}, std::chrono::minutes(2));
            EXPECT_EQ(inodeOf(scene / "in.wav"), input) << "run " << run << ": " << result.output;
            EXPECT_EQ(readBytes(scene / "in.wav"), inputBytes()) << "run " << run << ": " << result.output;
            const auto line = result.output.substr(0, result.output.find('\n'));
            if (result.status == 0)
                ++outcomes["written"];
            else if (result.status == 1 && line.rfind("vantide-render: " + named, 0) == 0)
                ++outcomes["refused at the start: the input"];
            else if (result.status == 1 && line.rfind("vantide-render: " + moved, 0) == 0)
                ++outcomes["refused at the end: the link had moved"];
            else
                ADD_FAILURE() << "run " << run << ": " << result.output;
            if (result.status != 0) {
                EXPECT_EQ(result.output.size(), line.size() + 1) << result.output;
            }
        }
        done = true;
        swapper.join();
        for (const auto& entry : snapshot(scene.path))
            EXPECT_EQ(entry.first.find(".part"), std::string::npos) << entry.first << " was left";
        std::printf("[ swaps    ] %s, 50 runs and %ld swaps:", link.c_str(), swaps.load());
        for (const auto& [outcome, count] : outcomes)
            std::printf(" %s %d;", outcome.c_str(), count);
        std::printf("\n");
    }
}

// Two runs on one output, stopped between their steps: the first just after
// its part file got its name, the second in its clean-up just after it first
// looked at the first's part file (its lock or its mark). The first goes on
// until its file is locked and marked, and is stopped again; the second ends,
// and has left the part file of the first, which is still running, alone.
// The first, interrupted, removes it itself.
TEST(Renderer, ARunNeverRemovesThePartFileOfARunningRender)
{
    Scene scene;
    if (::setxattr(scene.path.c_str(), "user.probe", "1", 1, 0) != 0 && errno == ENOTSUP)
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    writeBytes(scene / "in.wav", inputBytes());
    // Part files have names during the render only where the file system
    // makes no nameless files.
    ChildProgram first(renderIn(scene.path, {"--tail", "3600", "in.wav", "out.wav"}), lacking("tmpfile", stoppingAt("named")));
    ASSERT_TRUE(first.waitUntil([&] { return first.stopped(); }, std::chrono::minutes(2))) << "the first run never named its part file";
    const auto part = scene / partNameIn(scene.path, "out.wav");
    struct stat named {};
    ASSERT_EQ(::stat(part.c_str(), &named), 0);

    Scene logs;
    ChildProgram second(renderIn(scene.path, {"--tail", "0", "in.wav", "out.wav"}),
        listingDescriptors(stoppingAt("looked"), logs / "second"));
    ASSERT_TRUE(second.waitUntil([&] { return second.stopped(); }, std::chrono::minutes(2)))
        << "the second run never looked at the first's part file";
    first.signal(SIGCONT);
    ASSERT_TRUE(first.waitUntil([&] { return beingWritten(part); }, std::chrono::minutes(2)));
    first.signal(SIGSTOP);
    ASSERT_TRUE(first.waitUntil([&] { return first.stopped(); }, std::chrono::minutes(2)));
    second.signal(SIGCONT);
    const auto ended = second.wait(std::chrono::minutes(2));
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_EQ(descriptorsLeftOpen(logs / "second"), "");
    struct stat now {};
    EXPECT_EQ(::stat(part.c_str(), &now), 0) << "the running render's part file was removed";
    EXPECT_EQ(now.st_ino, named.st_ino);

    first.signal(SIGCONT);
    first.signal(SIGINT);
    const auto interrupted = first.wait(std::chrono::minutes(2));
    EXPECT_EQ(interrupted.status, 130) << interrupted.output;
    Tree left;
    for (const auto& [name, what] : snapshot(scene.path))
        left[name] = "";
    EXPECT_TRUE((left == Tree{{"in.wav", ""}, {"out.wav", ""}}));
}

// However the file system lets the run publish (see FileSystemLimits.cpp):
// with nameless files or part files with names, swapped in or kept aside
// and replaced, linked to the name through the descriptor, through /proc or
// not at all, as root or as another user (nobody), a run that replaces an
// output and a state, and one that makes both
// in a new folder, gives the files the render made, leaves every other file
// as it was and nothing of its own, and a file replaced keeps its mode and
// owner. A published file carries no part file's mark.
TEST(Renderer, EveryWayOfPublishingGivesTheSameFilesAndLeavesNothingElse)
{
    const struct {
        std::string lacks;
        bool asNobody;
    } cases[] = {{"", false}, {"tmpfile", false}, {"renameflags", false}, {"links", false}, {"renameflags,links", false},
        {"tmpfile,renameflags", false}, {"tmpfile,renameflags,links", false}, {"fdlinks", false}, {"fdlinks,proclinks", false},
        {"fdlinks,renameflags", false}, {"", true}, {"fdlinks,proclinks,renameflags", true}};
    std::map<std::string, std::string> rendered; // by name, from the first run
    for (const auto& c : cases)
        for (const bool replacing : {true, false}) {
            SCOPED_TRACE("lacking \"" + c.lacks + "\"" + (c.asNobody ? " as nobody" : "") + (replacing ? ", replacing" : ", new"));
            Scene scene;
            writeBytes(scene / "in.wav", inputBytes());
            ChildOptions options;
            const uid_t owner = c.asNobody ? 65534 : ::geteuid();
            if (c.asNobody) {
                if (const auto why = whyNobodyCannotRun(scene.path); !why.empty())
                    GTEST_SKIP() << why;
                options.user = options.group = 65534;
                ::chmod(scene.path.c_str(), 0777);
            }
            for (const char* name : {"o.wav", "s.bin"})
                if (replacing) {
                    writeBytes(scene / name, "an earlier render", 0640);
                    ::chown((scene / name).c_str(), owner, owner);
                }
            const auto arguments = replacing ? std::vector<std::string>{"--force", "--tail", "0", "--state-out", "s.bin", "in.wav", "o.wav"}
                                             : std::vector<std::string>{"--tail", "0", "--state-out", "new/s.bin", "in.wav", "new/o.wav"};
            const auto at = [&](const char* name) { return (replacing ? "" : "new/") + std::string(name); };
            const auto before = snapshot(scene.path);
            const auto result = runChild(renderIn(scene.path, arguments), lacking(c.lacks, options), std::chrono::minutes(2));
            EXPECT_EQ(result.status, 0) << result.output;
            auto changed = std::set<std::string>{at("o.wav"), at("s.bin")};
            if (!replacing)
                changed.insert("new");
            expectOnlyChanged(before, snapshot(scene.path), changed);
            for (const char* name : {"o.wav", "s.bin"}) {
                const auto bytes = readBytes(scene / at(name));
                EXPECT_EQ(bytes, rendered.emplace(name, bytes).first->second) << name;
                struct stat info {};
                ASSERT_EQ(::stat((scene / at(name)).c_str(), &info), 0);
                EXPECT_EQ(info.st_uid, owner) << name;
                if (replacing) {
                    EXPECT_EQ(info.st_mode & 07777, 0640u) << name;
                }
                EXPECT_LT(::getxattr((scene / at(name)).c_str(), partMark, nullptr, 0), 0) << name << " is marked as a part file";
            }
        }
}

// Another program that renames a file onto the name of a part file during
// the render, or removes the part file and makes another, or a link, there,
// never has that published, nor removed: the run stops and says so, the
// output and the state stay as they were (a state that would follow an
// output already in place puts it back), and the other program's file
// stays at the part name. Part files have names during the render only
// where the file system makes no nameless files; a nameless one's is given
// at the end, where another name is taken when that one is.
TEST(Renderer, APartFileTakenDuringTheRenderIsNeverPublishedNorRemoved)
{
    const std::string leftSo = " during the render; that was left as it is, and nothing was written";
    // The part file's name, found as the run gave it ("" where it has none
    // yet), and a name of that form no run makes.
    const auto ofOutput = [](const std::string& folder) { return partNameIn(folder, "o.wav"); };
    const auto ofState = [](const std::string& folder) { return partNameIn(folder, "s.bin"); };
    const auto guessed = [](const std::string&) { return plantedPartName("o.wav"); };
    const struct {
        const char* what;
        std::string lacks;
        bool outputExists;
        std::function<std::string(const std::string& folder)> part;
        std::function<void(const std::string& part, const std::string& other)> take;
        std::string said; // nothing: the run goes on and publishes
    } cases[] = {
        {"a file renamed onto a new output's", "tmpfile", false, ofOutput,
            [](const std::string& part, const std::string& other) {
                writeBytes(other, "another program's");
                ASSERT_EQ(::rename(other.c_str(), part.c_str()), 0);
            },
            "vantide-render: cannot write the output <F>/o.wav: another program put a file at the name of its part file <F>/<P>" + leftSo},
        {"a file made anew at a replacing output's", "tmpfile", true, ofOutput,
            [](const std::string& part, const std::string&) {
                ASSERT_EQ(::unlink(part.c_str()), 0);
                writeBytes(part, "another program's");
            },
            "vantide-render: cannot write the output <F>/o.wav: another program put a file at the name of its part file <F>/<P>" + leftSo},
        {"a link at a new output's", "tmpfile", false, ofOutput,
            [](const std::string& part, const std::string&) {
                ASSERT_EQ(::unlink(part.c_str()), 0);
                ASSERT_EQ(::symlink("long.wav", part.c_str()), 0);
            },
            "vantide-render: cannot write the output <F>/o.wav: another program put a link at the name of its part file <F>/<P>" + leftSo},
        {"a named pipe at a new output's", "tmpfile", false, ofOutput,
            [](const std::string& part, const std::string&) {
                ASSERT_EQ(::unlink(part.c_str()), 0);
                ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
            },
            "vantide-render: cannot write the output <F>/o.wav: another program put a named pipe at the name of its part file <F>/<P>"
                + leftSo},
        {"a file renamed onto the state's, the output replacing a file", "tmpfile", true, ofState,
            [](const std::string& part, const std::string& other) {
                writeBytes(other, "another program's");
                ASSERT_EQ(::rename(other.c_str(), part.c_str()), 0);
            },
            "vantide-render: cannot write the saved state <F>/s.bin: another program put a file at the name of its part file <F>/<P>"
                + leftSo},
        // A nameless file's part name is made when it is published, and no
        // other program can tell it before: one it guesses is another file.
        {"a file made at a name a nameless new output's part file might have", "", false, guessed,
            [](const std::string& part, const std::string&) { writeBytes(part, "another program's"); }, ""},
        {"a file renamed onto a name a nameless replacing output's part file might have", "", true, guessed,
            [](const std::string& part, const std::string& other) {
                writeBytes(other, "another program's");
                ASSERT_EQ(::rename(other.c_str(), part.c_str()), 0);
            },
            ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        prepareLongRender(scene, c.outputExists);
        const auto before = snapshot(scene.path);
        ChildProgram child(renderIn(scene.path, {"--block", "1", "--tail", "0", "--state-out", "s.bin", "long.wav", "o.wav"}),
            lacking(c.lacks));
        ASSERT_NO_FATAL_FAILURE(stopUnderWay(child, scene.path));
        const auto part = c.part(scene.path);
        ASSERT_FALSE(part.empty()) << "no part file with a name";
        c.take(scene / part, scene / "other");
        const auto taken = snapshot(scene.path).at(part);
        child.signal(SIGCONT);
        const auto result = child.wait(std::chrono::minutes(2));
        const auto after = snapshot(scene.path);
        if (c.said.empty()) {
            EXPECT_EQ(result.status, 0) << result.output;
            expectOnlyChanged(before, after, {part, "o.wav", "s.bin"});
        } else {
            EXPECT_EQ(result.status, 1) << result.output;
            auto said = in(scene.path, c.said);
            said.replace(said.find("<P>"), 3, part);
            EXPECT_EQ(result.output, said + "\n");
            expectOnlyChanged(before, after, {part});
        }
        ASSERT_EQ(after.count(part), 1u);
        EXPECT_EQ(after.at(part), taken);
    }
}

// A folder the run made for its output, moved aside during the render and
// another program's empty folder put at its name, is not the run's to
// remove: an interrupted run leaves that folder as it is (and its own, where
// it now stands, empty), whether the part file was in it named or nameless.
TEST(Renderer, AFolderItMadeIsRemovedOnlyWhileItIsTheOneItMade)
{
    for (const std::string lacks : {"", "tmpfile"}) {
        SCOPED_TRACE("lacking \"" + lacks + "\"");
        Scene scene;
        writeFloatWav(juce::File(scene / "long.wav"), 480000, 0.1f);
        ChildProgram child(renderIn(scene.path, {"--block", "1", "--tail", "0", "long.wav", "made/o.wav"}), lacking(lacks));
        ASSERT_NO_FATAL_FAILURE(stopUnderWay(child, scene / "made"));
        ASSERT_EQ(::rename((scene / "made").c_str(), (scene / "aside").c_str()), 0);
        ASSERT_EQ(::mkdir((scene / "made").c_str(), 0755), 0);
        const auto others = inodeOf(scene / "made");
        child.signal(SIGCONT);
        child.signal(SIGINT);
        const auto result = child.wait(std::chrono::minutes(2));
        EXPECT_EQ(result.status, 130) << result.output;
        EXPECT_EQ(inodeOf(scene / "made"), others);
        Tree left;
        for (const auto& [name, what] : snapshot(scene.path))
            left[name] = name == "long.wav" ? "" : what;
        EXPECT_TRUE((left == Tree{{"long.wav", ""}, {"made", "folder"}, {"aside", "folder"}}));
    }
}

// The clean-up of part files that killed runs left opens nothing at a part
// name that is no regular file: a device or a named pipe there is never
// opened (the stop point stops the run where it is), and stays.
TEST(Renderer, TheCleanUpNeverOpensWhatIsNoFileAtAPartName)
{
    for (const mode_t kind : {S_IFCHR, S_IFIFO}) {
        SCOPED_TRACE(kind == S_IFCHR ? "a device" : "a named pipe");
        Scene scene;
        writeBytes(scene / "in.wav", inputBytes());
        if (::mknod((scene / plantedPartName("o.wav")).c_str(), kind | 0600, kind == S_IFCHR ? makedev(1, 3) : 0) != 0)
            GTEST_SKIP() << "this user may not make a device";
        const auto before = snapshot(scene.path);
        ChildProgram child(renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"}), stoppingAt("opened", plantedPartName("o.wav")));
        expectNeverOpens(child, "what stands at the part name", scene.path, before);
    }
}

} // namespace
