// vantide-render: renders an audio file, or the built-in demonstration signal,
// through the plug-in bundle as a host application would.
#include "host/files/Notes.h"
#include "host/files/Outcomes.h"
#include "host/files/PendingFile.h"
#include "host/files/PlanOfNames.h"
#include "host/render/AudioFiles.h"
#include "host/render/DemoSignal.h"
#include "host/render/PeakMeter.h"
#include "host/render/PluginHost.h"
#include "host/render/ProgressBar.h"
#include "host/render/RateConversion.h"
#include "host/render/Render.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vantide::host;

const char* const usage = "usage: vantide-render [options] input output\n"
                          "       vantide-render [options] output       (renders the built-in demonstration)\n"
                          "Renders input (WAV, AIFF, FLAC or Ogg Vorbis; mono or stereo; 8 to 768 kHz) through\n"
                          "the plug-in into output (.wav as 32-bit float or .aiff, each up to 4 GB; .flac as 24-bit\n"
                          "up to 65535 Hz and at multiples of 10 Hz up to 655350 Hz; or .ogg up to 200000 Hz), at\n"
                          "the input's rate. The output lines up with the input from its first sample and keeps\n"
                          "the effect's tail.\n"
                          "Inputs at rates other than 44100, 48000, 88200, 96000 and 192000 Hz are converted to\n"
                          "the nearest of these for the plug-in and back, so the output has the input's rate.\n"
                          "\n"
                          "  --sphere 0|1|2      how wide the front image spreads (default 1):\n"
                          "                      0 narrow, the two front speakers 45 degrees to each side;\n"
                          "                      1 wide, 63 degrees; 2 widest, 89 degrees, almost beside the ears\n"
                          "  --contour 0|1|2     the room around you (default 1):\n"
                          "                      0 small, reflections from the front and sides, a short reverb;\n"
                          "                      1 medium, reflections from the sides and behind;\n"
                          "                      2 large, reflections from further behind, the longest reverb\n"
                          "  --bypass            render with the plug-in bypassed\n"
                          "  --tail SECONDS      the render's length after the input ends: 0 for none, or auto\n"
                          "                      (default): until the output stays below -90 dBFS for 0.1 s,\n"
                          "                      at most 30 s\n"
                          "  --state-in FILE     restore a saved state (from --state-out, at most 16 MB) before\n"
                          "                      rendering; --sphere, --contour and --bypass given too override its\n"
                          "                      settings\n"
                          "  --state-out FILE    write the saved state after rendering\n"
                          "                      (a FILE that starts with - is named ./-FILE)\n"
                          "  --format vst3|lv2   the bundle to load (default vst3)\n"
                          "  --plugin PATH       a bundle other than the one built with this program\n"
                          "  --block N           host block size, 1 to 65536 (default 512)\n"
                          "  --force             replace an existing file named as the only argument, or as the\n"
                          "                      saved state\n"
                          "  -h, --help          show this help\n"
                          "A name is taken as its bytes and means the file the system reaches by them (links\n"
                          "and .. followed); messages show bytes that are no printable UTF-8 as \\xHH. An existing\n"
                          "file named as the only argument or after --state-out is never replaced without\n"
                          "--force, and neither the output nor the saved state is ever the input, by any path.\n"
                          "Only files are read and written: a folder, a named pipe, a device, a socket or a link\n"
                          "that leads nowhere is refused (a link to a file is followed, but not another user's in a\n"
                          "sticky folder all may write in, such as /tmp; a file replaced keeps its owner, group,\n"
                          "mode, ACL, user attributes and security label, never its setuid bit, its setgid bit\n"
                          "where the group may execute it, or its file capabilities). Whatever can be checked is\n"
                          "checked before the render. The output and the saved state appear only when the render is\n"
                          "complete, and only where their names still reach what was checked (a file another\n"
                          "program put there meanwhile is left as it is); an error or an interruption writes\n"
                          "nothing, and part files a killed run left are removed by the next run (named, where\n"
                          "it cannot tell them for a killed run's).\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command line, its names kept as names (see Name): a message shows
// them only through `shown`.
struct Arguments {
    PluginFormat format = PluginFormat::vst3;
    RenderOptions options;
    NamesGiven names;
};

int parseInt(const std::string& option, const std::string& text, int low, int high)
{
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < low || value > high) {
        const auto range = high - low == 2 ? std::to_string(low) + ", " + std::to_string(low + 1) + " or " + std::to_string(high)
                                           : std::to_string(low) + " to " + std::to_string(high);
        throw UsageError(option + " takes " + range + ", not '" + shown(text) + "'");
    }
    return static_cast<int>(value);
}

double parseSeconds(const std::string& option, const std::string& text)
{
    std::size_t used = 0;
    double value = -1.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !(value >= 0.0 && value <= 3600.0))
        throw UsageError(option + " takes auto or seconds from 0 to 3600, not '" + shown(text) + "'");
    return value;
}

Arguments parse(int argc, char** argv)
{
    Arguments a;
    std::vector<Name> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        // A file's name after an option: a name forgotten would let the
        // option take what follows it, an option or the input.
        auto fileName = [&]() {
            const Name name(value());
            if (name.empty())
                throw UsageError(arg + " takes a file name, not an empty one");
            if (name.bytes()[0] == '-')
                throw UsageError(arg + " takes a file name, not " + shown(name)
                    + ", which reads as an option; a file whose name starts with - is ./" + shown(name));
            return name;
        };
        auto once = [&](std::optional<Name>& into) {
            const auto name = fileName();
            if (into)
                throw UsageError(arg + " is given twice (" + shown(*into) + ", then " + shown(name) + "); give it once");
            into = name;
        };
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            if (arg.empty())
                throw UsageError("a file name is empty; name the input and the output");
            files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--format") {
            const auto name = value();
            const auto format = formatNamed(name);
            if (!format)
                throw UsageError(arg + " takes vst3 or lv2, not '" + shown(name) + "'");
            a.format = *format;
        } else if (arg == "--plugin") {
            a.names.plugin = fileName();
        } else if (arg == "--block") {
            a.options.blockSize = parseInt(arg, value(), 1, maximumBlockSize);
        } else if (arg == "--sphere") {
            a.options.sphere = parseInt(arg, value(), 0, 2);
        } else if (arg == "--contour") {
            a.options.contour = parseInt(arg, value(), 0, 2);
        } else if (arg == "--bypass") {
            a.options.bypass = true;
        } else if (arg == "--tail") {
            const auto text = value();
            if (text == "auto")
                a.options.tailSeconds.reset();
            else
                a.options.tailSeconds = parseSeconds(arg, text);
        } else if (arg == "--state-in") {
            once(a.names.stateIn);
        } else if (arg == "--state-out") {
            once(a.names.stateOut);
        } else if (arg == "--force") {
            a.names.force = true;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << usage;
            std::exit(0);
        } else {
            throw UsageError("unknown option " + shown(arg));
        }
    }
    if (files.empty())
        throw UsageError("no output file given");
    if (files.size() > 2)
        throw UsageError("too many file names (" + std::to_string(files.size()) + "): give an input and an output");
    if (files.size() == 2)
        a.names.input = files.front();
    a.names.output = files.back();
    return a;
}

juce::File defaultBundle(PluginFormat format)
{
    return juce::File(format == PluginFormat::vst3 ? VANTIDE_DEFAULT_VST3_BUNDLE : VANTIDE_DEFAULT_LV2_BUNDLE);
}

std::atomic<bool> interrupted{false};
std::atomic<int> interruptingSignal{0};
extern "C" void onInterrupt(int signal)
{
    interruptingSignal.store(signal);
    interrupted.store(true);
}

// The signals that end a program by default, from a terminal, a session or
// another program, stop the render cleanly. One the program started with
// ignored stays ignored: whoever started it asked for that (nohup for a
// hang-up, a shell for the keyboard's signals to a job in the background).
// Past a file size limit a write fails like a full disk's instead of ending
// the program.
void handleSignals()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
        struct sigaction started {};
        if (sigaction(signal, nullptr, &started) == 0 && started.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

double decibels(double linear) { return 20.0 * std::log10(linear); }

// The notes gathered so far (see Notes.h), one line each as `kind`.
void sayNotes(const char* kind, Notes& notes)
{
    for (const auto& note : notes.take())
        std::fprintf(stderr, "vantide-render: %s: %s\n", kind, worded(note).c_str());
}

// The signal rendered: the input's, at its rate and length, or the
// demonstration's.
struct Signal {
    std::unique_ptr<SignalSource> source;
    double fileRate = 0.0;
    std::int64_t fileFrames = 0;
};

// The signal rendered, and what the output's format refuses of it. Before
// the names are compared again, which may look at how a file system takes
// names (see PlanOfNames::compareByProbes): a run refused for what it was
// given leaves every folder as it was.
Signal openSource(const Arguments& a, PlanOfNames& names)
{
    checkOutputName(names.output());
    Signal s;
    if (names.demo())
        s.source = std::make_unique<DemoSignal>();
    else
        s.source = openAudioFile(names.takeInput());
    s.fileRate = s.source->sampleRate();
    s.fileFrames = s.source->length();
    if (!isRenderableRate(s.fileRate)) {
        char range[96];
        std::snprintf(range, sizeof range, " is at %.0f Hz; vantide-render takes audio at %g to %g kHz", s.fileRate,
            lowestInputRate / 1000.0, highestInputRate / 1000.0);
        throw HostError((names.demo() ? std::string("the demonstration") : names.inputPath()) + range);
    }
    // The output's format holds the rate and the longest file the render
    // can make: the input and the tail given, or the automatic tail's bound.
    checkOutput(names.output(), s.fileRate, s.fileFrames,
        std::llround((a.options.tailSeconds ? *a.options.tailSeconds : automaticTailBoundSeconds) * s.fileRate));
    return s;
}

// The options given, with the saved state the plan read.
RenderOptions optionsWithState(const Arguments& a, const PlanOfNames& names)
{
    auto options = a.options;
    if (const auto& state = names.state()) {
        options.state = juce::MemoryBlock(state->data(), state->size());
        options.stateName = juce::String::fromUTF8(names.stateName().data(), static_cast<int>(names.stateName().size()));
    }
    return options;
}

// The options given on the line win over the saved state: they are applied
// after it, and the user is told.
void sayOverrides(const Arguments& a)
{
    if (!a.names.stateIn)
        return;
    std::string given;
    const auto add = [&](const std::string& option) { given += (given.empty() ? "" : ", ") + option; };
    if (a.options.sphere)
        add("--sphere " + std::to_string(*a.options.sphere));
    if (a.options.contour)
        add("--contour " + std::to_string(*a.options.contour));
    if (a.options.bypass)
        add("--bypass");
    if (!given.empty()) {
        std::printf("%s override%s the saved state's setting%s\n", given.c_str(), given.find(',') == std::string::npos ? "s" : "",
            given.find(',') == std::string::npos ? "" : "s");
        std::fflush(stdout);
    }
}

// The rate the plug-in renders at: the file's, or, where the plug-in has no
// responses for it, the nearest one it has, the source converted to it.
double renderRateFor(const Arguments& a, const PlanOfNames& names, Signal& s)
{
    const double renderRate = isSupportedRate(s.fileRate) ? s.fileRate : nearestSupportedRate(s.fileRate);
    if (renderRate != s.fileRate) {
        std::printf("%s is at %.0f Hz: rendering at %.0f Hz and converting back\n",
            names.demo() ? "the demonstration" : shown(a.names.input->last()).c_str(), s.fileRate, renderRate);
        std::fflush(stdout);
        s.source = std::make_unique<ConvertedSource>(std::move(s.source), renderRate, conversionLead(s.fileRate, renderRate));
    }
    return renderRate;
}

// The saved state's file, begun before the render beside the output's
// (`writer`): its folder must exist, or be one made for the output.
std::unique_ptr<PendingFile> beginState(const PlanOfNames& names, const AudioFileWriter& writer, Notes& notes)
{
    if (!names.stateOut())
        return nullptr;
    auto state = std::make_unique<PendingFile>(*names.stateOut(), notes, names.named());
    // Two names that the file system takes for one (one that ignores case)
    // are one file, as two spellings of one path are.
    if (state->sameTargetAs(writer.file(), state->compareTargets(writer.file())))
        throw HostError("--state-out " + names.stateOut()->shown + " is the output; name another file for the saved state");
    return state;
}

// What earlier runs left that the clean-up leaves in doubt: the user is told
// where it is and what to do.
void sayLeftovers(const AudioFileWriter& writer, const PendingFile* state)
{
    auto leftovers = writer.leftoversToJudge();
    if (state)
        leftovers.insert(leftovers.end(), state->leftoversToJudge().begin(), state->leftoversToJudge().end());
    for (const auto& leftover : leftovers)
        std::fprintf(stderr, "vantide-render: note: %s\n", worded(leftover).c_str());
}

// The bundle to load: the one the plan found, or the one built with this
// program.
juce::File bundleFor(const Arguments& a, const PlanOfNames& names)
{
    const auto& path = names.bundle();
    return path.empty() ? defaultBundle(a.format) : juce::File(juce::String::fromUTF8(path.c_str(), static_cast<int>(path.size())));
}

// What a render gave, for the report.
struct Rendered {
    RenderReport report;
    std::int64_t tailFrames = 0; // at the file's rate
    Name bundleName;
};

// The render through the plug-in into `writer`, measured by `meter`; stops
// where the plug-in's output holds non-finite samples.
Rendered renderInto(const Arguments& a, const PlanOfNames& names, const RenderOptions& options, Signal& s, double renderRate,
    AudioFileWriter& writer, PeakMeter& meter)
{
    const auto bundle = bundleFor(a, names);
    Rendered done;
    done.bundleName = Name(bundle.getFileName().toStdString());
    PluginHost host;
    auto plugin = host.load(bundle, a.format, renderRate, options.blockSize);
    auto toFile = [&](const float* l, const float* r, int n) {
        meter.process(l, r, n);
        writer.write(l, r, n);
    };
    std::unique_ptr<ConvertingSink> back;
    if (renderRate != s.fileRate)
        back = std::make_unique<ConvertingSink>(renderRate, s.fileRate, toFile, s.source->lead());

    ProgressBar bar(renderRate);
    try {
        done.report = render(
            *plugin, *s.source,
            [&](const float* l, const float* r, int n) {
                if (back)
                    back->write(l, r, n);
                else
                    toFile(l, r, n);
            },
            options, [&](std::int64_t frames, std::int64_t total, bool tail) { bar(frames, total, tail); }, &interrupted);
    } catch (...) {
        bar.finish();
        throw;
    }
    bar.finish();
    done.tailFrames = done.report.tailFrames;
    if (back) {
        done.tailFrames = options.tailSeconds ? std::llround(*options.tailSeconds * s.fileRate)
                                              : std::llround(static_cast<double>(done.report.tailFrames) * s.fileRate / renderRate);
        back->finish(s.fileFrames + done.tailFrames);
    }
    meter.finish();
    plugin.reset();
    if (meter.nonFiniteSamples() > 0)
        throw HostError("the plug-in's output holds " + std::to_string(meter.nonFiniteSamples()) + " non-finite samples, the first at "
            + secondsText(meter.firstNonFiniteFrame(), s.fileRate) + " (frame " + std::to_string(meter.firstNonFiniteFrame()) + ")");
    return done;
}

// The output and the state, finished, appear together or not at all.
void publish(AudioFileWriter& writer, PendingFile* state, const RenderReport& report)
{
    auto& rendered = writer.finish();
    if (state) {
        state->write(report.state.getData(), report.state.getSize());
        state->finish();
    }
    if (interrupted.load())
        throw HostError("interrupted");
    if (state)
        PendingFile::publishTogether({&rendered, state});
    else
        PendingFile::publishTogether({&rendered});
}

// What was rendered, its latency, peaks and speed, and a warning where the
// output's format clips it.
void sayRendered(const Arguments& a, const PlanOfNames& names, const Signal& s, const Rendered& done, double renderRate,
    const PeakMeter& meter)
{
    const auto& report = done.report;
    const auto& output = names.output();
    std::printf("%s: %s, %.2f s and a tail of %.2f s at %.0f Hz through %s (%s), block %d\n", output.shown.c_str(),
        names.demo() ? "demonstration" : "rendered", static_cast<double>(s.fileFrames) / s.fileRate,
        static_cast<double>(done.tailFrames) / s.fileRate, s.fileRate, shown(done.bundleName).c_str(), formatName(a.format),
        a.options.blockSize);
    std::printf("latency: %d samples (%.2f ms), compensated; the plug-in started up on %.2f s of silence first\n", report.latency,
        1000.0 * report.latency / renderRate, static_cast<double>(report.prerollFrames) / renderRate);
    if (meter.samplePeak() > 0.0)
        std::printf("peak: %.2f dBFS sample peak, %+.2f dBTP true peak\n", decibels(meter.samplePeak()), decibels(meter.truePeak()));
    else
        std::printf("peak: silence\n");
    std::printf("real-time factor: %.1fx\n", report.realTimeFactor());
    std::fflush(stdout);

    const auto coding = sampleCodingFor(output.givenName());
    if (coding == SampleCoding::lossy && meter.truePeak() > 1.0)
        std::fprintf(stderr,
            "vantide-render: warning: the true peak is %+.2f dBTP: %s decodes above full scale and will clip "
            "where it is played; render to .wav or .flac, or lower the input\n",
            decibels(meter.truePeak()), shown(output.givenName()).c_str());
    else if (coding == SampleCoding::integer && meter.samplePeak() > 1.0)
        std::fprintf(stderr, "vantide-render: warning: the sample peak is %+.2f dBFS: %s clips it at full scale\n",
            decibels(meter.samplePeak()), shown(output.givenName()).c_str());
}

// The stages of a run. What could not be tidied is noted in `notes` as the
// run goes.
int run(const Arguments& a, Notes& notes)
{
    // Every file judged by its name, the input opened and the saved state
    // read, before anything is made in a folder; the signal, and what the
    // output's format refuses of it; then how the file systems take names,
    // which a probe may need to learn.
    PlanOfNames names(a.names);
    auto signal = openSource(a, names);
    names.compareByProbes(notes);
    const auto options = optionsWithState(a, names);
    sayOverrides(a);
    const double renderRate = renderRateFor(a, names, signal);
    // Both files are begun before the render: what cannot be written stops
    // the run at once.
    AudioFileWriter writer(names.output(), signal.fileRate, notes, names.named());
    const auto state = beginState(names, writer, notes);
    sayLeftovers(writer, state.get());
    PeakMeter meter;
    const auto done = renderInto(a, names, options, signal, renderRate, writer, meter);
    publish(writer, state.get(), done.report);
    sayRendered(a, names, signal, done, renderRate, meter);
    // What could not be tidied (the file replaced, kept under a second name
    // until both files were in place) is said last: the render is in place.
    sayNotes("warning", notes);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    try {
        arguments = parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vantide-render: %s (see vantide-render --help)\n", e.what());
        return 2;
    }
    handleSignals();
    juce::ScopedJuceInitialiser_GUI framework;
    // Outlives everything the run makes, which notes in it as it goes and as
    // it is dropped.
    Notes notes;
    try {
        return run(arguments, notes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantide-render: %s\n", e.what());
        // What the run could not remove of its own as it stopped.
        sayNotes("note", notes);
        // As a shell reports a program the signal ended.
        const int signal = interruptingSignal.load();
        return signal != 0 ? 128 + signal : 1;
    }
}
