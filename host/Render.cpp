/*
 * Drives a plug-in over a whole signal: sets the layout, state and parameters, then pulls blocks
 * from the source, runs them through the plug-in and hands the output to the sink. The latency is
 * dropped from the front of the output, so the source is read past its length to bring out the
 * tail. The report gathers peak, timing and final state on the way.
 */
#include "host/Render.h"

#include "host/PluginHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vantide::host {

// Seconds of audio per second spent in processing: 480000 frames at 48000 Hz processed in 0.5 s
// give 20. It is 0 while nothing has been timed.
double RenderReport::realTimeFactor() const
{
    const double audioSeconds = static_cast<double>(frames) / sampleRate;
    return processingSeconds > 0.0 ? audioSeconds / processingSeconds : 0.0;
}

RenderReport render(juce::AudioPluginInstance& plugin, SignalSource& source, const AudioSink& sink,
                    const RenderOptions& options, const Progress& progress, const std::atomic<bool>* stop)
{
    const int block = options.blockSize;
    if (block < 1 || block > maximumBlockSize)
        throw HostError("the block size must be 1 to " + std::to_string(maximumBlockSize) + ", not "
                        + std::to_string(block));
    const double rate = source.sampleRate();

    // Only the first bus each way is made stereo and the others stay as they were, so a plug-in
    // with a further active output bus fails the two-channel check below.
    auto layout = plugin.getBusesLayout();
    if (layout.inputBuses.size() > 0)
        layout.inputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    if (layout.outputBuses.size() > 0)
        layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    if (!plugin.setBusesLayout(layout) || plugin.getTotalNumOutputChannels() != 2)
        throw HostError("the plug-in does not take a stereo input and output");

    // The state goes in first, so that an option given explicitly wins over the value saved in it.
    if (options.state)
        plugin.setStateInformation(options.state->getData(), static_cast<int>(options.state->getSize()));
    plugin.setNonRealtime(false);
    const int latencyBefore = plugin.getLatencySamples();
    plugin.prepareToPlay(rate, block);
    if (options.sphere)
        setParameterChoice(plugin, "SPHERE", *options.sphere, 3);
    if (options.contour)
        setParameterChoice(plugin, "CONTOUR", *options.contour, 3);
    if (options.bypass)
        setParameterChoice(plugin, "bypass", *options.bypass ? 1 : 0, 2);
    dispatchPendingMessages();

    RenderReport report;
    report.sampleRate = rate;
    report.frames = source.length();

    // At least two channels even for a plug-in without inputs, because the loop uses channels 0
    // and 1 in any case.
    const int channels = std::max(2, std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()));
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    std::int64_t toSkip = -1; // known after the first block: an LV2 plug-in reports it from its run
    std::int64_t written = 0;
    std::chrono::steady_clock::duration processing{};

    // Counts frames handed on, not frames read, so a latency adds turns to the loop instead of
    // shortening the output.
    while (written < report.frames) {
        if (stop != nullptr && stop->load())
            throw HostError("interrupted");
        buffer.clear();
        source.read(buffer.getWritePointer(0), buffer.getWritePointer(1), block);
        midi.clear();
        const auto start = std::chrono::steady_clock::now();
        plugin.processBlock(buffer, midi);
        processing += std::chrono::steady_clock::now() - start;
        if (toSkip < 0) {
            report.latency = reportedLatency(plugin, latencyBefore);
            toSkip = report.latency;
        }

        // With a latency of 700 and blocks of 512, the first block is skipped whole and the second
        // loses 188 frames, leaving 324. The last block is cut to what the length still needs.
        const std::int64_t skip = std::min<std::int64_t>(toSkip, block);
        toSkip -= skip;
        const auto frames = static_cast<int>(std::min<std::int64_t>(block - skip, report.frames - written));
        if (frames > 0) {
            const float* left = buffer.getReadPointer(0, static_cast<int>(skip));
            const float* right = buffer.getReadPointer(1, static_cast<int>(skip));
            for (int i = 0; i < frames; ++i)
                report.peak = std::max({report.peak, std::abs(left[i]), std::abs(right[i])});
            sink(left, right, frames);
            written += frames;
        }
        // Also called after a block that was skipped whole, so the same count can come twice.
        if (progress)
            progress(written, report.frames);
    }
    plugin.getStateInformation(report.state);
    plugin.releaseResources();
    report.processingSeconds = std::chrono::duration<double>(processing).count();
    return report;
}

} // namespace vantide::host
