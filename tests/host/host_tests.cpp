// The command-line host on the stand-in plug-in, whose output is known: the
// input times 1 - SPHERE / 4 (1 when bypassed), delayed by one sample per
// millisecond of the rate, a delay the renderer must take back out, plus the
// echo CONTOUR chooses (none, one that halves every 10 ms, one that never
// dies away).
#include "ChildProgram.h"
#include "RenderScene.h"
#include "host/AudioFiles.h"
#include "host/DemoSignal.h"
#include "host/PeakMeter.h"
#include "host/PendingFile.h"
#include "host/PluginHost.h"
#include "host/RateConversion.h"
#include "host/Render.h"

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
            AudioFileWriter writer(outputAt(file), 44100.0);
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
    {
        AudioFileWriter abandoned(outputAt(folder.getChildFile("b.wav")), 48000.0);
        abandoned.write(signal.left.data(), signal.right.data(), 100);
    }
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
    auto publishBoth = [&] {
        PendingFile a(outputAt(first)), b(destination(second.getFullPathName().toStdString(), "the saved state", false));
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
        if (c.said != nullptr)
            EXPECT_TRUE(run.output.startsWith(c.said)) << run.output;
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
        {{path("song.wav"), kept, "--state-out", path("song.wav")}, 1, "--state-out " + path("song.wav") + " is the input"},
        {{path("song.wav"), kept, "--state-out", kept}, 1, "--state-out " + kept + " is the output"},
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
            const auto part = folder.getChildFile(".kept.wav.part");
            EXPECT_TRUE(child.waitUntil([&] { return part.getSize() > (1 << 20); }, std::chrono::minutes(2)));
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
    const std::string nul = "\xc0\x80";                 // an empty character in overlong UTF-8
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
        struct stat a {}, b {}, rootA {}, rootB {};
        ::stat((scene / "m1/a.wav").c_str(), &a);
        ::stat((scene / "m2/a.wav").c_str(), &b);
        ::stat((scene / "m1").c_str(), &rootA);
        ::stat((scene / "m2").c_str(), &rootB);
        if (a.st_ino != b.st_ino || rootA.st_ino != rootB.st_ino)
            return "this kernel numbers the inodes of two tmpfs mounts apart";
        return {};
    };

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        std::string said;                // the start of what it prints ("<F>": the folder)
        std::set<std::string> changed;   // made or replaced; every other file stays
        std::function<std::string(Scene&)> setUp = {}; // why the case cannot run here, or nothing
        std::string from = "";                          // where it runs, below the folder
        ChildOptions options = {};
        std::string notWritten = ""; // the part file a render would write: never more than its start
    };
    ChildOptions nobody;
    nobody.user = 65534;
    nobody.group = 65534;
    const std::vector<Case> cases = {
        // Overlong "../" names a file of its own: no file outside the folder
        // is replaced, made, or read.
        {"an overlong ../ as the output", {"--force", "--tail", "0", "../in.wav", up + "keep.wav"}, 0,
            "<F>/w/\\xc0\\xae\\xc0\\xae\\xc0\\xafkeep.wav: rendered", {"w/" + up + "keep.wav"}, {}, "w"},
        {"overlong slashes in the output", {"--tail", "0", "../in.wav", up + "evil\xc0\xaf" "deep\xc0\xafo.wav"}, 0,
            "<F>/w/\\xc0\\xae\\xc0\\xae\\xc0\\xafevil\\xc0\\xafdeep\\xc0\\xafo.wav: rendered", {"w/" + up + "evil\xc0\xaf" "deep\xc0\xafo.wav"},
            {}, "w"},
        {"an overlong ../ as the input", {"--tail", "0", up + "in.wav", "o.wav"}, 1,
            "vantide-render: input not found: <F>/w/\\xc0\\xae\\xc0\\xae\\xc0\\xafin.wav", {}, {}, "w"},
        {"an overlong ../ as the saved state", {"--force", "--tail", "0", "--state-out", up + "keep.wav", "../in.wav", "o.wav"}, 0,
            "<F>/w/o.wav: rendered", {"w/o.wav", "w/" + up + "keep.wav"}, {}, "w"},
        {"an overlong ../ as the saved state read", {"--tail", "0", "--state-in", up + "state.bin", "../in.wav", "o.wav"}, 1,
            "vantide-render: cannot read the saved state <F>/w/\\xc0\\xae\\xc0\\xae\\xc0\\xafstate.bin: there is no such file", {}, {}, "w"},
        // A name that corrupted the heap of a decoder.
        {"an overlong empty character", {"--tail", "0", "in.wav", nul + std::string(200, 'a') + ".wav"}, 0,
            "<F>/\\xc0\\x80aaaa", {nul + std::string(200, 'a') + ".wav"}},
        // Latin-1, as older systems name files.
        {"a Latin-1 output", {"--tail", "0", "in.wav", "o\xe9.wav"}, 0, "<F>/o\\xe9.wav: rendered", {"o\xe9.wav"}},
        {"a Latin-1 folder", {"--tail", "0", "in.wav", "d\xe9/o.wav"}, 0, "<F>/d\\xe9/o.wav: rendered", {"d\xe9/o.wav"},
            [](Scene& scene) { return ::mkdir((scene / "d\xe9").c_str(), 0755) == 0 ? "" : "cannot make a folder"; }},
        // A line break in a name stays in the one line.
        {"a line break in a missing input", {"--tail", "0", "mis\nsing.wav", "o.wav"}, 1, "vantide-render: input not found: <F>/mis\\nsing.wav", {}},
        // A part file a killed run left, named as a file to read, is read and
        // kept.
        {"a marked part file as the input", {"--tail", "0", ".o.wav.part", "o.wav"}, 0, "<F>/o.wav: rendered", {"o.wav"},
            marked(".o.wav.part", inputBytes())},
        {"a marked part file as the saved state read", {"--tail", "0", "--state-in", ".s.bin.part", "--state-out", "s.bin", "in.wav", "o.wav"},
            1, "vantide-render: the plug-in does not accept the saved state <F>/.s.bin.part", {}, marked(".s.bin.part", "no state")},
        {"a marked part file as the saved state replaced",
            {"--force", "--tail", "0", "--state-in", "state.bin", "--state-out", ".o.wav.part", "in.wav", "o.wav"}, 1,
            "vantide-render: the plug-in does not accept the saved state <F>/state.bin", {}, marked(".o.wav.part", "an earlier state")},
        // What cannot be written is refused before the render, which would
        // otherwise take long.
        {"an immutable output", {"--tail", "3600", "in.wav", "o.wav"}, 1,
            "vantide-render: cannot write the output <F>/o.wav: it is immutable (chattr +i), so nothing can replace it", {},
            flagged("o.wav", FS_IMMUTABLE_FL), "", {}, ".o.wav.part"},
        {"an append-only saved state", {"--force", "--tail", "3600", "--state-out", "s.bin", "in.wav", "o.wav"}, 1,
            "vantide-render: cannot write the saved state <F>/s.bin: it is append-only (chattr +a), so nothing can replace it", {},
            flagged("s.bin", FS_APPEND_FL), "", {}, ".o.wav.part"},
        {"another user's output in a sticky folder", {"--tail", "3600", "in.wav", "sticky/o.wav"}, 1,
            "vantide-render: cannot write the output <F>/sticky/o.wav: it belongs to another user, and in its folder <F>/sticky (sticky: only "
            "a file's owner may replace it) this user may not replace it",
            {},
            [](Scene& scene) -> std::string {
                if (::geteuid() != 0)
                    return "only root can run the program as another user";
                ChildOptions asNobody;
                asNobody.user = asNobody.group = 65534;
                if (runChild(renderIn(scene.path, {"--help"}), asNobody).status != 0)
                    return "the program cannot be run as nobody here (a folder on its way is closed to other users)";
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
                scene.environment = {"LD_PRELOAD=" VANTIDE_FOLDED_NAMES, "VANTIDE_FOLDED_FOLDER=" + scene / "folded", preloadedSanitizers()};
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
                const bool written = file >= 0
                    && ::write(file, inputBytes().data(), inputBytes().size()) == static_cast<ssize_t>(inputBytes().size());
                ::close(file);
                ::close(folder);
                return written ? "" : "cannot make the deep folder";
            },
            deep},
    };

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
                std::printf("[ skipped  ] %s: %s\n", c.what, why.c_str());
                continue;
            }
        }
        const auto before = snapshot(scene.path);
        auto options = c.options;
        options.environment.insert(options.environment.end(), scene.environment.begin(), scene.environment.end());
        ChildProgram child(renderIn(c.from.empty() ? scene.path : scene / c.from, c.arguments), options);
        if (!c.notWritten.empty()) {
            const auto part = scene / c.notWritten;
            struct stat info {};
            EXPECT_FALSE(child.waitUntil([&] { return ::stat(part.c_str(), &info) == 0 && info.st_size > (64 << 10); }, std::chrono::minutes(2)))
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

// A file another program makes at the name of the saved state, or of the
// demonstration's output, while the render runs is left as it is: the run
// says so in one line, and neither the output nor the state appears. The run
// is stopped (SIGSTOP) once under way, the file made, and the run continued.
TEST(Renderer, AFileMadeAtAnOutputsNameDuringTheRenderIsLeftAsItIs)
{
    const std::string taken = ": another program made a file at its name during the render; that was left as it is, and nothing was written";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string made;
        std::string said;
    } cases[] = {
        {"the saved state", {"--block", "1", "--tail", "0", "--state-out", "s.bin", "long.wav", "o.wav"}, "s.bin",
            "vantide-render: cannot write the saved state <F>/s.bin" + taken},
        {"the demonstration's output", {"--block", "1", "--tail", "0", "o.wav"}, "o.wav", "vantide-render: cannot write the output <F>/o.wav" + taken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene, logs;
        writeFloatWav(juce::File(scene / "long.wav"), 480000, 0.1f);
        const auto before = snapshot(scene.path);
        ChildProgram child(renderIn(scene.path, c.arguments), listingDescriptors({}, logs / "descriptors"));
        struct stat part {};
        ASSERT_TRUE(child.waitUntil([&] { return ::stat((scene / ".o.wav.part").c_str(), &part) == 0 && part.st_size > (256 << 10); },
            std::chrono::minutes(2)));
        child.signal(SIGSTOP);
        ASSERT_TRUE(child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2)));
        ASSERT_NE(::access((scene / "o.wav").c_str(), F_OK), 0) << "the render ended before the file was made";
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
        EXPECT_EQ(result.output, "vantide-render: cannot write " + std::string(c.what) + " " + scene / c.link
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
        const std::string moved = "cannot write " + std::string(what) + " " + scene / link + ": its name led to another file by the end of the render";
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
    const auto part = scene / ".out.wav.part";
    ChildProgram first(renderIn(scene.path, {"--tail", "3600", "in.wav", "out.wav"}), stoppingAt("named"));
    ASSERT_TRUE(first.waitUntil([&] { return first.stopped(); }, std::chrono::minutes(2))) << "the first run never named its part file";
    struct stat named {};
    ASSERT_EQ(::stat(part.c_str(), &named), 0);

    Scene logs;
    ChildProgram second(renderIn(scene.path, {"--tail", "0", "in.wav", "out.wav"}), listingDescriptors(stoppingAt("looked"), logs / "second"));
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

} // namespace
