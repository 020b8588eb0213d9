// What reaches the host from both bundles, loaded as a host loads them: the
// output stays finite whatever the input holds, a host that prepares and
// plays at once hears the effect at full level from its first sample, and
// SPHERE and CONTOUR change under a tone without a click.
#include "host/render/PluginHost.h"
#include "ToneResidual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vantide::host;

struct Bundle {
    const char* name;
    PluginFormat format;
    const char* path;
};

// The names gtest shows for the parameters.
void PrintTo(const Bundle& bundle, std::ostream* os) { *os << bundle.name; }

const Bundle bundles[] = {
    {"VST3", PluginFormat::vst3, VANTIDE_SAFETY_VST3},
    {"LV2", PluginFormat::lv2, VANTIDE_SAFETY_LV2},
};

using Channels = std::vector<std::vector<float>>;

PluginHost& host()
{
    static PluginHost instance;
    return instance;
}

// The settings a host applies, before or after it prepares the instance.
struct Setting {
    int sphere = 1, contour = 1;
    bool bypass = false;
    bool beforePreparation = false;
};

void PrintTo(const Setting& s, std::ostream* os)
{
    *os << "SPHERE " << s.sphere << ", CONTOUR " << s.contour << (s.bypass ? ", bypassed" : "")
        << (s.beforePreparation ? ", set before preparation" : ", set after preparation");
}

void apply(juce::AudioPluginInstance& plugin, const Setting& setting)
{
    setParameterChoice(plugin, "SPHERE", setting.sphere, 3);
    setParameterChoice(plugin, "CONTOUR", setting.contour, 3);
    setParameterChoice(plugin, "bypass", setting.bypass ? 1 : 0, 2);
}

// An instance with stereo buses, prepared and set as a host that plays at
// once does it: the first block comes straight after.
std::unique_ptr<juce::AudioPluginInstance> openPrepared(const Bundle& bundle, double rate, int block, const Setting& setting = {})
{
    auto plugin = host().load(juce::File(bundle.path), bundle.format, rate, block);
    auto layout = plugin->getBusesLayout();
    layout.inputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE(plugin->setBusesLayout(layout));
    if (setting.beforePreparation)
        apply(*plugin, setting);
    prepareForPlayback(*plugin, rate, block);
    if (!setting.beforePreparation)
        apply(*plugin, setting);
    return plugin;
}

// Streams the input through the plug-in in host blocks of `block` samples,
// calling `beforeBlock` (when given) with the samples done before each.
Channels render(juce::AudioPluginInstance& plugin, const Channels& input, int block,
    const std::function<void(int done)>& beforeBlock = nullptr)
{
    const int length = (int)input[0].size();
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    Channels out(2, std::vector<float>((size_t)length));
    for (int done = 0; done < length; done += block) {
        const int n = std::min(block, length - done);
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            std::copy_n(input[(size_t)c].begin() + done, n, view.getWritePointer(c));
        midi.clear();
        if (beforeBlock)
            beforeBlock(done);
        plugin.processBlock(view, midi);
        for (int c = 0; c < 2; ++c)
            std::copy_n(view.getReadPointer(c), n, out[(size_t)c].begin() + done);
    }
    return out;
}

double rms(const std::vector<float>& x, int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += (double)x[(size_t)i] * x[(size_t)i];
    return std::sqrt(sum / std::max(1, to - from));
}

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// The first sample that is not a finite number or that is subnormal; empty
// when there is none.
std::string firstFault(const Channels& x)
{
    for (size_t c = 0; c < x.size(); ++c)
        for (size_t i = 0; i < x[c].size(); ++i)
            if (!std::isfinite(x[c][i]) || std::fpclassify(x[c][i]) == FP_SUBNORMAL)
                return "channel " + std::to_string(c) + ", sample " + std::to_string(i) + ": " + std::to_string(x[c][i]);
    return {};
}

// The maker's log file under the HOME the test runs with.
juce::File logFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Duvive/com.quillonde.vantide/log.html");
}

int occurrences(const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int at = text.indexOf(part); at >= 0; at = text.indexOf(at + 1, part))
        ++count;
    return count;
}

class SignalSafety : public ::testing::TestWithParam<Bundle> {};

// What the host hands in: noise at about -12 dBFS with, one second apart, one
// case each of damaged audio; a +60 dBFS spike last.
struct BadInput {
    static constexpr double rate = 48000;
    static constexpr int second = 48000;
    struct Case {
        const char* what;
        int start;  // first damaged sample
        int length; // damaged samples
        bool left, right;
        float value; // 0: subnormal values
    };
    static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    static constexpr float inf = std::numeric_limits<float>::infinity();
    static constexpr Case cases[] = {
        {"one NaN", 1 * second, 1, true, false, nan},
        {"one +Inf", 2 * second, 1, true, false, inf},
        {"one -Inf", 3 * second, 1, false, true, -inf},
        {"a burst of 1000 NaN", 4 * second, 1000, true, true, nan},
        {"NaN in one channel only", 5 * second, 100, false, true, nan},
        {"a block of subnormals", 6 * second, 512, true, true, 0.0f},
    };
    static constexpr int spikeAt = 7 * second;
    static constexpr float spike = 1000.0f; // +60 dBFS
    static constexpr int length = 9 * second;

    Channels clean, damaged, silenced; // silenced: the damaged samples as zeros

    BadInput()
    {
        std::mt19937 generator(7);
        std::uniform_real_distribution<float> value(-0.25f, 0.25f);
        clean.assign(2, std::vector<float>((size_t)length));
        for (auto& channel : clean)
            for (auto& v : channel)
                v = value(generator);
        damaged = clean;
        silenced = clean;
        for (const Case& k : cases)
            for (int i = k.start; i < k.start + k.length; ++i)
                for (int c = 0; c < 2; ++c)
                    if (c == 0 ? k.left : k.right) {
                        const float subnormal = (i % 2 == 0 ? 1.0f : -0.5f) * std::numeric_limits<float>::denorm_min() * 1000.0f;
                        damaged[(size_t)c][(size_t)i] = k.value == 0.0f ? subnormal : k.value;
                        silenced[(size_t)c][(size_t)i] = 0.0f;
                    }
        damaged[0][spikeAt] = spike;
        silenced[0][spikeAt] = spike;
    }
};

TEST_P(SignalSafety, DamagedInputLeavesTheOutputFiniteAndAtItsLevel)
{
    const BadInput input;
    constexpr int block = 512;

    // The same noise without damage, for the level the output should have.
    Channels reference;
    {
        auto plugin = openPrepared(GetParam(), BadInput::rate, block);
        reference = render(*plugin, input.clean, block);
    }
    // Created last: each instance starts the log afresh.
    auto plugin = openPrepared(GetParam(), BadInput::rate, block);
    const Channels out = render(*plugin, input.damaged, block);
    const int latency = plugin->getLatencySamples();
    ASSERT_GT(latency, 0);

    EXPECT_EQ(firstFault(out), "");

    // Within 50 ms of its last damaged sample the output is at the level of
    // the undamaged render, window by window, until the next case.
    const int window = BadInput::second / 100;
    for (const auto& k : BadInput::cases) {
        SCOPED_TRACE(k.what);
        const int from = k.start + k.length + BadInput::second / 20 + latency;
        const int to = k.start + BadInput::second;
        for (int c = 0; c < 2; ++c)
            for (int w = from; w + window <= to; w += window) {
                const double level = decibels(rms(out[(size_t)c], w, w + window) / rms(reference[(size_t)c], w, w + window));
                ASSERT_LT(std::abs(level), 1.0)
                    << "channel " << c << ", " << (w - k.start) * 1000 / BadInput::second << " ms after the damage";
            }
    }

    // The spike stays under the limiter's ceiling (-0.2 dBFS).
    const float ceiling = (float)std::pow(10.0, -0.2 / 20);
    for (int c = 0; c < 2; ++c) {
        const auto& x = out[(size_t)c];
        const auto peak = std::max_element(x.begin(), x.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_LE(std::abs(*peak), ceiling) << "channel " << c << ", sample " << (peak - x.begin());
    }

    // The first damaged block is noted in the log, once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const juce::String note = "processed as silence";
    while (!logFile().loadFileAsString().contains(note) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(occurrences(logFile().loadFileAsString(), note), 1) << logFile().getFullPathName();
}

TEST_P(SignalSafety, BypassedItReturnsTheInputWithTheDamagedSamplesAsZeros)
{
    const BadInput input;
    constexpr int block = 480;
    Setting bypassed;
    bypassed.bypass = true;
    auto plugin = openPrepared(GetParam(), BadInput::rate, block, bypassed);
    const Channels out = render(*plugin, input.damaged, block);
    const int latency = plugin->getLatencySamples();
    ASSERT_GT(latency, 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i + latency < BadInput::length; ++i)
            ASSERT_EQ(out[(size_t)c][(size_t)(i + latency)], input.silenced[(size_t)c][(size_t)i]) << "channel " << c << ", sample " << i;
    EXPECT_EQ(firstFault(out), "");
}

// A click at the very first sample after preparation against the same click
// one second later: peaks and the energy of their first 200 ms agree.
void expectClicksAlike(juce::AudioPluginInstance& plugin, double rate, int block, const char* when)
{
    SCOPED_TRACE(when);
    const int second = (int)rate;
    Channels clicks(2, std::vector<float>((size_t)(3 * second)));
    for (auto& channel : clicks)
        channel[0] = channel[(size_t)second] = 0.5f;
    const Channels out = render(plugin, clicks, block);
    const int latency = plugin.getLatencySamples();
    ASSERT_GT(latency, 0);
    for (int c = 0; c < 2; ++c) {
        const auto& x = out[(size_t)c];
        auto peak = [&](int from) {
            float p = 0;
            for (int i = from; i < from + second / 2; ++i)
                p = std::max(p, std::abs(x[(size_t)i]));
            return (double)p;
        };
        const int first = latency, later = second + latency, span = second / 5;
        EXPECT_NEAR(decibels(peak(first) / peak(later)), 0.0, 0.5)
            << "channel " << c << ": peaks " << peak(first) << " and " << peak(later);
        EXPECT_NEAR(decibels(rms(x, first, first + span) / rms(x, later, later + span)), 0.0, 0.5) << "channel " << c;
    }
}

class StartUp : public ::testing::TestWithParam<std::tuple<Bundle, Setting>> {};

TEST_P(StartUp, TheFirstSampleAfterPreparationIsAtFullLevel)
{
    const auto& [bundle, setting] = GetParam();
    if (setting.beforePreparation && bundle.format == PluginFormat::lv2)
        GTEST_SKIP() << "the framework's LV2 hosting makes a new instance when it prepares, which keeps only the plug-in's own state";
    constexpr int block = 512;
    auto plugin = openPrepared(bundle, 48000, block, setting);
    expectClicksAlike(*plugin, 48000, block, "after the first preparation");
    EXPECT_EQ(findParameter(*plugin, "SPHERE")->getValue(), (float)setting.sphere / 2);

    // As a host stops and starts again (a VST3 host deactivates first, or it
    // would not prepare again at the same rate and block).
    plugin->releaseResources();
    plugin->prepareToPlay(48000, block);
    expectClicksAlike(*plugin, 48000, block, "after a second preparation at the same rate and block");

    prepareForPlayback(*plugin, 96000, block);
    expectClicksAlike(*plugin, 96000, block, "after a preparation at another rate");
}

class ChoiceChanges : public ::testing::TestWithParam<Bundle> {};

// Each choice goes 0-1-2-0 during a -12 dBFS 440 Hz tone, by its parameter
// and by restoring a state saved from another instance of the same bundle.
// What is left of the tone after a fitted tone whose level and phase may
// drift smoothly (the designed dip of level stays) shows any step that
// reaches the host: next to nothing steady, below -60 dBFS through the
// changes. Each change has reached the host by the end of the block that
// follows it.
TEST_P(ChoiceChanges, AToneCrossesEveryChangeWithoutAStep)
{
    const Bundle& bundle = GetParam();
    constexpr double rate = 48000;
    constexpr int block = 512;
    constexpr int second = 48000;
    const int changeAt[] = {3 * second / 2, 21 * second / 10, 27 * second / 10};
    const int values[] = {1, 2, 0};
    const int length = 33 * second / 10 / block * block;
    const std::vector<double> wave = tonetest::tone(rate, (std::size_t)length);
    const Channels tone(2, std::vector<float>(wave.begin(), wave.end()));

    for (const char* name : {"SPHERE", "CONTOUR"}) {
        const bool sphere = std::string(name) == "SPHERE";
        const Setting start{sphere ? 0 : 1, sphere ? 1 : 0};
        for (const bool byState : {false, true}) {
            SCOPED_TRACE(std::string(name) + (byState ? " by a restored state" : " by parameter"));
            std::vector<juce::MemoryBlock> states(3);
            if (byState) {
                // A block between setting and saving: the framework's LV2
                // hosting sends a value it sets with the next block and saves
                // a state without the values it has not sent.
                auto other = openPrepared(bundle, rate, block, start);
                Channels silence(2, std::vector<float>((size_t)block));
                for (int k = 0; k < 3; ++k) {
                    setParameterChoice(*other, name, values[k], 3);
                    render(*other, silence, block);
                    other->getStateInformation(states[(size_t)k]);
                }
            }
            auto plugin = openPrepared(bundle, rate, block, start);
            juce::AudioProcessorParameter* parameter = findParameter(*plugin, name);
            // The parameter after the block that follows each change.
            std::vector<float> after;
            int next = 0;
            bool changed = false;
            const Channels out = render(*plugin, tone, block, [&](int done) {
                if (changed)
                    after.push_back(parameter->getValue());
                changed = next < 3 && done >= changeAt[next];
                if (!changed)
                    return;
                if (byState)
                    plugin->setStateInformation(states[(size_t)next].getData(), (int)states[(size_t)next].getSize());
                else
                    setParameterChoice(*plugin, name, values[next], 3);
                ++next;
            });
            if (changed)
                after.push_back(parameter->getValue());
            ASSERT_EQ(after.size(), 3u);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(after[(size_t)k], (float)values[k] / 2.0f) << "after the change to " << values[k];
            const tonetest::ToneJudgement residual
                = tonetest::judgeTone(out, rate, 440, (std::size_t)second, (std::size_t)changeAt[0], (std::size_t)length);
            std::printf("%s %s 0-1-2-0 %s: the tone's residual %.1f dBFS steady, %.1f through the changes\n", bundle.name, name,
                byState ? "by a restored state" : "by parameter", residual.steady, residual.changes);
            EXPECT_LT(residual.steady, -100);
            EXPECT_LT(residual.changes, -60);
        }
    }
}

std::string bundleName(const ::testing::TestParamInfo<Bundle>& info) { return info.param.name; }

std::string startUpName(const ::testing::TestParamInfo<std::tuple<Bundle, Setting>>& info)
{
    const Setting s = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).name) + "_Sphere" + std::to_string(s.sphere) + "Contour" + std::to_string(s.contour)
        + (s.beforePreparation ? "_SetBeforePreparation" : "_SetAfterPreparation");
}

INSTANTIATE_TEST_SUITE_P(Bundles, SignalSafety, ::testing::ValuesIn(bundles), bundleName);
INSTANTIATE_TEST_SUITE_P(Bundles, ChoiceChanges, ::testing::ValuesIn(bundles), bundleName);
INSTANTIATE_TEST_SUITE_P(Bundles, StartUp,
    ::testing::Combine(::testing::ValuesIn(bundles),
        ::testing::Values(Setting{1, 1, false, false}, Setting{2, 0, false, false}, Setting{2, 0, false, true})),
    startUpName);

} // namespace
