// Prints, stage by stage, how much the effect's output depends on where its
// input falls on the patch's own block grid (GridPhase.h): for each rate and
// setting, each stage alone, the whole patch, and the whole patch through a
// SPHERE change and a bypass switched on and off, the worst peak difference
// (dB against the output's peak) over shifts of the input that are not whole
// blocks, for each test signal, and the same for a shift of one whole block.
//
//   grid_phase_table [--rates 44100,48000,88200,96000,192000] [--settings 0/0,1/1]
//                    [--play-head] [--quick]
//
// --play-head places every run's input at the same position of a host's
// timeline, as a play head does while the transport plays (GridPhase.h).
// --quick measures one shift and two signals at the first rate and setting
// (the smoke run of the test suite).
#include "GridPhase.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

using namespace gridphase;

namespace {

struct Options {
    std::vector<SampleRate> rates{44100, 48000, 88200, 96000, 192000};
    std::vector<Setting> settings{{0, 0}, {1, 1}};
    std::vector<Signal> signals{std::begin(kSignals), std::end(kSignals)};
    bool playHead = false;
    bool quick = false;
};

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--play-head") {
            options.playHead = true;
        } else if ((arg == "--rates" || arg == "--settings") && i + 1 < argc) {
            std::stringstream items(argv[++i]);
            std::string item;
            if (arg == "--rates")
                options.rates.clear();
            else
                options.settings.clear();
            while (std::getline(items, item, ',')) {
                if (arg == "--rates") {
                    options.rates.push_back(std::atof(item.c_str()));
                } else {
                    int sphere = 0, contour = 0;
                    if (std::sscanf(item.c_str(), "%d/%d", &sphere, &contour) != 2 || sphere < 0 || sphere > 2 || contour < 0
                        || contour > 2)
                        return false;
                    options.settings.push_back({sphere, contour});
                }
            }
        } else {
            return false;
        }
    }
    for (const SampleRate rate : options.rates)
        if (EffectPatch::blockSizeFor(rate) == 0 || !(rate > 0))
            return false;
    if (options.quick) {
        options.rates.resize(1);
        options.settings.resize(1);
        options.signals = {Signal::music, Signal::softBursts};
    }
    return !options.rates.empty() && !options.settings.empty();
}

std::string cell(const Difference& d)
{
    char text[32];
    if (d.peak == 0)
        std::snprintf(text, sizeof text, "-");
    else if (d.difference == 0)
        std::snprintf(text, sizeof text, "exact");
    else
        std::snprintf(text, sizeof text, "%.0f dB", d.decibels());
    return text;
}

// One row of the table: the worst difference for each signal over the
// shifts inside a block, and over every signal for the whole-block shift.
struct Row {
    std::string label;
    std::map<Signal, Difference> inside;
    Difference wholeBlock;
};

void print(const std::vector<Row>& rows, const std::vector<Signal>& signals)
{
    std::printf("| %-30s |", "stage");
    for (const Signal s : signals)
        std::printf(" %-11s |", signalName(s));
    std::printf(" %-11s |\n|%s|", "one block", std::string(32, '-').c_str());
    for (std::size_t k = 0; k <= signals.size(); ++k)
        std::printf("%s|", std::string(13, '-').c_str());
    std::printf("\n");
    for (const Row& row : rows) {
        std::printf("| %-30s |", row.label.c_str());
        for (const Signal s : signals) {
            const auto found = row.inside.find(s);
            std::printf(" %-11s |", found != row.inside.end() ? cell(found->second).c_str() : "");
        }
        std::printf(" %-11s |\n", cell(row.wholeBlock).c_str());
    }
    std::fflush(stdout);
}

// The settled patches of one measurement: the first at the grid's own phase,
// then one per shift.
std::vector<std::unique_ptr<SettledPatch>> settledPatches(SampleRate rate, Setting setting, Index count)
{
    std::vector<std::unique_ptr<SettledPatch>> patches;
    for (Index k = 0; k < count; ++k)
        patches.push_back(std::make_unique<SettledPatch>(rate, setting));
    return patches;
}

void measure(SampleRate rate, Setting setting, const Options& options)
{
    const Index block = EffectPatch::blockSizeFor(rate);
    std::vector<Index> shifts = shiftsFor(block);
    if (options.quick)
        shifts.resize(1);
    std::vector<Index> all{0};
    all.insert(all.end(), shifts.begin(), shifts.end());
    all.push_back(block);

    const Stream stream = makeStream(rate, options.signals);
    const Index length = stream.samples[0].size() + block;
    std::vector<Channels> inputs;
    for (const Index shift : all)
        inputs.push_back(delayed(stream.samples, shift, length));
    // With a play head, every run's signal starts at the timeline's 0.
    std::vector<std::optional<std::int64_t>> timelines;
    for (const Index shift : all)
        timelines.push_back(options.playHead ? std::optional<std::int64_t>(-static_cast<std::int64_t>(shift)) : std::nullopt);

    std::printf("\n%.0f Hz (block %zu; shifts", rate, block);
    for (const Index s : shifts)
        std::printf(" %zu", s);
    std::printf("), SPHERE %d CONTOUR %d\n\n", setting.sphere, setting.contour);

    std::vector<Row> rows;
    // Every output against the first, segment by segment.
    auto judge = [&](Row& row, const std::vector<Channels>& outs, const std::vector<Stream::Segment>& segments) {
        for (std::size_t k = 1; k < all.size(); ++k)
            for (const Stream::Segment& segment : segments) {
                const Difference d = compare(outs[0], outs[k], all[k], segment.start, segment.length);
                if (all[k] == block)
                    row.wholeBlock.take(d);
                else
                    row.inside[segment.signal].take(d);
            }
    };

    {
        auto patches = settledPatches(rate, setting, all.size());
        for (const Stage& stage : stages()) {
            Row row{stage.label, {}, {}};
            for (const char* child : stage.children) {
                std::vector<Channels> outs;
                for (std::size_t k = 0; k < all.size(); ++k)
                    outs.push_back(patches[k]->runChild(child, inputs[k], stage.feed, stage.compared, timelines[k]));
                judge(row, outs, stream.segments);
            }
            rows.push_back(row);
        }
    }
    {
        auto patches = settledPatches(rate, setting, all.size());
        Row row{"whole patch", {}, {}};
        std::vector<Channels> outs;
        for (std::size_t k = 0; k < all.size(); ++k)
            outs.push_back(patches[k]->runTop(inputs[k], timelines[k]));
        judge(row, outs, stream.segments);
        rows.push_back(row);
    }

    // The top level's ramps at work: a SPHERE change half a second into the
    // music and the sine, and bypass on for a second from there, at the same
    // point of the signal in every run.
    struct Change {
        const char* label;
        std::vector<std::pair<ParameterIndex, double>> values; // one per second
    };
    const Change changes[] = {
        {"whole patch, SPHERE change", {{parameters::sphere, (setting.sphere + 1) % 3}}},
        {"whole patch, bypass on, off", {{parameters::bypass, 1}, {parameters::bypass, 0}}},
    };
    const double at = 0.5;
    for (const Change& change : changes) {
        Row row{change.label, {}, {}};
        for (const Signal signal : {Signal::music, Signal::sine}) {
            if (std::find(options.signals.begin(), options.signals.end(), signal) == options.signals.end())
                continue;
            const Stream alone = makeStream(rate, {signal});
            auto patches = settledPatches(rate, setting, all.size());
            std::vector<Channels> outs;
            for (std::size_t k = 0; k < all.size(); ++k) {
                SettledPatch& patch = *patches[k];
                const MillisecondTime start = patch.now();
                for (std::size_t v = 0; v < change.values.size(); ++v) {
                    const double sample = static_cast<double>(all[k]) + (at + static_cast<double>(v)) * rate;
                    patch.client().setParameterValue(change.values[v].first, change.values[v].second, start + sample * 1000.0 / rate);
                }
                outs.push_back(patch.runTop(delayed(alone.samples, all[k], alone.samples[0].size() + block), timelines[k]));
            }
            judge(row, outs, alone.segments);
        }
        rows.push_back(row);
    }
    print(rows, options.signals);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--rates R,...] [--settings SPHERE/CONTOUR,...] [--play-head] [--quick]\n", argv[0]);
        return 2;
    }
    // As the plug-in runs the patch.
    const juce::ScopedNoDenormals noDenormals;
    std::printf("Peak difference against the output's peak when the input starts that many samples later on the patch's block grid\n"
                "(worst over the shifts inside a block; \"one block\": a shift of a whole block, every signal)%s.\n",
        options.playHead ? ", the input at the same place of a host's timeline in every run" : "");
    for (const SampleRate rate : options.rates)
        for (const Setting setting : options.settings)
            measure(rate, setting, options);
    return 0;
}
