// The worst host callback, not the mean. Every processBlock call is timed on
// its own (steady clock) over seconds of noise and held against the host
// block's period (block / rate): a call that takes longer than its period is
// a dropout in any host, however low the average load, and the plug-in does
// its work in blocks of its own, so a few host callbacks carry all of it.
//
// Cases: 44.1, 48, 96 and 192 kHz; host blocks of 16 to 512 samples;
// steady, and with SPHERE or CONTOUR toggled every quarter second (set
// between two blocks, as a host sets a parameter); through the processor
// the plug-in's creation hook makes, and through the VST3 bundle loaded with
// the framework's plug-in hosting as a host loads it (the LV2 bundle on
// request). Each case is a new instance, prepared, run past its start-up
// untimed, then timed call by call. The blocks run back to back on a thread
// of their own pinned to one core (the idlest when the program starts, or
// the one asked for), while the main thread serves the message loop, as a
// host's message thread does; nothing else of the program runs on that core.
//
// After the benchmark's own lines it prints the machine, then a table per
// path: per rate and host block, the period, the slowest call (us and share
// of the period) and the 99th percentile (us), and how many calls took
// longer than the period, steady and during changes; then, per rate, down to
// which host block every call kept within its period. These figures belong
// to the machine the benchmark runs on: the README quotes only the limits. A busy machine adds delays of its own: another thread may take
// the core during a call ("preempted"; marked "!" in the table), which a
// host's audio thread, with its core to itself, does not meet. So the
// judgement leaves preempted calls out and takes each case's best run
// (--benchmark_repetitions), or each call at its least time over the runs
// (the "least" row: a delay from outside that no thread switch shows, such
// as a virtual machine's host taking the processor, falls on other calls in
// other runs). A call that gives the core up itself
// ("waited") is the plug-in's fault and always counts.
//
//   build/tests/plugin/worst_callback_benchmark                 the table (a few minutes)
//   ... --benchmark_filter=/192000/ --benchmark_repetitions=3   one rate, three runs of each case
//   ... --paths=processor,vst3,lv2 --seconds=3 --core=5         paths, audio per case, the core
//   ... --play-head                                             a host's play head, its transport playing
//
// With --play-head the host gives its timeline from the first call, which
// starts 100 samples into it: the dynamic equalisers' checking points then
// fall inside the patch's blocks, where the timeline's whole blocks are.
#include "ProcessorTesting.h"
#include "host/render/PluginHost.h"
#include "host/render/Render.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace vantide::host;

// How the plug-in is reached.
enum class Path { processor, vst3, lv2 };

const char* pathName(Path path)
{
    switch (path) {
    case Path::processor:
        return "processor";
    case Path::vst3:
        return "vst3";
    case Path::lv2:
        return "lv2";
    }
    return "?";
}

// What changes while the calls are timed: nothing, or the parameter named.
enum class Change { steady, sphere, contour };
constexpr Change changes[] = {Change::steady, Change::sphere, Change::contour};

const char* changeName(Change change)
{
    switch (change) {
    case Change::steady:
        return "steady";
    case Change::sphere:
        return "SPHERE";
    case Change::contour:
        return "CONTOUR";
    }
    return "?";
}

constexpr int rates[] = {44100, 48000, 96000, 192000};
constexpr int smallestBlock = 16, largestBlock = 512;
// Time between two changes of the choice.
constexpr double changeSeconds = 0.25;

struct Settings {
    double seconds = 3.0;             // of audio timed per case
    int core = -1;                    // the audio thread's
    std::string where = "not pinned"; // the audio thread's core, for the reader
    std::vector<Path> paths{Path::processor, Path::vst3};
    bool playHead = false;
};
Settings settings;

std::unique_ptr<PluginHost> host; // made in main, inside the framework's lifetime
bool anyFailed = false;           // a case that could not run

struct Case {
    Path path;
    int rate;
    int block;
    Change change;

    double period() const { return (double)block / rate; }
    auto key() const { return std::make_tuple(path, rate, block, change); }
};

// One run of a case, in microseconds.
struct Figures {
    double slowest = 0, p99 = 0, mean = 0;
    std::int64_t calls = 0, over = 0;
    std::int64_t overPreempted = 0; // calls over the period that were preempted
    std::int64_t waited = 0;        // calls that gave up the core themselves (waited for something)
    std::int64_t preempted = 0;     // calls that another thread took the core from
    bool slowestPreempted = false;
};

std::map<std::tuple<Path, int, int, Change>, std::vector<Figures>> results;
// Every call's time (ns) in each run of a case: the runs play the same audio
// and changes, so call k of one run is call k of every other.
std::map<std::tuple<Path, int, int, Change>, std::vector<std::vector<std::int64_t>>> callTimes;

// -- The core --------------------------------------------------------------

// Per core of /proc/stat: idle ticks (idle and waiting for I/O) and all ticks.
std::map<int, std::pair<std::uint64_t, std::uint64_t>> coreTicks()
{
    std::map<int, std::pair<std::uint64_t, std::uint64_t>> ticks;
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream fields(line.substr(3));
        int core = 0;
        fields >> core;
        std::uint64_t value = 0, all = 0, idle = 0;
        for (int i = 0; fields >> value; ++i) {
            all += value;
            if (i == 3 || i == 4)
                idle += value;
        }
        ticks[core] = {idle, all};
    }
    return ticks;
}

cpu_set_t allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        CPU_ZERO(&set);
    return set;
}

// The core this process may use that was idlest over a quarter second, and
// its idle share; -1 when the kernel does not tell.
std::pair<int, double> idlestCore()
{
    const auto before = coreTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto after = coreTicks();
    const cpu_set_t allowed = allowedCores();
    int best = -1;
    double bestIdle = -1;
    for (const auto& [core, ticks] : after) {
        const auto was = before.find(core);
        if (was == before.end() || !CPU_ISSET(core, &allowed) || ticks.second <= was->second.second)
            continue;
        const double idle = (double)(ticks.first - was->second.first) / (double)(ticks.second - was->second.second);
        if (idle > bestIdle)
            best = core, bestIdle = idle;
    }
    return {best, bestIdle};
}

// Keeps the calling thread on `core`, or (keep = false) off it; false when
// the kernel refuses.
bool placeThread(int core, bool keep)
{
    cpu_set_t set = allowedCores();
    if (keep) {
        CPU_ZERO(&set);
        CPU_SET(core, &set);
    } else {
        CPU_CLR(core, &set);
        if (CPU_COUNT(&set) == 0)
            return false;
    }
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Context switches of the calling thread so far: those it made itself
// (waiting) and those forced on it (preempted).
std::pair<long, long> switchesSoFar()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

// Per call: 1 when it waited, 2 when it was preempted (or both).
enum : char { waitedFlag = 1, preemptedFlag = 2 };

// The processor's model and the number of cores, as the kernel names them.
std::string machine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model = "an unnamed processor";
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            model = line.substr(line.find(':') + 1);
            model.erase(0, model.find_first_not_of(' '));
            break;
        }
    }
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

double loadAverage()
{
    std::ifstream file("/proc/loadavg");
    double load = -1;
    file >> load;
    return load;
}

// -- One case --------------------------------------------------------------

// A new instance along the case's path, prepared as a host prepares it (on
// the message thread).
std::unique_ptr<juce::AudioProcessor> open(const Case& c)
{
    if (c.path == Path::processor) {
        auto instance = plugintest::makeInstance();
        instance->setNonRealtime(false);
        instance->prepareToPlay(c.rate, c.block);
        return instance;
    }
    const auto format = c.path == Path::vst3 ? PluginFormat::vst3 : PluginFormat::lv2;
    auto plugin = host->load(juce::File(c.path == Path::vst3 ? VANTIDE_BENCHMARK_VST3 : VANTIDE_BENCHMARK_LV2), format, c.rate, c.block);
    auto layout = plugin->getBusesLayout();
    layout.inputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    if (!plugin->setBusesLayout(layout))
        throw std::runtime_error("the plug-in refuses a stereo layout");
    plugin->setNonRealtime(false);
    prepareForPlayback(*plugin, c.rate, c.block);
    return plugin;
}

// The figures of a run from the time of every call (ns) and whether each
// was switched off the core (the flags above).
Figures judge(const std::vector<std::int64_t>& nanoseconds, const std::vector<char>& switched, double period)
{
    Figures f;
    f.calls = (std::int64_t)nanoseconds.size();
    if (f.calls == 0)
        return f;
    const auto slowest = std::max_element(nanoseconds.begin(), nanoseconds.end());
    f.slowest = (double)*slowest / 1000;
    f.slowestPreempted = (switched[(size_t)(slowest - nanoseconds.begin())] & preemptedFlag) != 0;
    auto sorted = nanoseconds;
    std::sort(sorted.begin(), sorted.end());
    // The nearest rank: at least 99 % of the calls took this long or less.
    f.p99 = (double)sorted[(size_t)std::ceil(0.99 * (double)f.calls) - 1] / 1000;
    double sum = 0;
    for (size_t k = 0; k < nanoseconds.size(); ++k) {
        sum += (double)nanoseconds[k];
        const bool over = (double)nanoseconds[k] > period * 1e9;
        f.over += over ? 1 : 0;
        f.overPreempted += over && switched[k] == preemptedFlag ? 1 : 0;
    }
    f.mean = sum / (double)f.calls / 1000;
    for (const char s : switched) {
        f.waited += (s & waitedFlag) != 0 ? 1 : 0;
        f.preempted += (s & preemptedFlag) != 0 ? 1 : 0;
    }
    return f;
}

// Runs on the audio thread: the start-up untimed, then the case's seconds
// of noise call by call, the choice toggled between two blocks every
// quarter second.
Figures play(juce::AudioProcessor& plugin, const Case& c, std::vector<std::int64_t>& nanoseconds)
{
    juce::AudioProcessorParameter* choice = nullptr;
    if (c.change != Change::steady && (choice = findParameter(plugin, changeName(c.change))) == nullptr)
        throw std::runtime_error(std::string("the plug-in has no parameter ") + changeName(c.change));

    juce::AudioBuffer<float> buffer(std::max({2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()}), c.block);
    juce::MidiBuffer midi;
    std::int64_t position = 0;
    plugintest::TestPlayHead playHead;
    playHead.playing = true;
    if (settings.playHead)
        plugin.setPlayHead(&playHead);
    const auto nextBlock = [&] {
        playHead.position = 100 + position;
        buffer.clear();
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < c.block; ++i)
                buffer.setSample(channel, i, plugintest::testSample(channel, position + i));
        position += c.block;
        midi.clear();
    };
    for (const auto startUp = startUpFrames(c.rate); position < startUp;) {
        nextBlock();
        plugin.processBlock(buffer, midi);
    }

    const auto calls = (size_t)std::ceil(settings.seconds * c.rate / c.block);
    nanoseconds.assign(calls, 0);
    std::vector<char> switched(calls);
    const auto changeEvery = (std::int64_t)std::llround(changeSeconds * c.rate);
    const int first = choice != nullptr ? juce::roundToInt(choice->getValue() * 2) : 0;
    const int second = (first + 1) % 3;
    std::int64_t nextChange = 0;
    bool atFirst = true;
    for (size_t k = 0; k < calls; ++k) {
        if (choice != nullptr && (std::int64_t)k * c.block >= nextChange) {
            atFirst = !atFirst;
            choice->setValueNotifyingHost((float)(atFirst ? first : second) / 2.0f);
            nextChange += changeEvery;
        }
        nextBlock();
        const auto switchesBefore = switchesSoFar();
        const auto start = std::chrono::steady_clock::now();
        plugin.processBlock(buffer, midi);
        const auto end = std::chrono::steady_clock::now();
        const auto switchesAfter = switchesSoFar();
        switched[k] = (char)((switchesAfter.first != switchesBefore.first ? waitedFlag : 0)
            | (switchesAfter.second != switchesBefore.second ? preemptedFlag : 0));
        nanoseconds[k] = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    return judge(nanoseconds, switched, c.period());
}

// Runs `work` on a thread of its own on the audio core while this (the
// message) thread serves the message loop.
template <typename Work>
void onAudioThread(Work&& work)
{
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread audio([&] {
        try {
            if (settings.core >= 0 && !placeThread(settings.core, true))
                throw std::runtime_error("cannot pin the audio thread to core " + std::to_string(settings.core));
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true);
    });
    while (!done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    audio.join();
    if (failure)
        std::rethrow_exception(failure);
}

void runCase(benchmark::State& state, const Case& c)
{
    Figures f;
    try {
        for (auto _ : state) {
            auto plugin = open(c);
            std::vector<std::int64_t> nanoseconds;
            onAudioThread([&] { f = play(*plugin, c, nanoseconds); });
            callTimes[c.key()].push_back(std::move(nanoseconds));
            plugin->releaseResources();
            state.SetIterationTime(f.mean * (double)f.calls / 1e6);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        anyFailed = true;
        return;
    }
    state.counters["period_us"] = c.period() * 1e6;
    state.counters["max_us"] = f.slowest;
    state.counters["p99_us"] = f.p99;
    state.counters["mean_us"] = f.mean;
    state.counters["over"] = (double)f.over;
    state.counters["calls"] = (double)f.calls;
    state.counters["waited"] = (double)f.waited;
    state.counters["preempted"] = (double)f.preempted;
    results[c.key()].push_back(f);
}

// -- The table -------------------------------------------------------------

std::string rateName(int rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g kHz", rate / 1000.0);
    return text;
}

// With two runs or more, the figures of every call at its least time over
// the runs. A delay from outside the process that no thread switch shows
// (a virtual machine's host taking the processor) lands on different calls
// in different runs, while what a call costs itself recurs in every run.
std::optional<Figures> leastOfRuns(Path path, int rate, int block, Change change)
{
    const auto found = callTimes.find({path, rate, block, change});
    if (found == callTimes.end() || found->second.size() < 2)
        return std::nullopt;
    std::vector<std::int64_t> least = found->second.front();
    for (const auto& run : found->second)
        for (size_t k = 0; k < least.size() && k < run.size(); ++k)
            least[k] = std::min(least[k], run[k]);
    return judge(least, std::vector<char>(least.size(), 0), (double)block / rate);
}

// Whether every call of the case kept within its period in at least one run
// (preempted calls left out), or at its least time over the runs; nullopt
// when the case did not run.
std::optional<bool> kept(Path path, int rate, int block, Change change)
{
    const auto found = results.find({path, rate, block, change});
    if (found == results.end())
        return std::nullopt;
    const auto least = leastOfRuns(path, rate, block, change);
    return (least && least->over == 0)
        || std::any_of(found->second.begin(), found->second.end(), [](const Figures& f) { return f.over == f.overPreempted; });
}

// The smallest host block from which up every measured case of `among` kept
// within its period: 0 when even the largest did not, -1 when none ran.
int smallestKept(Path path, int rate, std::initializer_list<Change> among)
{
    int smallest = -1;
    for (int block = largestBlock; block >= smallestBlock; block /= 2) {
        bool ran = false;
        for (const Change change : among)
            if (const auto k = kept(path, rate, block, change)) {
                if (!*k)
                    return std::max(smallest, 0);
                ran = true;
            }
        if (ran)
            smallest = block;
    }
    return smallest;
}

// The row of one run (the r-th) of every change at a rate and block, or
// (least) of every call at its least over the runs.
std::string row(Path path, int rate, int block, size_t r, bool least = false)
{
    char cell[160];
    std::snprintf(cell, sizeof cell, "| %s, %d%s | %.0f us |", rateName(rate).c_str(), block, least ? ", least" : "",
        (double)block / rate * 1e6);
    std::string text = cell;
    for (const Change change : changes) {
        const auto found = results.find({path, rate, block, change});
        const auto leastFigures = least ? leastOfRuns(path, rate, block, change) : std::nullopt;
        if (least ? !leastFigures : found == results.end() || r >= found->second.size()) {
            text += " - | - |";
            continue;
        }
        const auto& f = least ? *leastFigures : found->second[r];
        std::snprintf(cell, sizeof cell, " %.0f%s us (%.0f %%), %.0f us | %lld of %lld", f.slowest, f.slowestPreempted ? "!" : "",
            f.slowest / ((double)block / rate * 1e6) * 100, f.p99, (long long)f.over, (long long)f.calls);
        text += cell;
        if (f.overPreempted > 0)
            text += " (" + std::to_string(f.overPreempted) + "!)";
        if (f.waited > 0)
            text += " (" + std::to_string(f.waited) + " waited)";
        text += " |";
    }
    return text;
}

void printTables()
{
    std::printf("\nMachine: %s.\n", machine().c_str());
    for (const Path path : settings.paths) {
        bool any = false;
        for (const auto& [key, runs] : results)
            any = any || std::get<0>(key) == path;
        if (!any)
            continue;
        std::printf("\n%s: each call's time over %g s of noise per case, the audio thread on core %s%s\n", pathName(path), settings.seconds,
            settings.where.c_str(), settings.playHead ? ", on a host's timeline" : "");
        std::printf("| rate, host block | period |");
        for (const Change change : changes)
            std::printf(" %s: max (of the period), p99 | calls over the period |",
                change == Change::steady ? "steady" : (std::string(changeName(change)) + " changes").c_str());
        std::printf("\n|---|---|---|---|---|---|---|---|\n");
        for (const int rate : rates)
            for (int block = smallestBlock; block <= largestBlock; block *= 2) {
                size_t runs = 0;
                for (const Change change : changes)
                    if (const auto found = results.find({path, rate, block, change}); found != results.end())
                        runs = std::max(runs, found->second.size());
                for (size_t r = 0; r < runs; ++r)
                    std::printf("%s\n", row(path, rate, block, r).c_str());
                if (runs >= 2)
                    std::printf("%s\n", row(path, rate, block, 0, true).c_str());
            }
        const auto verdict = [&](const char* what, std::initializer_list<Change> among) {
            std::string text;
            for (const int rate : rates)
                if (const int smallest = smallestKept(path, rate, among); smallest >= 0)
                    text += (text.empty() ? " " : ", ") + rateName(rate) + ": "
                        + (smallest > 0 ? std::to_string(smallest) : "none measured");
            if (!text.empty())
                std::printf("Every call within its period, %s, down to host blocks of%s.\n", what, text.c_str());
        };
        verdict("steady", {Change::steady});
        verdict("steady and during changes", {Change::steady, Change::sphere, Change::contour});
        std::printf("(From the largest block down, every block measured; each case judged on its best run, preempted calls left out,\n"
                    "or on the \"least\" row: each call at its least time over the runs.)\n");
    }
    std::printf(
        "\"!\": the slowest call was preempted; \"(n!)\": n of the calls over the period were; \"(n waited)\": calls gave up the core.\n"
        "Load average at the end: %.2f.\n",
        loadAverage());
}

int parseSettings(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = arg.substr(std::min(arg.size(), arg.find('=') + 1));
        try {
            if (arg.rfind("--seconds=", 0) == 0 && (settings.seconds = std::stod(value)) > 0)
                continue;
            if (arg.rfind("--core=", 0) == 0 && (settings.core = std::stoi(value)) >= 0)
                continue;
            if (arg == "--play-head") {
                settings.playHead = true;
                continue;
            }
            if (arg.rfind("--paths=", 0) == 0) {
                settings.paths.clear();
                std::istringstream names(value);
                for (std::string name; std::getline(names, name, ',');) {
                    const Path known[] = {Path::processor, Path::vst3, Path::lv2};
                    const auto found = std::find_if(std::begin(known), std::end(known), [&](Path p) { return name == pathName(p); });
                    if (found == std::end(known))
                        throw std::invalid_argument(name);
                    settings.paths.push_back(*found);
                }
                if (!settings.paths.empty())
                    continue;
            }
        } catch (const std::exception&) {
        }
        std::fprintf(stderr,
            "%s: unknown or bad option %s\n"
            "Options: --seconds=S (audio timed per case, default 3), --core=N (the audio thread's core, default the idlest),\n"
            "--paths=processor,vst3,lv2 (default processor,vst3), --play-head (the host gives its timeline), and Google Benchmark's\n"
            "--benchmark_* options.\n",
            argv[0], arg.c_str());
        return 2;
    }
    return 0;
}

} // namespace

// The framework lives for the whole run and the host goes before it.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const int status = parseSettings(argc, argv))
        return status;

    const cpu_set_t allowed = allowedCores();
    if (settings.core >= CPU_SETSIZE || (settings.core >= 0 && !CPU_ISSET(settings.core, &allowed))) {
        std::fprintf(stderr, "%s: this process may not run on core %d\n", argv[0], settings.core);
        return 2;
    }
    double idle = -1;
    if (settings.core < 0)
        std::tie(settings.core, idle) = idlestCore();
    if (settings.core >= 0) {
        // The main thread, and every thread it starts but the audio thread, stay off the audio core.
        placeThread(settings.core, false);
        settings.where = std::to_string(settings.core)
            + (idle >= 0 ? " (" + std::to_string((int)std::lround(idle * 100)) + " % idle before the run)" : "");
    }
    benchmark::AddCustomContext("machine", machine());
    benchmark::AddCustomContext("audio_core", settings.where);
    benchmark::AddCustomContext("load_average", std::to_string(loadAverage()));
    benchmark::AddCustomContext("seconds_per_case", std::to_string(settings.seconds));

    juce::ScopedJuceInitialiser_GUI framework;
    host = std::make_unique<PluginHost>();
    for (const Path path : settings.paths)
        for (const int rate : rates)
            for (int block = smallestBlock; block <= largestBlock; block *= 2)
                for (const Change change : changes) {
                    const Case c{path, rate, block, change};
                    const std::string name = std::string("worstCallback/") + pathName(path) + "/" + std::to_string(rate) + "/"
                        + std::to_string(block) + "/" + changeName(change);
                    benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) { runCase(state, c); })
                        ->Iterations(1)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
                }
    const auto ran = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTables();
    host.reset();
    return ran > 0 && !anyFailed ? 0 : 1;
}
