// The command-line host on the stand-in plug-in, whose output is known: the
// input times 1 - SPHERE / 4 (1 when bypassed), delayed by one sample per
// millisecond of the rate, a delay the renderer must take back out, plus the
// echo CONTOUR chooses (none, one that halves every 10 ms, one that never
// dies away).
#include "host/AudioFiles.h"
#include "host/DemoSignal.h"
#include "host/PeakMeter.h"
#include "host/PluginHost.h"
#include "host/RateConversion.h"
#include "host/Render.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>

#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace {

using namespace vantide::host;

constexpr double pi = 3.14159265358979323846;

struct Stereo {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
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

void writeFile(const juce::File& file, const Stereo& signal, double rate)
{
    AudioFileWriter writer(file, rate);
    writer.write(signal.left.data(), signal.right.data(), static_cast<int>(signal.size()));
    writer.commit();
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
            auto source = openAudioFile(file);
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
    EXPECT_EQ(openAudioFile(streamed)->length(), 48000);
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
    child.waitForProcessToFinish(120000);
    return {static_cast<int>(child.getExitCode()), text};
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
    auto rendered = openAudioFile(out);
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
    EXPECT_EQ(openAudioFile(emptyOut)->length(), 0);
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
            auto source = openAudioFile(out);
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
            EXPECT_GT(openAudioFile(out)->length(), static_cast<std::int64_t>(frames));
        }
    folder.deleteRecursively();
}

// Every file of `folder` with its SHA-256.
std::map<juce::String, juce::String> snapshot(const juce::File& folder)
{
    std::map<juce::String, juce::String> files;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        files[entry.getFile().getRelativePathFrom(folder)] = juce::SHA256(entry.getFile()).toHexString();
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, ".*", juce::File::findFiles))
        files[entry.getFile().getRelativePathFrom(folder)] = "hidden";
    return files;
}

// Each bad case: its exit status, its one line, and the folder as it was,
// byte for byte: no input touched, no existing output replaced, no part file
// left behind.
TEST(Renderer, BadCasesGiveOneLineAndLeaveEveryFileAsItWas)
{
    const auto folder = juce::File::createTempFile("errors");
    ASSERT_TRUE(folder.createDirectory());
    const auto path = [&](const char* name) { return folder.getChildFile(name).getFullPathName(); };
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

    const auto kept = path("kept.wav");
    const struct {
        juce::StringArray arguments;
        int status;
        juce::String message; // the start of the one line after "vantide-render: "
    } cases[] = {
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
        {{"--state-in", path("nothing.bin"), path("song.wav"), kept}, 1, "cannot read the saved state"},
        {{path("missing.wav"), kept}, 1, "input not found"},
        {{path("notes.wav"), kept}, 1, "not a readable audio file"},
        {{"--plugin", path("Empty.vst3"), path("song.wav"), kept}, 1, "the plug-in bundle does not load"},
        {{"--plugin", path("Gone.vst3"), path("song.wav"), kept}, 1, "plug-in bundle not found"},
        {{path("song.wav"), path("out.mp3")}, 1, "cannot write out.mp3: use a .wav"},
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
    const auto before = snapshot(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.joinIntoString(" "));
        const auto run = runRenderer(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(run.output.startsWith("vantide-render: " + c.message)) << run.output;
        EXPECT_EQ(run.output.trimEnd().indexOfChar('\n'), -1) << run.output;
        EXPECT_TRUE(snapshot(folder) == before);
    }
    // With --force the demonstration replaces the file named alone.
    const auto forced = runRenderer({"--force", kept});
    EXPECT_EQ(forced.status, 0) << forced.output;
    EXPECT_EQ(openAudioFile(juce::File(kept))->sampleRate(), DemoSignal::defaultRate);
    folder.deleteRecursively();
}

} // namespace
