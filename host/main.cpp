// vantide-render: renders an audio file, or the built-in demonstration signal,
// through the plug-in bundle as a host application would.
#include "host/render/AudioFiles.h"
#include "host/render/DemoSignal.h"
#include "host/render/PeakMeter.h"
#include "host/files/NameProbe.h"
#include "host/files/Notes.h"
#include "host/files/Outcomes.h"
#include "host/files/PendingFile.h"
#include "host/render/PluginHost.h"
#include "host/render/RateConversion.h"
#include "host/render/Render.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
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
    Name plugin;
    RenderOptions options;
    std::optional<Name> stateIn, stateOut;
    bool force = false;
    std::vector<Name> files;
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
            a.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--format") {
            const auto name = value();
            const auto format = formatNamed(name);
            if (!format)
                throw UsageError(arg + " takes vst3 or lv2, not '" + shown(name) + "'");
            a.format = *format;
        } else if (arg == "--plugin") {
            a.plugin = fileName();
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
            once(a.stateIn);
        } else if (arg == "--state-out") {
            once(a.stateOut);
        } else if (arg == "--force") {
            a.force = true;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << usage;
            std::exit(0);
        } else {
            throw UsageError("unknown option " + shown(arg));
        }
    }
    if (a.files.empty())
        throw UsageError("no output file given");
    if (a.files.size() > 2)
        throw UsageError("too many file names (" + std::to_string(a.files.size()) + "): give an input and an output");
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

std::string clockText(double seconds)
{
    const auto whole = static_cast<long>(std::lround(std::max(0.0, seconds)));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// A bar on the terminal with the time spent and the time left, redrawn at
// most ten times a second.
class ProgressBar {
public:
    ProgressBar() : shown(isatty(STDERR_FILENO) != 0), started(std::chrono::steady_clock::now()) {}
    void operator()(std::int64_t done, std::int64_t total, bool tail)
    {
        if (!shown)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (drawn && now - lastDrawn < std::chrono::milliseconds(100))
            return;
        drawn = true;
        lastDrawn = now;
        const double elapsed = std::chrono::duration<double>(now - started).count();
        constexpr int width = 30;
        if (tail || total <= 0) {
            std::fprintf(stderr, "\r[%s] tail %6.1f s  %s elapsed        ", std::string(width, '#').c_str(),
                static_cast<double>(std::max<std::int64_t>(0, done - total)) / rate, clockText(elapsed).c_str());
        } else {
            const double fraction = static_cast<double>(done) / static_cast<double>(total);
            const int filled = static_cast<int>(fraction * width);
            const std::string left = done > 0 ? clockText(elapsed * (1.0 - fraction) / fraction) : "-:--";
            std::fprintf(stderr, "\r[%s%s] %3d%%  %s elapsed, %s left  ", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                std::string(static_cast<std::size_t>(width - filled), '.').c_str(), static_cast<int>(fraction * 100.0),
                clockText(elapsed).c_str(), left.c_str());
        }
        std::fflush(stderr);
    }
    void finish()
    {
        if (shown && drawn)
            std::fprintf(stderr, "\r%75s\r", "");
        drawn = false;
    }
    double rate = 48000.0;

private:
    bool shown;
    bool drawn = false;
    std::chrono::steady_clock::time_point started, lastDrawn;
};

double decibels(double linear) { return 20.0 * std::log10(linear); }

// The file to read for `given`, found as the system finds it (see locate)
// and opened; `missing` says that none is there. A name that names a folder
// (a slash at its end, "." or "..") is never read as a file.
OpenedFile fileToRead(const Name& given, const std::string& role, const std::function<std::string(const std::string&)>& missing)
{
    if (const auto why = namesAFolder(given.bytes()); !why.empty())
        throw HostError(role + " " + spelt(given.bytes()) + " " + why + "; name a file");
    const auto located = locate(given.bytes(), false);
    if (located.error == ENOENT && located.refused.empty())
        throw HostError(missing(located.spelt));
    if (located.error != 0)
        throw HostError("cannot read " + role + " " + located.spelt + ": " + located.why());
    return openToRead(located);
}

// A saved state is a few kilobytes: a file far larger is none, and is not
// read into memory to find that out.
constexpr std::int64_t largestStateBytes = 16 << 20;

// The saved state in the file opened, or an error that says why it cannot
// be read.
juce::MemoryBlock readState(const OpenedFile& opened)
{
    const auto cannot = [&](const std::string& why) { throw HostError("cannot read the saved state " + opened.path + ": " + why); };
    if (opened.error != 0)
        cannot(opened.error == ENOENT && opened.refused.empty() ? "there is no such file" : opened.why());
    if (!opened.notAFile.empty())
        cannot("it is " + opened.notAFile);
    const auto tooLarge
        = [&](const std::string& size) { cannot("it holds " + size + "; a saved state holds at most " + sizeText(largestStateBytes)); };
    if (opened.size > largestStateBytes)
        tooLarge(sizeText(opened.size));
    // A file that grows while it is read is cut off at the bound.
    juce::MemoryBlock state;
    char chunk[1 << 16];
    for (;;) {
        const auto got = ::read(opened.descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            cannot(reasonText(errno));
        if (got == 0)
            break;
        state.append(chunk, static_cast<std::size_t>(got));
        if (static_cast<std::int64_t>(state.getSize()) > largestStateBytes)
            tooLarge("more than " + sizeText(largestStateBytes));
    }
    return state;
}

// Refuses the file `written` where it is the file `other`, or may be:
// `writtenText` and `otherText` name them as the message does ("the output
// NAME", "the input"), `otherPath` is the other's name, and `instead` says
// what to do. Otherwise says how the two stand (see relate): by their
// numbers alone unless `probing` is given, where a probe of the run's own may
// be made in the folder of `written` to learn how its file system takes names
// (what it could not remove of its own noted in `probing`).
Relation refuseOneFile(const FileIdentity& other, const FileIdentity& written, const std::string& writtenText, const std::string& otherText,
    const std::string& otherPath, const std::string& instead, Notes* probing)
{
    const auto probe = probing ? probeToRelate(other, written, *probing) : nullptr;
    const auto relation = relate(other, written, probe.get());
    if (relation == Relation::same)
        throw HostError(writtenText + " is " + otherText + "; " + instead);
    if (relation == Relation::undecided)
        throw HostError("cannot tell whether " + writtenText + " is " + otherText + " " + otherPath
            + ": their file system gives one file another inode number under each of its names, and a file with more than one name (a "
              "link) may be the other; "
            + instead);
    return relation;
}

// The notes gathered so far (see Notes.h), one line each as `kind`.
void sayNotes(const char* kind, Notes& notes)
{
    for (const auto& note : notes.take())
        std::fprintf(stderr, "vantide-render: %s: %s\n", kind, worded(note).c_str());
}

// The files a run reads and writes, judged before any work starts by the
// file each name reaches (two names are one file when they reach it by any
// path), and the input opened: the plan of names.
struct Plan {
    bool demo = false;
    Destination output;
    FileIdentity outputIs;
    OpenedFile input; // read from what was opened, once it is the source
    FileIdentity inputIs;
    std::string inputPath;
    std::optional<Destination> stateOut;
    std::unique_ptr<SignalSource> source;
    double fileRate = 0.0;
    std::int64_t fileFrames = 0;
    // No file named on the line is removed as a part file a killed run left:
    // the files read, and those to be replaced.
    std::vector<FileIdentity> named;
    RenderOptions options;
};

// Where each name given leads, the input opened.
Plan namesGiven(const Arguments& a)
{
    Plan p;
    p.demo = a.files.size() == 1;
    p.output = destination(a.files.back().bytes(), "the output", true);
    checkOutputName(p.output);
    p.outputIs = p.output.identity();
    if (!p.demo)
        p.input = fileToRead(a.files.front(), "the input", [](const std::string& path) { return "input not found: " + path; });
    p.inputIs = p.input.identity;
    p.inputPath = p.input.path;
    if (a.stateOut)
        p.stateOut = destination(a.stateOut->bytes(), "the saved state", false);
    return p;
}

// No file is written over the input, nor the state over the output: the
// names are compared first by what they reach, which looks at nothing more,
// before any other refusal; and again once everything else was checked
// (`probing` given), where how the file system takes names must be learnt.
void refuseOneFileNamedTwice(const Plan& p, Notes* probing)
{
    if (!p.demo)
        refuseOneFile(p.inputIs, p.outputIs, "the output " + p.output.shown, "the input", p.inputPath, "name another output", probing);
    if (!p.stateOut)
        return;
    const auto stateIs = p.stateOut->identity();
    const std::string named = "--state-out " + p.stateOut->shown, instead = "name another file for the saved state";
    // The output's folders are made before the state is written.
    const auto toOutput = refuseOneFile(p.outputIs, stateIs, named, "the output", p.output.shown, instead, probing);
    if (toOutput == Relation::secondOnTheWay)
        throw HostError(named + " is a folder on the way to the output " + p.output.shown + "; " + instead);
    if (toOutput == Relation::firstOnTheWay)
        throw HostError(named + " would be written in the output " + p.output.shown + ", which is a file; " + instead);
    if (!p.demo)
        refuseOneFile(p.inputIs, stateIs, named, "the input", p.inputPath, instead, probing);
}

// Nothing the user has is replaced by mistake, nor what may not be.
void refuseReplacing(const Arguments& a, const Plan& p)
{
    if (p.demo && p.output.exists && !a.force)
        throw HostError(p.output.shown
            + " exists and would be replaced by the demonstration; to render it, name an output too (vantide-render "
            + shown(a.files.back()) + " out.wav); to replace it, add --force");
    checkWritable(p.output, *p.output.at.folder);
    if (p.stateOut) {
        checkWritable(*p.stateOut, *p.stateOut->at.folder);
        // A state's name forgotten takes the next name on the line (the
        // input's): an existing file is replaced only when asked.
        if (p.stateOut->exists && !a.force)
            throw HostError("the saved state " + p.stateOut->shown
                + " exists and would be replaced; name a new file after --state-out, or add --force to replace it");
    }
}

// The signal rendered, and what the output's format refuses of it. Before
// the names are compared again, which may look at how a file system takes
// names (see relate): a run refused for what it was given leaves every
// folder as it was.
void openSource(const Arguments& a, Plan& p)
{
    if (p.demo)
        p.source = std::make_unique<DemoSignal>();
    else
        p.source = openAudioFile(std::move(p.input));
    p.fileRate = p.source->sampleRate();
    p.fileFrames = p.source->length();
    if (!isRenderableRate(p.fileRate)) {
        char range[96];
        std::snprintf(range, sizeof range, " is at %.0f Hz; vantide-render takes audio at %g to %g kHz", p.fileRate,
            lowestInputRate / 1000.0, highestInputRate / 1000.0);
        throw HostError((p.demo ? std::string("the demonstration") : p.inputPath) + range);
    }
    // The output's format holds the rate and the longest file the render
    // can make: the input and the tail given, or the automatic tail's bound.
    checkOutput(p.output, p.fileRate, p.fileFrames,
        std::llround((a.options.tailSeconds ? *a.options.tailSeconds : automaticTailBoundSeconds) * p.fileRate));
}

// The options, with the saved state given read: it may be the state written
// (brought up to date), never the output.
void readStateIn(const Arguments& a, Plan& p, Notes& notes)
{
    if (!p.demo)
        p.named.push_back(p.inputIs);
    for (const auto* written : std::initializer_list<const Destination*>{&p.output, p.stateOut ? &*p.stateOut : nullptr})
        if (written != nullptr && written->exists)
            p.named.push_back(written->identity());
    p.options = a.options;
    if (!a.stateIn)
        return;
    const auto file = fileToRead(*a.stateIn, "the saved state",
        [](const std::string& path) { return "cannot read the saved state " + path + ": there is no such file"; });
    if (file.error == 0)
        refuseOneFile(file.identity, p.outputIs, "the output " + p.output.shown, "the saved state given to --state-in", file.path,
            "name another output", &notes);
    p.options.state = readState(file);
    p.options.stateName = "the saved state " + file.path;
    p.named.push_back(file.identity);
}

// The options given on the line win over the saved state: they are applied
// after it, and the user is told.
void sayOverrides(const Arguments& a)
{
    if (!a.stateIn)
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

// The plan of names: every file judged before any work starts.
Plan plan(const Arguments& a, Notes& notes)
{
    auto p = namesGiven(a);
    refuseOneFileNamedTwice(p, nullptr);
    refuseReplacing(a, p);
    openSource(a, p);
    refuseOneFileNamedTwice(p, &notes);
    readStateIn(a, p, notes);
    sayOverrides(a);
    return p;
}

// The rate the plug-in renders at: the file's, or, where the plug-in has no
// responses for it, the nearest one it has, the source converted to it.
double renderRateFor(const Arguments& a, Plan& p)
{
    const double renderRate = isSupportedRate(p.fileRate) ? p.fileRate : nearestSupportedRate(p.fileRate);
    if (renderRate != p.fileRate) {
        std::printf("%s is at %.0f Hz: rendering at %.0f Hz and converting back\n",
            p.demo ? "the demonstration" : shown(a.files.front().last()).c_str(), p.fileRate, renderRate);
        std::fflush(stdout);
        p.source = std::make_unique<ConvertedSource>(std::move(p.source), renderRate, conversionLead(p.fileRate, renderRate));
    }
    return renderRate;
}

// The saved state's file, begun before the render beside the output's
// (`writer`): its folder must exist, or be one made for the output.
std::unique_ptr<PendingFile> beginState(const Plan& p, const AudioFileWriter& writer, Notes& notes)
{
    if (!p.stateOut)
        return nullptr;
    auto state = std::make_unique<PendingFile>(*p.stateOut, notes, p.named);
    // Two names that the file system takes for one (one that ignores case)
    // are one file, as two spellings of one path are.
    if (state->sameTargetAs(writer.file()))
        throw HostError("--state-out " + p.stateOut->shown + " is the output; name another file for the saved state");
    return state;
}

// What earlier runs left that the clean-up leaves in doubt: the user is told
// where it is and what to do.
void sayUnclaimed(const AudioFileWriter& writer, const PendingFile* state)
{
    auto unclaimed = writer.unclaimedTemporaries();
    if (state)
        unclaimed.insert(unclaimed.end(), state->unclaimedTemporaries().begin(), state->unclaimedTemporaries().end());
    for (const auto& leftover : unclaimed)
        std::fprintf(stderr, "vantide-render: note: %s\n", worded(leftover).c_str());
}

// The bundle to load: the one built with this program, or the one given.
juce::File bundleFor(const Arguments& a)
{
    if (a.plugin.empty())
        return defaultBundle(a.format);
    const auto located = locate(a.plugin.bytes(), false);
    if (located.error != 0 || !located.toMake.empty())
        throw HostError((located.error == ENOENT && located.refused.empty()) || located.error == 0
                ? "plug-in bundle not found: " + located.shownPath()
                : "cannot read the plug-in bundle " + located.spelt + ": " + located.why());
    // The framework's plug-in hosting takes a path as text.
    const auto path = pathIn(located.folder->path(), located.name);
    if (!isUtf8(path))
        throw HostError("cannot load the plug-in bundle " + located.shownPath()
            + ": the framework's plug-in hosting takes only paths that are UTF-8 text");
    return juce::File(juce::String::fromUTF8(path.c_str(), static_cast<int>(path.size())));
}

// What a render gave, for the report.
struct Rendered {
    RenderReport report;
    std::int64_t tailFrames = 0; // at the file's rate
    Name bundleName;
};

// The render through the plug-in into `writer`, measured by `meter`; stops
// where the plug-in's output holds non-finite samples.
Rendered renderInto(const Arguments& a, Plan& p, double renderRate, AudioFileWriter& writer, PeakMeter& meter)
{
    const auto bundle = bundleFor(a);
    Rendered done;
    done.bundleName = Name(bundle.getFileName().toStdString());
    PluginHost host;
    auto plugin = host.load(bundle, a.format, renderRate, p.options.blockSize);
    auto toFile = [&](const float* l, const float* r, int n) {
        meter.process(l, r, n);
        writer.write(l, r, n);
    };
    std::unique_ptr<ConvertingSink> back;
    if (renderRate != p.fileRate)
        back = std::make_unique<ConvertingSink>(renderRate, p.fileRate, toFile, p.source->lead());

    ProgressBar bar;
    bar.rate = renderRate;
    try {
        done.report = render(
            *plugin, *p.source,
            [&](const float* l, const float* r, int n) {
                if (back)
                    back->write(l, r, n);
                else
                    toFile(l, r, n);
            },
            p.options, [&](std::int64_t frames, std::int64_t total, bool tail) { bar(frames, total, tail); }, &interrupted);
    } catch (...) {
        bar.finish();
        throw;
    }
    bar.finish();
    done.tailFrames = done.report.tailFrames;
    if (back) {
        done.tailFrames = p.options.tailSeconds ? std::llround(*p.options.tailSeconds * p.fileRate)
                                                : std::llround(static_cast<double>(done.report.tailFrames) * p.fileRate / renderRate);
        back->finish(p.fileFrames + done.tailFrames);
    }
    meter.finish();
    plugin.reset();
    if (meter.nonFiniteSamples() > 0)
        throw HostError("the plug-in's output holds " + std::to_string(meter.nonFiniteSamples()) + " non-finite samples, the first at "
            + secondsText(meter.firstNonFiniteFrame(), p.fileRate) + " (frame " + std::to_string(meter.firstNonFiniteFrame()) + ")");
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
void sayRendered(const Arguments& a, const Plan& p, const Rendered& done, double renderRate, const PeakMeter& meter)
{
    const auto& report = done.report;
    std::printf("%s: %s, %.2f s and a tail of %.2f s at %.0f Hz through %s (%s), block %d\n", p.output.shown.c_str(),
        p.demo ? "demonstration" : "rendered", static_cast<double>(p.fileFrames) / p.fileRate,
        static_cast<double>(done.tailFrames) / p.fileRate, p.fileRate, shown(done.bundleName).c_str(), formatName(a.format),
        p.options.blockSize);
    std::printf("latency: %d samples (%.2f ms), compensated; the plug-in started up on %.2f s of silence first\n", report.latency,
        1000.0 * report.latency / renderRate, static_cast<double>(report.prerollFrames) / renderRate);
    if (meter.samplePeak() > 0.0)
        std::printf("peak: %.2f dBFS sample peak, %+.2f dBTP true peak\n", decibels(meter.samplePeak()), decibels(meter.truePeak()));
    else
        std::printf("peak: silence\n");
    std::printf("real-time factor: %.1fx\n", report.realTimeFactor());
    std::fflush(stdout);

    const auto coding = sampleCodingFor(p.output.givenName());
    if (coding == SampleCoding::lossy && meter.truePeak() > 1.0)
        std::fprintf(stderr,
            "vantide-render: warning: the true peak is %+.2f dBTP: %s decodes above full scale and will clip "
            "where it is played; render to .wav or .flac, or lower the input\n",
            decibels(meter.truePeak()), shown(p.output.givenName()).c_str());
    else if (coding == SampleCoding::integer && meter.samplePeak() > 1.0)
        std::fprintf(stderr, "vantide-render: warning: the sample peak is %+.2f dBFS: %s clips it at full scale\n",
            decibels(meter.samplePeak()), shown(p.output.givenName()).c_str());
}

// What could not be tidied is noted in `notes` as the run goes.
int run(const Arguments& a, Notes& notes)
{
    auto p = plan(a, notes);
    const double renderRate = renderRateFor(a, p);
    // Both files are begun before the render: what cannot be written stops
    // the run at once.
    AudioFileWriter writer(p.output, p.fileRate, notes, p.named);
    const auto state = beginState(p, writer, notes);
    sayUnclaimed(writer, state.get());
    PeakMeter meter;
    const auto done = renderInto(a, p, renderRate, writer, meter);
    publish(writer, state.get(), done.report);
    sayRendered(a, p, done, renderRate, meter);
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
