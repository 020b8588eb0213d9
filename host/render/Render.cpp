#include "host/render/Render.h"

#include "host/base/Descriptor.h"
#include "host/render/PluginHost.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

namespace vantide::host {

double RenderReport::realTimeFactor() const
{
    const double audioSeconds = static_cast<double>(processedFrames) / sampleRate;
    return processingSeconds > 0.0 ? audioSeconds / processingSeconds : 0.0;
}

std::int64_t startUpFrames(double rate) { return static_cast<std::int64_t>(std::ceil(startUpSeconds * rate)); }
std::int64_t settingsFrames(double rate) { return static_cast<std::int64_t>(std::ceil(settingsSeconds * rate)); }

namespace {

// Keeps what libraries print on the standard error stream from the user
// while it lives: the LV2 hosting's Turtle reader reports there a state it
// cannot read, which the tool says in one line of its own.
class QuietStandardError {
public:
    QuietStandardError()
    {
        std::fflush(stderr);
        saved.reset(::dup(STDERR_FILENO));
        const Descriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (saved && null)
            ::dup2(null.get(), STDERR_FILENO);
    }
    ~QuietStandardError()
    {
        std::fflush(stderr);
        if (saved)
            ::dup2(saved.get(), STDERR_FILENO);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    Descriptor saved; // the standard error stream as it was
};

// Restores `state` and checks that the plug-in took it: a plug-in that
// refuses a state keeps its own, so the state it reports is unchanged (unless
// the refused block was that very state).
void restoreState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state, const juce::String& name)
{
    juce::MemoryBlock before, after;
    plugin.getStateInformation(before);
    {
        const QuietStandardError quiet;
        plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }
    plugin.getStateInformation(after);
    if (after == before && !(after == state))
        throw HostError("the plug-in does not accept " + name.toStdString() + " (it kept its own state)");
}

// The block loop, after preparation: silence for the start-up; then, after
// the settings, silence for their fade, the input, silence for the tail.
struct BlockLoop {
    juce::AudioPluginInstance& plugin;
    SignalSource& source;
    const AudioSink& sink;
    const RenderOptions& options;
    const Progress& progress;
    const std::atomic<bool>* stop;
    RenderReport& report;

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::chrono::steady_clock::duration processing{};
    bool first = true;

    BlockLoop(juce::AudioPluginInstance& plugin_, SignalSource& source_, const AudioSink& sink_, const RenderOptions& options_,
        const Progress& progress_, const std::atomic<bool>* stop_, RenderReport& report_)
        : plugin(plugin_), source(source_), sink(sink_), options(options_), progress(progress_), stop(stop_), report(report_),
          buffer(std::max(2, std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels())), options.blockSize)
    {
    }

    // Processes the first `frames` frames of the buffer.
    void process(int frames)
    {
        if (stop != nullptr && stop->load())
            throw HostError("interrupted");
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), frames);
        midi.clear();
        const auto start = std::chrono::steady_clock::now();
        plugin.processBlock(view, midi);
        processing += std::chrono::steady_clock::now() - start;
        report.processedFrames += frames;
        if (first) {
            // An LV2 plug-in reports its latency through a port its first
            // run writes; a VST3 one at preparation.
            report.latency = std::max(0, plugin.getLatencySamples());
            first = false;
        }
        report.processingSeconds = std::chrono::duration<double>(processing).count();
    }

    void startUp(std::int64_t frames)
    {
        for (std::int64_t done = 0; done < frames;) {
            const auto n = static_cast<int>(std::min<std::int64_t>(options.blockSize, frames - done));
            buffer.clear();
            process(n);
            done += n;
        }
    }

    void run(std::int64_t settleFrames)
    {
        const int block = options.blockSize;
        const double rate = report.sampleRate;
        const std::int64_t length = report.frames;
        // A converted source gives frames before time 0, and its converter
        // back takes the output from there too (see RateConversion.h).
        const std::int64_t lead = source.lead();
        const auto quietFrames = static_cast<std::int64_t>(std::llround(quietSeconds * rate));
        const bool automaticTail = !options.tailSeconds.has_value();
        const std::int64_t end
            = length + static_cast<std::int64_t>(std::llround((automaticTail ? automaticTailBoundSeconds : *options.tailSeconds) * rate));

        // Input time of the next frame fed in (0 is the input's first frame),
        // and how long the output has been quiet (what comes before the file
        // counts as quiet).
        std::int64_t fed = -settleFrames;
        std::int64_t written = -lead;
        std::int64_t quietRun = quietFrames;
        bool finished = false;
        while (!finished) {
            buffer.clear();
            const std::int64_t from = std::max<std::int64_t>(fed, -lead);
            const std::int64_t to = std::min<std::int64_t>(fed + block, length);
            if (to > from)
                source.read(buffer.getWritePointer(0, static_cast<int>(from - fed)),
                    buffer.getWritePointer(1, static_cast<int>(from - fed)), static_cast<int>(to - from));
            process(block);

            // Output frame i of the block is input time fed + i - latency.
            const float* left = buffer.getReadPointer(0);
            const float* right = buffer.getReadPointer(1);
            const int begin = static_cast<int>(std::clamp<std::int64_t>(report.latency - lead - fed, 0, block));
            int i = begin;
            for (; i < block; ++i) {
                const std::int64_t t = fed + i - report.latency;
                if (t >= end || (automaticTail && t >= length && quietRun >= quietFrames)) {
                    finished = true;
                    break;
                }
                const bool quiet = std::abs(left[i]) < quietLevel && std::abs(right[i]) < quietLevel;
                quietRun = quiet ? quietRun + 1 : 0;
            }
            if (i > begin) {
                sink(left + begin, right + begin, i - begin);
                written += i - begin;
            }
            fed += block;
            if (progress)
                progress(std::max<std::int64_t>(written, 0), length, written > length);
        }
        report.tailFrames = written - length;
    }
};

} // namespace

RenderReport render(juce::AudioPluginInstance& plugin, SignalSource& source, const AudioSink& sink, const RenderOptions& options,
    const Progress& progress, const std::atomic<bool>* stop)
{
    const int block = options.blockSize;
    if (block < 1 || block > maximumBlockSize)
        throw HostError("the block size must be 1 to " + std::to_string(maximumBlockSize) + ", not " + std::to_string(block));
    if (options.tailSeconds && !(*options.tailSeconds >= 0.0 && *options.tailSeconds <= 3600.0))
        throw HostError("the tail must be 0 to 3600 seconds");
    const double rate = source.sampleRate();

    auto layout = plugin.getBusesLayout();
    if (layout.inputBuses.size() > 0)
        layout.inputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    if (layout.outputBuses.size() > 0)
        layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    if (!plugin.setBusesLayout(layout) || plugin.getTotalNumOutputChannels() != 2)
        throw HostError("the plug-in does not take a stereo input and output");

    plugin.setNonRealtime(false);
    // The latency is known once this returns, and the plug-in's notice of it
    // has come through (none is left to reach an instance that is gone).
    prepareForPlayback(plugin, rate, block);

    RenderReport report;
    report.sampleRate = rate;
    report.frames = source.length();
    // The settings' fade, or the lead of a converted source when longer.
    const std::int64_t settleFrames = std::max(settingsFrames(rate), source.lead());
    report.prerollFrames = startUpFrames(rate) + settleFrames;
    BlockLoop loop(plugin, source, sink, options, progress, stop, report);
    try {
        // The start-up, then the settings, as a host applies them to a
        // plug-in that is running.
        loop.startUp(startUpFrames(rate));
        if (options.state)
            restoreState(plugin, *options.state, options.stateName);
        if (options.sphere)
            setParameterChoice(plugin, "SPHERE", *options.sphere, 3);
        if (options.contour)
            setParameterChoice(plugin, "CONTOUR", *options.contour, 3);
        if (options.bypass)
            setParameterChoice(plugin, "bypass", *options.bypass ? 1 : 0, 2);

        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages != nullptr && messages->isThisTheMessageThread()) {
            std::atomic<bool> done{false};
            std::exception_ptr failure;
            std::thread worker([&] {
                try {
                    loop.run(settleFrames);
                } catch (...) {
                    failure = std::current_exception();
                }
                done.store(true);
            });
            while (!done.load())
                messages->runDispatchLoopUntil(5);
            worker.join();
            if (failure)
                std::rethrow_exception(failure);
        } else {
            loop.run(settleFrames);
        }
    } catch (...) {
        plugin.releaseResources();
        throw;
    }
    plugin.getStateInformation(report.state);
    plugin.releaseResources();
    return report;
}

} // namespace vantide::host
