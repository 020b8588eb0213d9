// vantide-render: renders an audio file, or the built-in demonstration signal,
// through the plug-in bundle as a host application would.
#include "host/AudioFiles.h"
#include "host/DemoSignal.h"
#include "host/PluginHost.h"
#include "host/Render.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace vantide::host;

const char* const usage =
    "usage: vantide-render [options] [input] output\n"
    "Renders input (WAV, AIFF, FLAC or Ogg; mono or stereo) through the plug-in into output\n"
    "(.wav, .aiff, .flac or .ogg). Without input, renders a built-in demonstration signal.\n"
    "  --format vst3|lv2   the bundle to load (default vst3)\n"
    "  --plugin PATH       a bundle other than the one built with this program\n"
    "  --block N           host block size, 1 to 65536 (default 512)\n"
    "  --sphere 0|1|2      the SPHERE choice\n"
    "  --contour 0|1|2     the CONTOUR choice\n"
    "  --bypass            render with the plug-in bypassed\n"
    "  --state-in FILE     restore this saved state before rendering\n"
    "  --state-out FILE    write the saved state after rendering\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Arguments {
    PluginFormat format = PluginFormat::vst3;
    juce::String plugin;
    RenderOptions options;
    juce::String stateIn, stateOut;
    std::vector<juce::String> files;
};

int parseInt(const std::string& option, const std::string& text)
{
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw UsageError(option + " takes a whole number, not '" + text + "'");
    return value;
}

Arguments parse(int argc, char** argv)
{
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--format") {
            const auto name = value();
            const auto format = formatNamed(name);
            if (!format)
                throw UsageError("unknown format '" + name + "' (vst3 or lv2)");
            a.format = *format;
        } else if (arg == "--plugin") {
            a.plugin = value();
        } else if (arg == "--block") {
            a.options.blockSize = parseInt(arg, value());
        } else if (arg == "--sphere") {
            a.options.sphere = parseInt(arg, value());
        } else if (arg == "--contour") {
            a.options.contour = parseInt(arg, value());
        } else if (arg == "--bypass") {
            a.options.bypass = true;
        } else if (arg == "--state-in") {
            a.stateIn = value();
        } else if (arg == "--state-out") {
            a.stateOut = value();
        } else if (arg == "-h" || arg == "--help") {
            std::cout << usage;
            std::exit(0);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option " + arg);
        } else {
            a.files.emplace_back(juce::String(arg));
        }
    }
    if (a.files.empty() || a.files.size() > 2)
        throw UsageError(a.files.empty() ? "no output file given" : "too many file names");
    for (auto* choice : {&a.options.sphere, &a.options.contour})
        if (*choice && (**choice < 0 || **choice > 2))
            throw UsageError("--sphere and --contour take 0, 1 or 2");
    if (a.options.blockSize < 1 || a.options.blockSize > maximumBlockSize)
        throw UsageError("--block takes 1 to " + std::to_string(maximumBlockSize));
    return a;
}

juce::File absolute(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

juce::File defaultBundle(PluginFormat format)
{
    return juce::File(format == PluginFormat::vst3 ? VANTIDE_DEFAULT_VST3_BUNDLE : VANTIDE_DEFAULT_LV2_BUNDLE);
}

std::atomic<bool> interrupted{false};
extern "C" void onInterrupt(int) { interrupted.store(true); }

// A bar on the terminal, redrawn when the shown percentage changes.
class ProgressBar {
public:
    ProgressBar() : shown(isatty(STDERR_FILENO) != 0) {}
    void operator()(std::int64_t done, std::int64_t total)
    {
        if (!shown || total <= 0)
            return;
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == last)
            return;
        last = percent;
        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), '.').c_str(), percent);
        std::fflush(stderr);
    }
    void finish()
    {
        if (shown && last >= 0)
            std::fprintf(stderr, "\r%60s\r", "");
        last = -1;
    }

private:
    bool shown;
    int last = -1;
};

int run(const Arguments& a)
{
    const bool demo = a.files.size() == 1;
    const juce::File output = absolute(a.files.back());
    if (!isWritableAudioFile(output))
        throw HostError("cannot write " + output.getFileName().toStdString()
                        + ": use a .wav, .aiff, .flac or .ogg name");

    std::unique_ptr<SignalSource> source;
    if (demo)
        source = std::make_unique<DemoSignal>();
    else
        source = openAudioFile(absolute(a.files.front()));

    RenderOptions options = a.options;
    if (a.stateIn.isNotEmpty()) {
        const auto file = absolute(a.stateIn);
        juce::MemoryBlock state;
        if (!file.existsAsFile() || !file.loadFileAsData(state))
            throw HostError("cannot read the saved state " + file.getFullPathName().toStdString());
        options.state = std::move(state);
    }

    const juce::File bundle = a.plugin.isNotEmpty() ? absolute(a.plugin) : defaultBundle(a.format);
    PluginHost host;
    auto plugin = host.load(bundle, a.format, source->sampleRate(), options.blockSize);

    AudioFileWriter writer(output, source->sampleRate());
    ProgressBar bar;
    RenderReport report;
    try {
        report = render(
            *plugin, *source, [&](const float* l, const float* r, int n) { writer.write(l, r, n); }, options,
            [&](std::int64_t done, std::int64_t total) { bar(done, total); }, &interrupted);
    } catch (...) {
        bar.finish();
        throw;
    }
    bar.finish();
    writer.commit();
    plugin.reset();

    if (a.stateOut.isNotEmpty()) {
        const auto file = absolute(a.stateOut);
        const auto temporary = file.getSiblingFile("." + file.getFileName() + ".part");
        if (!temporary.replaceWithData(report.state.getData(), report.state.getSize())
            || !temporary.moveFileTo(file)) {
            temporary.deleteFile();
            throw HostError("cannot write the saved state " + file.getFullPathName().toStdString());
        }
    }

    const double seconds = static_cast<double>(report.frames) / report.sampleRate;
    std::printf("%s: %s, %.2f s at %.0f Hz through %s (%s), block %d\n",
                output.getFullPathName().toRawUTF8(), demo ? "demonstration" : "rendered", seconds,
                report.sampleRate, bundle.getFileName().toRawUTF8(), formatName(a.format), options.blockSize);
    std::printf("latency: %d samples (%.2f ms)\n", report.latency, 1000.0 * report.latency / report.sampleRate);
    if (report.peak > 0.0f)
        std::printf("peak: %.2f dBFS (%.4f)\n", 20.0 * std::log10(static_cast<double>(report.peak)),
                    static_cast<double>(report.peak));
    else
        std::printf("peak: silence\n");
    std::printf("real-time factor: %.1fx\n", report.realTimeFactor());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    try {
        arguments = parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vantide-render: %s\n%s", e.what(), usage);
        return 2;
    }
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    juce::ScopedJuceInitialiser_GUI framework;
    try {
        return run(arguments);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantide-render: %s\n", e.what());
        return interrupted.load() ? 130 : 1;
    }
}
