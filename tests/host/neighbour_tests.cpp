// Another program at work in the folders of a render, at every step the
// render program takes on its files: the run is stopped just before and just
// after each step (see StopPoints.cpp), another program changes a name the
// run uses, and the run goes on. Whatever the other program does, the output
// and the saved state end up holding what they held or the run's complete
// output, what the other program put anywhere stays where it put it, the run
// says which in its exit status and its message, and it leaves no descriptor
// open. Once for each kind of file system the run may meet.
#include "RenderScene.h"

#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace vantide::testing;

// The run's names, relative to its folder: a new folder for the output, a
// saved state that is replaced.
const std::string input = "in.wav";
const std::string outputFolder = "made";
const std::string output = "made/o.wav";
const std::string state = "s.bin";
const std::string movedAside = "made.aside"; // where the other program moves the output's folder

std::string parentOf(const std::string& name) { return name.find('/') == std::string::npos ? "" : name.substr(0, name.rfind('/')); }
std::string lastOf(const std::string& name) { return name.substr(name.rfind('/') + 1); }

// A run's part names by symbol. The program makes them unpredictable, so
// each run's are named by the order in which they first appear among its
// steps: the output's first "made/.o.wav.part", its second
// "made/.o.wav.part2", ..., the state's ".s.bin.part", ...
class PartSymbols {
public:
    // `name` (relative to the run's folder) as its symbol: a part name of the
    // output or the state takes the next symbol of its file when first seen;
    // any other name stands for itself.
    std::string symbolOf(const std::string& name)
    {
        const bool ofOutput = parentOf(name) == outputFolder && isPartName(lastOf(name), "o.wav");
        if (!ofOutput && !(parentOf(name).empty() && isPartName(name, state)))
            return name;
        if (const auto known = symbols.find(name); known != symbols.end())
            return known->second;
        const int n = ++(ofOutput ? outputs : states);
        const auto symbol = (ofOutput ? outputFolder + "/.o.wav.part" : "." + state + ".part") + (n == 1 ? std::string() : std::to_string(n));
        symbols[name] = symbol;
        names[symbol] = name;
        return symbol;
    }
    static bool isSymbol(const std::string& name) { return name.find(".part") != std::string::npos; }
    // The symbols of the names a file was made or linked at: the run's part
    // files and second names, not the fresh names it moves what it removes
    // to for a moment, which no program can tell.
    std::set<std::string> made;
    // The name `symbol` stands for in the run, or an empty text where it
    // stands for none yet.
    std::string nameOf(const std::string& symbol) const
    {
        const auto found = names.find(symbol);
        return found != names.end() ? found->second : isSymbol(symbol) ? std::string() : symbol;
    }

private:
    std::map<std::string, std::string> symbols, names;
    int outputs = 0, states = 0;
};

// A run costs a tenth of a second, and the program takes some seventy steps
// on its files, where some ten deeds apply: two deeds at each point, the
// next in turn, so that every deed meets every step now and then; under the
// sanitizers, where a run costs five times as much, one at every third point.
constexpr std::size_t deedsAtAPoint = sanitized ? 1 : 2;
constexpr std::size_t pointsApart = sanitized ? 3 : 1;

// A kind of file system, as preloaded libraries make the run see it.
struct FileSystemKind {
    const char* name;
    const char* lacks; // what it lacks (VANTIDE_FS_LACKS), or none
    bool foldsCase;    // the output's folder takes names in any case for one
};

const FileSystemKind fileSystemKinds[] = {
    {"plain", nullptr, false},
    {"no rename flags", "renameflags", false},
    {"no rename flags and no links", "renameflags,links", false},
    {"no nameless files", "tmpfile", false},
    {"names that ignore case", nullptr, true},
};

// The render of `in.wav` into `made/o.wav` with the state saved over
// `s.bin`, run in `scene` as on a file system of `kind`; its steps, and the
// descriptors it leaves open, written to the files named; the step `failAt`
// (see StopPoints.cpp), where given, failing.
struct RenderRun {
    std::vector<std::string> command;
    ChildOptions options;

    RenderRun(const FileSystemKind& kind, const Scene& scene, const std::string& point, const std::string& stepLog,
        const std::string& descriptorLog, const std::string& failAt)
    {
        // On a folder that ignores case the output is asked for in capitals.
        // SPHERE 2 halves the input: the output is no copy of it.
        command = renderIn(scene.path,
            {"--force", "--sphere", "2", "--tail", "0", "--state-out", state, input, kind.foldsCase ? "made/O.WAV" : output});
        std::string preload = VANTIDE_STOP_POINTS;
        if (kind.foldsCase) {
            preload += std::string(" ") + VANTIDE_FOLDED_NAMES;
            options.environment.push_back("VANTIDE_FOLDED_FOLDER=" + scene / outputFolder + ":" + scene / movedAside);
        }
        options.environment.insert(options.environment.end(), {"LD_PRELOAD=" + preload, "VANTIDE_STOP_AT=" + point,
            "VANTIDE_STEPS_UNDER=" + scene.path, "VANTIDE_STEP_LOG=" + stepLog, "VANTIDE_FAIL_AT=" + failAt, preloadedSanitizers()});
        options = listingDescriptors(lacking(kind.lacks != nullptr ? kind.lacks : "", options), descriptorLog);
    }
};

// What the other program does at a pause.
enum class Deed { renameOnto, remove, link, folder, replaceFolder };

struct Act {
    Deed deed;
    std::string name; // the name it acts on

    std::string said() const
    {
        switch (deed) {
        case Deed::renameOnto: return "a file of its own renamed onto " + name;
        case Deed::remove: return name + " removed";
        case Deed::link: return "a link to a file of its own put at " + name;
        case Deed::folder: return "a folder put at " + name;
        case Deed::replaceFolder: return name + " moved aside and another folder put there";
        }
        return {};
    }
};

// What an act changed: the names where it put something of its own, those
// whose file it replaced or removed, and whether it moved the output's
// folder aside.
struct Effect {
    std::set<std::string> placed;
    std::set<std::string> destroyed;
    bool movedFolder = false;
    bool any() const { return !placed.empty() || !destroyed.empty() || movedFolder; }
};

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Does `act` in `scene`, as another program would; a part name is acted on
// by the name it stands for in `symbols` (none where the run has not made it
// yet: another program cannot tell it).
Effect perform(Act act, const Scene& scene, const PartSymbols& symbols)
{
    Effect effect;
    act.name = symbols.nameOf(act.name);
    if (act.name.empty())
        return effect;
    const auto at = scene / act.name;
    const auto temporary = scene / ".neighbour";
    const bool was = exists(at);
    const auto put = [&](const std::string& made) {
        if (::rename(made.c_str(), at.c_str()) != 0) {
            ::unlink(made.c_str());
            return false;
        }
        effect.placed.insert(act.name);
        if (was)
            effect.destroyed.insert(act.name);
        return true;
    };
    if (act.deed != Deed::replaceFolder && !isFolder(scene / parentOf(act.name)))
        return effect; // its folder is not there (yet)
    switch (act.deed) {
    case Deed::renameOnto:
        writeBytes(temporary, "the other program's file at " + act.name);
        put(temporary);
        break;
    case Deed::remove:
        if (::unlink(at.c_str()) == 0)
            effect.destroyed.insert(act.name);
        break;
    case Deed::link:
        writeBytes(scene / "theirs", "the other program's own file");
        if (::symlink((scene / "theirs").c_str(), temporary.c_str()) == 0 && put(temporary))
            effect.placed.insert("theirs");
        else
            ::unlink((scene / "theirs").c_str());
        break;
    case Deed::folder:
        if (was && !isFolder(at) && ::unlink(at.c_str()) == 0)
            effect.destroyed.insert(act.name);
        if (::mkdir(at.c_str(), 0755) == 0)
            effect.placed.insert(act.name);
        break;
    case Deed::replaceFolder:
        if (isFolder(at) && ::rename(at.c_str(), (scene / movedAside).c_str()) == 0) {
            effect.movedFolder = true;
            if (::mkdir(at.c_str(), 0755) == 0)
                effect.placed.insert(act.name);
        }
        break;
    }
    return effect;
}

// A step the run took, as the stop points logged it: its kind, its number
// among those of its kind, whether it was on the output's files, and the
// names of the run's that stood just before it and just after it (in a run
// alone).
struct Step {
    std::string kind;
    int number;
    bool onOutput;
    std::string line;
    std::set<std::string> namesBefore, namesAfter;
};

std::vector<Step> readSteps(const std::string& log, const std::string& folder, Tree atStart, bool foldsCase, PartSymbols& symbols)
{
    std::vector<Step> steps;
    std::map<std::string, int> counts;
    std::set<std::string> names;
    for (const auto& entry : atStart)
        names.insert(entry.first);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        // The step's kind, then one or two paths, each absolute (a nameless
        // file's path ends in " (deleted)").
        const auto kind = line.substr(0, line.find(' '));
        const auto paths = line.substr(std::min(line.size(), kind.size() + 1));
        const auto second = paths.find(" /");
        const auto from = paths.substr(0, second), to = second == std::string::npos ? std::string() : paths.substr(second + 1);
        // As the folder's own names (in small letters where it ignores case),
        // a part name by its symbol.
        const auto inside = [&](const std::string& path) {
            auto name = path.rfind(folder + "/", 0) == 0 ? path.substr(folder.size() + 1) : std::string();
            if (foldsCase && parentOf(name) == outputFolder)
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return symbols.symbolOf(name);
        };
        Step step{kind, ++counts[kind], line.find(folder + "/" + outputFolder) != std::string::npos, line, names, {}};
        // What the step makes and takes away, as its kind says.
        if (kind == "folder" || kind == "create")
            symbols.made.insert(*names.insert(inside(from)).first);
        else if (kind == "link")
            symbols.made.insert(*names.insert(inside(to)).first);
        else if (kind == "rename" || kind == "rename-noreplace") {
            names.erase(inside(from));
            names.insert(inside(to));
        } else if (kind == "remove" || kind == "remove-folder")
            names.erase(inside(from));
        step.namesAfter = names;
        steps.push_back(step);
    }
    return steps;
}

// The hash part of a snapshot's entry for a file.
std::string hashOf(const std::string& entry) { return entry.substr(0, entry.find(',')); }

// What a run without another program writes: its files' hashes.
struct Reference {
    std::string outputHash, stateHash;
};

// A run with another program at work: what the run said, and its folder
// before it, at the pause, once the other program acted and at the end.
struct Outcome {
    ChildResult result;
    Tree before, atPause, afterAct, after;
    Effect effect;           // what the other program changed
    std::string descriptors; // those the run left open
    bool paused = false;     // whether the run reached the point
};

// The folder of one run, and one more for what its preloaded library writes.
struct Case {
    Scene scene, logs;
    Case()
    {
        writeBytes(scene / input, inputBytes());
        writeBytes(scene / state, "the state kept from before");
    }
};

// Runs the render stopped at `point` (none: not stopped), `act` done there,
// the step `failAt` (where given) failing.
Outcome runOnce(const FileSystemKind& kind, const std::string& point, const std::optional<Act>& act, Case& c, const std::string& failAt)
{
    Outcome o;
    const RenderRun run(kind, c.scene, point, c.logs / "steps", c.logs / "descriptors", failAt);
    o.before = snapshot(c.scene.path);
    ChildProgram child(run.command, run.options);
    if (!point.empty()) {
        o.paused = child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2));
        o.atPause = snapshot(c.scene.path);
        if (o.paused && act) {
            PartSymbols live; // the run's own part names so far
            readSteps(c.logs / "steps", c.scene.path, o.before, kind.foldsCase, live);
            o.effect = perform(*act, c.scene, live);
        }
        o.afterAct = snapshot(c.scene.path);
        child.signal(SIGCONT);
    }
    o.result = child.wait(std::chrono::minutes(2));
    o.after = snapshot(c.scene.path);
    o.descriptors = descriptorsLeftOpen(c.logs / "descriptors");
    return o;
}

// The run alone on `kind`, in `c`: what it did, and the steps it took.
struct Alone {
    Outcome outcome;
    std::vector<Step> steps;
    PartSymbols symbols;
};

Alone runAlone(const FileSystemKind& kind, Case& c, const std::string& failAt = "")
{
    Alone alone{runOnce(kind, "", std::nullopt, c, failAt), {}, {}};
    EXPECT_EQ(alone.outcome.result.status, failAt.empty() ? 0 : 1) << alone.outcome.result.output;
    alone.steps = readSteps(c.logs / "steps", c.scene.path, alone.outcome.before, kind.foldsCase, alone.symbols);
    EXPECT_FALSE(alone.steps.empty()) << "the stop points saw no step";
    return alone;
}

// What the other program may bring about at a point beyond the rules above,
// where the run cannot stop it (see README.md, "File systems" and "Another
// program at work").
struct Leeway {
    // In the moment that a file system without the rename flags leaves open
    // between the run's last check and a plain rename: the rename may take
    // what the other program put at the part name to the target's name, or
    // replace what it put at the target's name, and the file replaced may
    // be lost or kept aside.
    bool openMoment = false;
    // After a step that gives a file its name, and after the final one: the
    // run may take what the other program put at a published name for what
    // it would have put at the part name in the moment before (the two
    // cannot be told apart), and give it the part name.
    bool published = false;
};

// Every way in which `o` breaks the rules above, one line each, beyond what
// `leeway` allows.
std::vector<std::string> judge(const Outcome& o, const Reference& reference, const Leeway& leeway)
{
    std::vector<std::string> wrong;
    const auto& end = o.after;
    const auto at = [](const Tree& tree, const std::string& name) { return tree.count(name) != 0 ? tree.at(name) : std::string(); };
    const auto isRun = [&](const std::string& entry) {
        return !entry.empty() && (hashOf(entry) == reference.outputHash || hashOf(entry) == reference.stateHash);
    };
    const bool written = o.result.status == 0;

    // The other program's files stay where it put them, as it put them.
    std::set<std::string> theirs = o.effect.placed;
    for (const auto& name : theirs)
        if (!leeway.openMoment && !leeway.published && (at(end, name) != at(o.afterAct, name) || at(end, name).empty()))
            wrong.push_back("the other program's " + name + " was moved, replaced or removed");
    // Where a name already held the run's file when the other program
    // replaced it, removed it or moved its folder, the run cannot bring it back.
    const auto lostAfterPublishing = [&](const std::string& name) {
        return isRun(at(o.atPause, name)) && (o.effect.destroyed.count(name) != 0 || (o.effect.movedFolder && name == output));
    };
    // The state kept from before, wherever the run had it at the pause.
    std::string keptAt;
    for (const auto& [name, what] : o.atPause)
        if (what == at(o.before, state))
            keptAt = name;
    const bool keptLost = keptAt.empty() || o.effect.destroyed.count(keptAt) != 0;
    const bool stateTaken = theirs.count(state) != 0;

    if (at(end, input) != at(o.before, input))
        wrong.push_back("the input changed");
    if (written) {
        if (hashOf(at(end, output)) != reference.outputHash && !lostAfterPublishing(output))
            wrong.push_back("exit status 0, but " + output + " is not the run's output");
        if (hashOf(at(end, state)) != reference.stateHash && !lostAfterPublishing(state))
            wrong.push_back("exit status 0, but " + state + " is not the run's state");
        if (o.result.output.find("latency: ") == std::string::npos)
            wrong.push_back("exit status 0 without the render's report");
    } else {
        if (o.result.status != 1)
            wrong.push_back("exit status " + std::to_string(o.result.status) + (o.result.signal != 0 ? " (signal " + std::to_string(o.result.signal) + ")" : ""));
        if (o.result.output.rfind("vantide-render: ", 0) != 0 || o.result.output.find('\n') != o.result.output.size() - 1)
            wrong.push_back("not one line");
        for (const auto& [name, what] : end)
            if (isRun(what))
                wrong.push_back("nothing written, but " + visible(name) + " holds the run's file");
        if (!keptLost && !stateTaken && !leeway.openMoment && at(end, state) != at(o.before, state))
            wrong.push_back("nothing written, but " + state + " does not hold the state kept from before");
    }
    // Nothing else is left: no part file, no file of the run where it was
    // not asked for, no folder made for nothing.
    const auto holdsAnything = [&](const std::string& folder) {
        return end.upper_bound(folder + "/") != end.end() && end.upper_bound(folder + "/")->first.rfind(folder + "/", 0) == 0;
    };
    for (const auto& [name, what] : end) {
        const bool allowed = name == input || theirs.count(name) != 0 || name == state
            || (name == output && (written || leeway.openMoment))
            || (name == outputFolder && (written || holdsAnything(name)))
            || name == movedAside
            || (name == movedAside + "/o.wav" && lostAfterPublishing(output) && hashOf(what) == reference.outputHash)
            || ((stateTaken || leeway.openMoment) && name == keptAt && what == at(o.before, state))
            || (leeway.published && std::any_of(theirs.begin(), theirs.end(), [&](const std::string& t) { return what == at(o.afterAct, t); }));
        if (!allowed)
            wrong.push_back(visible(name) + " was left (" + (isRun(what) ? "the run's file" : what == at(o.before, state) ? "the state kept from before" : what) + ")");
    }
    if (!o.descriptors.empty())
        wrong.push_back("descriptors left open at exit: " + o.descriptors);
    return wrong;
}

std::string oneLine(std::string text)
{
    for (auto& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

// Names the kind in the test's messages.
void PrintTo(const FileSystemKind& kind, std::ostream* out) { *out << kind.name; }

class AnotherProgram : public ::testing::TestWithParam<FileSystemKind> {};

TEST_P(AnotherProgram, NeverMakesTheRunPublishRemoveOrLoseAFileAtAnyStep)
{
    const auto& kind = GetParam();

    // The run alone: its steps, and its files to compare with.
    Case first;
    const auto [alone, steps, symbols] = runAlone(kind, first);
    ASSERT_FALSE(HasFailure());
    {
        // The output read back is the input (4800 frames of 0.1) halved: an
        // outside reading.
        SF_INFO info{};
        SNDFILE* file = sf_open((first.scene / output).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
        EXPECT_EQ(sf_readf_float(file, samples.data(), info.frames), info.frames);
        sf_close(file);
        EXPECT_EQ(info.frames, 4800);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.05f), static_cast<long>(samples.size()));
    }
    EXPECT_EQ(alone.descriptors, "");
    const Reference reference{hashOf(alone.after.at(output)), hashOf(alone.after.at(state))};

    struct Combination {
        std::string point;
        std::string step;
        Act act;
        Leeway leeway;
        std::string failAt; // the step that fails in the run, or none
    };
    // The last step that gives the output or the state its name (tried or
    // done): after it, every file is published.
    const auto names = [&](const Step& step) {
        const auto endsWith = [&](const std::string& name) {
            const auto whole = " " + first.scene / name;
            return step.line.size() >= whole.size() && step.line.compare(step.line.size() - whole.size(), whole.size(), whole) == 0;
        };
        return (step.kind == "rename" || step.kind == "rename-noreplace" || step.kind == "rename-exchange" || step.kind == "link")
            && (endsWith(state) || endsWith(kind.foldsCase ? "made/O.WAV" : output));
    };
    const auto lastNaming = std::find_if(steps.rbegin(), steps.rend(), names);
    ASSERT_NE(lastNaming, steps.rend()) << "no step gave a file its name";
    const auto finalNaming = lastNaming.base() - 1;
    const bool renameFlags = kind.lacks == nullptr || std::string(kind.lacks).find("renameflags") == std::string::npos;
    // At each point, each deed on a part name of the file the step is on,
    // on the output's name and on the state's, and the output's folder
    // replaced; none where it would change nothing (a name removed that is
    // not there, anything in a folder not made yet). A link is followed at
    // the output's and the state's names only: at a part name it is one more
    // file of another program's. Deeds taken in turn: `perPoint` at each
    // point of a step that changes names, one at a point of a step that
    // changes none (a lock, a mark, a sync: the names stand as at the point
    // before), one at every fourth point of a probe's (its steps are on its
    // own folder, where no other program acts, and one moment of it is much
    // like the next); under the sanitizers a third of that.
    std::vector<Combination> combinations;
    std::size_t turn = 0, points = 0;
    const auto addPoints = [&](const std::vector<Step>& taken, std::vector<Step>::const_iterator from,
                               std::vector<Step>::const_iterator published, const PartSymbols& named, const std::string& failAt,
                               std::size_t perPoint) {
        for (auto step = from; step != taken.end(); ++step)
            for (const bool before : {true, false}) {
                const auto point = (before ? "before:" : "after:") + step->kind + "@" + std::to_string(step->number);
                const auto& standing = before ? step->namesBefore : step->namesAfter;
                const bool folderMade = standing.count(outputFolder) != 0;
                // Right after a step that gives a file its name, what another
                // program puts there cannot be told from what it put at the part
                // name just before.
                const Leeway leeway{!renameFlags && before && step->kind == "rename",
                    before ? step > published : (step >= published || names(*step))};
                // The part names of the file the step is on that stand then:
                // another program cannot tell one before the run has made it.
                std::vector<std::string> actedOn;
                for (const auto& name : standing)
                    if (PartSymbols::isSymbol(name) && named.made.count(name) != 0 && (parentOf(name) == outputFolder) == step->onOutput)
                        actedOn.push_back(name);
                actedOn.insert(actedOn.end(), {output, state});
                std::vector<Combination> here;
                for (const auto& name : actedOn)
                    for (const auto deed : {Deed::renameOnto, Deed::remove, Deed::link, Deed::folder}) {
                        const bool part = PartSymbols::isSymbol(name);
                        if ((deed == Deed::remove && standing.count(name) == 0) || (deed == Deed::link && part)
                            || (!folderMade && parentOf(name) == outputFolder))
                            continue;
                        here.push_back({point, step->line, {deed, name}, leeway, failAt});
                    }
                if (folderMade)
                    here.push_back({point, step->line, {Deed::replaceFolder, outputFolder}, leeway, failAt});
                const auto atProbe = step->line.find("/.vantide-render-probe-") != std::string::npos;
                const bool namesNothing = step->namesBefore == step->namesAfter && step->kind != "rename-exchange";
                const auto apart = atProbe ? 4 * pointsApart : pointsApart;
                for (std::size_t d = 0; points++ % apart == 0 && d < (atProbe || namesNothing ? 1 : perPoint) && d < here.size(); ++d)
                    combinations.push_back(here[turn++ % here.size()]);
            }
    };
    // From the first step on the run's own files: what another program
    // does before the run has looked at its names is no race.
    const auto ownFile = [&](const Step& step) {
        return step.line.find(first.scene / outputFolder) != std::string::npos || step.line.find(state) != std::string::npos;
    };
    addPoints(steps, std::find_if(steps.begin(), steps.end(), ownFile), finalNaming, symbols, "", deedsAtAPoint);
    // The run once more, its last step that gives a file its name failing
    // (as on a disk that fails): it undoes what it published before. Deeds
    // from that step on, one at each point of the steps that undo, in every run
    // with the same failure.
    Case undone;
    const auto failAt = finalNaming->kind + "@" + std::to_string(finalNaming->number) + "=" + std::to_string(EIO);
    const auto undoing = runAlone(kind, undone, failAt);
    ASSERT_FALSE(HasFailure());
    const auto failing = std::find_if(undoing.steps.begin(), undoing.steps.end(), [&](const Step& s) {
        return s.kind == finalNaming->kind && s.number == finalNaming->number;
    });
    ASSERT_NE(failing, undoing.steps.end());
    const auto undoSteps = static_cast<std::size_t>(undoing.steps.end() - failing) - 1;
    EXPECT_GE(undoSteps, 1u) << "the run undid nothing once " << failAt << " failed";
    addPoints(undoing.steps, failing, undoing.steps.end(), undoing.symbols, failAt, 1);

    std::mutex guard;
    std::map<std::string, int> failed; // by what the other program did
    int acted = 0, inOpenMoment = 0, afterPublishing = 0;
    std::atomic<std::size_t> nextCombination{0};
    const auto work = [&] {
        for (std::size_t i; (i = nextCombination++) < combinations.size();) {
            const auto& c = combinations[i];
            std::unique_ptr<Case> scene;
            {
                // Temporary names come from one generator of random numbers.
                std::lock_guard<std::mutex> lock(guard);
                scene = std::make_unique<Case>();
            }
            const auto o = runOnce(kind, c.point, c.act, *scene, c.failAt);
            auto wrong = o.paused ? judge(o, reference, c.leeway) : std::vector<std::string>{"the run never reached the point"};
            std::lock_guard<std::mutex> lock(guard);
            acted += o.effect.any() ? 1 : 0;
            inOpenMoment += c.leeway.openMoment && o.effect.any() ? 1 : 0;
            afterPublishing += c.leeway.published && o.effect.any() ? 1 : 0;
            if (wrong.empty())
                continue;
            ++failed[c.act.said()];
            std::string all;
            for (const auto& w : wrong)
                all += "\n    " + w;
            ADD_FAILURE() << kind.name << ", " << c.point << " (" << c.step << "), " << c.act.said() << ": exit status "
                          << o.result.status << ", \"" << oneLine(o.result.output.substr(0, 300)) << "\"" << all;
        }
    };
    std::vector<std::thread> workers;
    const unsigned count = std::min(4u, std::max(2u, 2 * std::thread::hardware_concurrency()));
    for (unsigned w = 0; w < count; ++w)
        workers.emplace_back(work);
    for (auto& w : workers)
        w.join();
    std::printf("[ matrix   ] %s: %zu steps, %zu undoing a failure, %zu combinations, %d of them changed something\n", kind.name,
        steps.size(), undoSteps, combinations.size(), acted);
    if (inOpenMoment != 0)
        std::printf("[ open     ] %d of them in the moment before a plain rename, which this file system leaves open\n", inOpenMoment);
    if (afterPublishing != 0)
        std::printf("[ published] %d of them after every file had its name\n", afterPublishing);
    for (const auto& [act, n] : failed)
        std::printf("[ failed   ] %d x %s\n", n, act.c_str());
}

// A second run on the same output while the first has taken the first of
// its two claims on its part file, the lock and the mark, and not the other:
// the second looks at the part file and leaves it, whatever it finds. A run
// that locks first and then marks gives no other run a marked file it can
// lock (which the clean-up takes for one a killed run left). Where the file
// system makes nameless files, a part file is claimed before it has a name,
// and no other run can look at it between the two: on one that makes none.
TEST(AnotherRun, LeavesAPartFileBetweenItsLockAndItsMark)
{
    const auto& kind = *std::find_if(std::begin(fileSystemKinds), std::end(fileSystemKinds),
        [](const FileSystemKind& k) { return k.lacks != nullptr && std::string(k.lacks) == "tmpfile"; });
    Case first;
    const auto steps = runAlone(kind, first).steps;
    ASSERT_FALSE(HasFailure());
    const auto claim = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return s.onOutput && (s.kind == "lock" || s.kind == "mark"); });
    ASSERT_NE(claim, steps.end()) << "the run neither locked nor marked its part file";

    Case c;
    const RenderRun writing(
        kind, c.scene, "after:" + claim->kind + "@" + std::to_string(claim->number), c.logs / "first", c.logs / "first descriptors", "");
    ChildProgram running(writing.command, writing.options);
    ASSERT_TRUE(running.waitUntil([&] { return running.stopped(); }, std::chrono::minutes(2)));
    const auto partName = outputFolder + "/" + partNameIn(c.scene / outputFolder, "o.wav");
    const auto part = inodeOf(c.scene / partName);
    ASSERT_NE(part, 0u) << "the part file has no name after its " << claim->kind;

    const RenderRun looking(kind, c.scene, "looked", c.logs / "second", c.logs / "second descriptors", "");
    ChildProgram second(looking.command, looking.options);
    ASSERT_TRUE(second.waitUntil([&] { return second.stopped(); }, std::chrono::minutes(2))) << "the second run never looked at the part file";
    second.signal(SIGCONT);
    const auto ended = second.wait(std::chrono::minutes(2));
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_EQ(inodeOf(c.scene / partName), part) << "the second run removed the part file of the first, which was running";

    // The first finds the second's output at its name and says so; never
    // that its part file was taken from it.
    running.signal(SIGCONT);
    const auto result = running.wait(std::chrono::minutes(2));
    EXPECT_EQ(result.output.find("part file"), std::string::npos) << result.output;
    EXPECT_EQ(descriptorsLeftOpen(c.logs / "first descriptors"), "");
    EXPECT_EQ(descriptorsLeftOpen(c.logs / "second descriptors"), "");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, AnotherProgram, ::testing::ValuesIn(fileSystemKinds),
    [](const ::testing::TestParamInfo<FileSystemKind>& kindInfo) {
        std::string name;
        for (const char* c = kindInfo.param.name; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

} // namespace
