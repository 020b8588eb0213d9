// The latency the processor reports against the delay measured through the
// whole chain: an impulse in, the arrival of the direct sound out, the output
// sample of the largest magnitude (where the dry signal lines up with the
// processed one: the cross-correlation of the two peaks there). The latency
// is one number per rate, whatever the host's block size, SPHERE and CONTOUR,
// and choices changed after preparation keep it true. Bypassing crossfades to
// the input delayed by exactly that latency; a mono input feeds both of the
// patch's inputs.
#include "CustomAudioProcessor.h"
#include "ProcessorTesting.h"
#include "patch/toplevel/EffectPatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <vector>

namespace {
constexpr double rates[] = {44100.0, 48000.0, 88200.0, 96000.0, 192000.0};

// Counts the latency notices a host would receive.
struct LatencyNotices : juce::AudioProcessorListener {
    int count = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++count;
    }
};

// Feeds host blocks of one size to a prepared instance and keeps the loudest
// magnitude of the two outputs per sample.
class Feeder {
public:
    Feeder(juce::AudioProcessor& p, int block) : processor(p), buffer(2, block) {}

    // Runs `samples` samples of silence, with an impulse of 0.5 in both
    // channels at `impulse` samples from now when it is not negative; gives
    // the direct sound's arrival (the output's largest magnitude, the first
    // of equals) counted from the impulse.
    int run(int samples, int impulse = -1)
    {
        std::vector<float> out;
        for (int done = 0; done < samples;) {
            const int n = std::min(buffer.getNumSamples(), samples - done);
            juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, n);
            view.clear();
            if (impulse >= done && impulse < done + n)
                for (int c = 0; c < 2; ++c)
                    view.setSample(c, impulse - done, 0.5f);
            processor.processBlock(view, midi);
            for (int i = 0; i < n; ++i)
                out.push_back(done + i < impulse ? 0.0f : std::max(std::abs(view.getSample(0, i)), std::abs(view.getSample(1, i))));
            done += n;
        }
        if (impulse < 0)
            return -1;
        const auto peak = std::max_element(out.begin(), out.end());
        if (!(*peak > 0))
            return -1;
        return (int)(peak - out.begin()) - impulse;
    }

private:
    juce::AudioProcessor& processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

void choose(juce::AudioProcessor& processor, int sphere, int contour)
{
    processor.getParameters()[1]->setValueNotifyingHost((float)sphere * 0.5f);
    processor.getParameters()[2]->setValueNotifyingHost((float)contour * 0.5f);
}

class ProcessorLatency : public ::testing::TestWithParam<double> {};
} // namespace

// At every host block size: prepared once, settled, then every SPHERE x
// CONTOUR choice in turn, each changed while playing and measured once its
// fade and the limiter have settled. The reported latency never changes and
// is the same for every block size.
TEST_P(ProcessorLatency, ReportedEqualsMeasuredAtEveryBlockSizeAndChoice)
{
    const double rate = GetParam();
    const int settle = (int)(rate * 0.5);
    int reportedAtRate = -1;
    for (const int block : {1, 7, 64, 256, 512, 1000, 2048, 4096}) {
        auto instance = plugintest::makeInstance();
        LatencyNotices notices;
        instance->addListener(&notices);
        instance->prepareToPlay(rate, block);
        const int reported = instance->getLatencySamples();
        if (reportedAtRate < 0)
            reportedAtRate = reported;
        EXPECT_EQ(reported, reportedAtRate) << "block " << block;
        notices.count = 0;

        Feeder feeder(*instance, block);
        feeder.run((int)(rate * 1.5)); // the start-up and the limiter's fade-in
        std::string table;
        for (int sphere = 0; sphere < 3; ++sphere)
            for (int contour = 0; contour < 3; ++contour) {
                choose(*instance, sphere, contour);
                const int measured = feeder.run(settle + (int)(rate * 0.15), settle);
                EXPECT_EQ(measured, reported) << rate << " Hz, block " << block << ", SPHERE " << sphere << ", CONTOUR " << contour;
                table += " " + std::to_string(measured);
            }
        EXPECT_EQ(instance->getLatencySamples(), reported);
        EXPECT_EQ(notices.count, 0) << "no latency notice while playing";
        instance->removeListener(&notices);
        if (block == 512)
            std::printf("%.0f Hz: reported %d samples (%.3f ms); measured by SPHERE x CONTOUR:%s\n", rate, reported,
                1000.0 * reported / rate, table.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ProcessorLatency, ::testing::ValuesIn(rates),
    [](const auto& row) { return "rate" + std::to_string((int)row.param); });

// Preparing again for another block size, or with other choices, keeps the
// number and tells the host nothing.
TEST(ProcessorLatencyNotices, OneValuePerRate)
{
    auto instance = plugintest::makeInstance();
    LatencyNotices notices;
    instance->addListener(&notices);
    std::map<double, int> byRate;
    for (const double rate : rates) {
        instance->prepareToPlay(rate, 512);
        byRate[rate] = instance->getLatencySamples();
    }
    notices.count = 0;
    for (const double rate : rates)
        for (const int block : {32, 4096, 1}) {
            choose(*instance, block % 3, 2 - block % 3);
            instance->prepareToPlay(rate, block);
            EXPECT_EQ(instance->getLatencySamples(), byRate[rate]) << rate << " Hz, block " << block;
        }
    instance->removeListener(&notices);
    EXPECT_EQ(notices.count, 5) << "one notice per change of rate";
}

namespace {
// The bypass parameter's host index.
void bypass(juce::AudioProcessor& processor, bool on) { processor.getParameters()[0]->setValueNotifyingHost(on ? 1.0f : 0.0f); }

// Cross-correlation of a and b (b shifted by lag) over [from, to).
double correlation(const std::vector<float>& a, const std::vector<float>& b, int from, int to, int lag)
{
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += (double)a[(size_t)i] * (double)b[(size_t)(i - lag)];
    return sum;
}
} // namespace

// Bypassed, the output is the input delayed by the reported latency, sample
// for sample, once the 30 ms crossfade is over, at every rate and whatever
// the host's blocks; toggling during a render moves nothing in time.
TEST(ProcessorBypass, TheBypassedOutputIsTheInputDelayedByTheLatency)
{
    for (const double rate : rates)
        for (const int block : {7, 512, 4096}) {
            SCOPED_TRACE(juce::String(rate) + " Hz, block " + juce::String(block));
            auto instance = plugintest::makeInstance();
            instance->prepareToPlay(rate, block);
            const int latency = instance->getLatencySamples();
            const int length = (int)(rate * 0.6);
            const auto input = plugintest::noise(2, length, 3);
            const int on = (int)(rate * 0.2), crossfade = (int)std::ceil(rate * 0.03);
            const auto out = plugintest::stream(*instance, input, plugintest::blockSizes({block}, length), 2, [&](int start) {
                if (start <= on && on < start + block)
                    bypass(*instance, true);
            });
            // The change reaches the patch at the first block the FIFO runs
            // after it: within one patch block of the host block's start.
            const int patchBlock = (int)DSPR::EffectPatch::blockSizeFor(rate);
            const int from = on + block + patchBlock + crossfade + 1;
            for (int c = 0; c < 2; ++c)
                for (int i = from; i < length; ++i)
                    ASSERT_EQ(out[(size_t)c][(size_t)i], input[(size_t)c][(size_t)(i - latency)]) << "channel " << c << ", sample " << i;
        }
}

// The wet and the dry side of the crossfade line up: the cross-correlation
// of the processed output with the bypassed one peaks at lag 0.
TEST(ProcessorBypass, TheTwoSidesOfTheCrossfadeLineUp)
{
    for (const double rate : rates) {
        const int length = (int)(rate * 1.2);
        const auto input = plugintest::noise(2, length, 5);
        auto wet = plugintest::makeInstance(), dry = plugintest::makeInstance();
        wet->prepareToPlay(rate, 512);
        dry->prepareToPlay(rate, 512);
        bypass(*dry, true);
        const auto processed = plugintest::stream(*wet, input, plugintest::blockSizes({512}, length));
        const auto bypassed = plugintest::stream(*dry, input, plugintest::blockSizes({512}, length));
        std::string lags;
        for (int c = 0; c < 2; ++c) {
            const int from = (int)(rate * 0.6), to = length - 40;
            int best = 0;
            double largest = 0;
            for (int lag = -40; lag <= 40; ++lag) {
                const double r = correlation(processed[(size_t)c], bypassed[(size_t)c], from, to, lag);
                if (r > largest) {
                    largest = r;
                    best = lag;
                }
            }
            EXPECT_EQ(best, 0) << rate << " Hz, channel " << c;
            lags += " " + std::to_string(best);
        }
        std::printf("%.0f Hz: the processed output against the bypassed one peaks at lags%s\n", rate, lags.c_str());
    }
}

// A mono input feeds both of the patch's inputs: a centred source comes out
// equally loud in both ears, and bypassed the two outputs are the same.
TEST(ProcessorMono, AMonoInputFeedsBothInputs)
{
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(juce::String(rate) + " Hz");
        auto rms = [](const std::vector<float>& x, size_t from) {
            double sum = 0;
            for (size_t i = from; i < x.size(); ++i)
                sum += (double)x[i] * x[i];
            return std::sqrt(sum / (double)(x.size() - from));
        };
        for (const bool bypassed : {false, true}) {
            auto instance = plugintest::makeInstance();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add(juce::AudioChannelSet::mono());
            layout.outputBuses.add(juce::AudioChannelSet::stereo());
            ASSERT_TRUE(instance->setBusesLayout(layout));
            instance->prepareToPlay(rate, 512);
            if (bypassed)
                bypass(*instance, true);
            const int length = (int)(rate * 1.5);
            const auto input = plugintest::noise(1, length, 11);
            const auto out = plugintest::stream(*instance, input, plugintest::blockSizes({512}, length));
            const size_t from = (size_t)(rate * 0.5);
            if (bypassed) {
                const int latency = instance->getLatencySamples();
                for (size_t i = from; i < (size_t)length; ++i) {
                    ASSERT_EQ(out[0][i], out[1][i]) << i;
                    ASSERT_EQ(out[0][i], input[0][i - (size_t)latency]) << i;
                }
            } else {
                const double difference = 20 * std::log10(rms(out[0], from) / rms(out[1], from));
                EXPECT_LT(std::abs(difference), 0.5) << "left over right " << difference << " dB";
                EXPECT_GT(rms(out[1], from), 0.01);
                std::printf("%.0f Hz, mono in: left over right %.3f dB\n", rate, difference);
            }
        }
    }
}
