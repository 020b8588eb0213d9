// What the render program refuses before it touches anything: the plan of
// names in the tests' own process, its refusals in order and what it holds
// for the work; and through the program as its users run it, every refusal
// its names allow leaving every folder as it was, its entries and its times,
// one file named twice said before anything else of either name, and a link
// in /proc leading where the system leads.
#include "RenderScene.h"
#include "host/base/HostError.h"
#include "host/files/PlanOfNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace vantide::testing;

namespace refusals {

// Every folder under `path` and `path` itself ("."), by its name relative to
// it, with the times of its last change (modification and status, to the
// nanosecond).
using FolderTimes = std::map<std::string, std::tuple<long, long, long, long>>;

void folderTimesInto(const std::string& path, const std::string& name, FolderTimes& times)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    times[name] = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    for (const auto& entry : std::filesystem::directory_iterator(path))
        folderTimesInto(entry.path().string(), name == "." ? entry.path().filename().string() : name + "/" + entry.path().filename().string(),
            times);
}

FolderTimes folderTimes(const std::string& path)
{
    FolderTimes times;
    folderTimesInto(path, ".", times);
    return times;
}

// Sets the modification time of every folder under `path`, and of `path`,
// to the first second of 1970, as `touch -d @1` does: a change at any moment
// since shows.
void ageFolders(const std::string& path)
{
    const struct timespec first[2] = {{1, 0}, {1, 0}};
    for (const auto& [name, times] : folderTimes(path))
        ASSERT_EQ(::utimensat(AT_FDCWD, (path + "/" + name).c_str(), first, AT_SYMLINK_NOFOLLOW), 0) << name;
}

// Where the tests run as root, and the program can be run as nobody from
// `scene`: an empty text; or why not.
std::string whyNotAsNobody(Scene& scene) { return whyNoOtherUsers(scene.path); }

// Where a child of root, with `options`, obeys the permissions of files:
// an empty text, or why not.
std::string whyPermissionsDoNotHold(Scene& scene, const ChildOptions& options)
{
    writeBytes(scene / "closed", "");
    ::chmod((scene / "closed").c_str(), 0);
    const bool held = runChild({"/bin/sh", "-c", ": < \"$0\"", scene / "closed"}, options).status != 0;
    ::unlink((scene / "closed").c_str());
    return held ? "" : "this user reads a file whatever its permissions";
}

// The program run as root with one capability alone, CAP_CHOWN.
const std::vector<std::string> withChownAlone = {"/usr/bin/setpriv", "--bounding-set", "-all,+chown", "--inh-caps", "-all"};

// A run of the render program in a fresh folder that holds in.wav and the
// empty folders o and st, refused.
struct Refusal {
    std::string what;
    std::vector<std::string> arguments;
    std::string said;                              // all it says ("<F>": the folder)
    std::function<std::string(Scene&)> setUp = {}; // why the case cannot run here, or nothing
    ChildOptions options = {};
    std::vector<std::string> under = {}; // the program it runs under (setpriv)
};

// Each case refused with its one line and status 1, every file and folder
// in its folder as it was, and every folder's times.
void expectRefusedTouchingNothing(const std::vector<Refusal>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        ::chmod(scene.path.c_str(), 0755);
        writeBytes(scene / "in.wav", inputBytes());
        ::mkdir((scene / "o").c_str(), 0755);
        ::mkdir((scene / "st").c_str(), 0755);
        if (c.setUp) {
            if (const auto why = c.setUp(scene); !why.empty()) {
                std::printf("[ skipped  ] %s: %s\n", c.what.c_str(), why.c_str());
                continue;
            }
        }
        ageFolders(scene.path);
        const auto entries = snapshot(scene.path);
        const auto times = folderTimes(scene.path);
        auto command = renderIn(scene.path, c.arguments);
        command.insert(command.begin(), c.under.begin(), c.under.end());
        const auto result = runChild(command, c.options, std::chrono::minutes(2));
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(result.output, in(scene.path, c.said));
        expectOnlyChanged(entries, snapshot(scene.path), {});
        const auto timesAfter = folderTimes(scene.path);
        for (const auto& [name, before] : times)
            EXPECT_TRUE(timesAfter.count(name) != 0 && timesAfter.at(name) == before) << "the folder " << name << " was changed";
    }
}

// A file `name` in `scene` owned by `owner` and `group`, with `mode`.
void ownedFile(Scene& scene, const std::string& name, uid_t owner, gid_t group, mode_t mode)
{
    writeBytes(scene / name, "an earlier render");
    ASSERT_EQ(::chown((scene / name).c_str(), owner, group), 0);
    ASSERT_EQ(::chmod((scene / name).c_str(), mode), 0);
}

constexpr uid_t nobody = 65534;

// A group and a user whose entries are longer than a small buffer (see
// LongEntries.cpp), and the options that give the program them.
constexpr gid_t crowd = 3001;
constexpr uid_t wanderer = 3002;
ChildOptions withLongEntries(ChildOptions options)
{
    options = preloading(VANTIDE_LONG_ENTRIES, std::move(options));
    options.environment.insert(
        options.environment.end(), {"VANTIDE_LONG_GROUP=" + std::to_string(crowd), "VANTIDE_LONG_USER=" + std::to_string(wanderer)});
    return options;
}

// Sets up a case run by nobody: nobody's folder n, holding n/o.wav of
// `owner` and `group` (mode 0644); why it cannot run here, or nothing.
std::function<std::string(Scene&)> inNobodysFolder(uid_t owner, gid_t group)
{
    return [owner, group](Scene& scene) -> std::string {
        if (const auto why = whyNotAsNobody(scene); !why.empty())
            return why;
        ::mkdir((scene / "n").c_str(), 0755);
        EXPECT_EQ(::chown((scene / "n").c_str(), nobody, nobody), 0);
        ownedFile(scene, "n/o.wav", owner, group, 0644);
        return {};
    };
}

// The message of the refusal `plan` throws, or "no refusal".
std::string refusalOf(const std::function<void()>& plan)
{
    try {
        plan();
    } catch (const vantide::host::HostError& e) {
        return e.what();
    }
    return "no refusal";
}

} // namespace refusals

// The plan of names, in the tests' own process: of two things wrong with
// what is named, the first in its order is said (where each name leads, one
// file named twice, a state's folder, what may not be replaced, what would
// be replaced without --force, the saved state read, the bundle), and no
// refusal changes a folder or its times.
TEST(PlanOfNames, RefusesInOneOrderWithoutTouchingAFolder)
{
    using namespace refusals;
    using vantide::host::Name;
    using vantide::host::NamesGiven;
    struct Case {
        const char* what;
        std::function<NamesGiven(Scene&)> names;
        std::string said; // "<F>": the folder, "<FD>": the descriptor's name in /proc
        std::function<std::string(Scene&)> setUp = {};
    };
    const auto named = [](std::optional<std::string> input, std::string output) {
        return [input, output](Scene& scene) -> NamesGiven {
            NamesGiven names;
            if (input)
                names.input = Name(scene / *input);
            names.output = Name(scene / output);
            return names;
        };
    };
    const auto with = [](std::function<NamesGiven(Scene&)> base, std::function<void(Scene&, NamesGiven&)> more) {
        return [base, more](Scene& scene) -> NamesGiven {
            auto names = base(scene);
            more(scene, names);
            return names;
        };
    };
    const auto immutable = [](const std::string& name) {
        return [name](Scene& scene) -> std::string { return scene.flag(name, FS_IMMUTABLE_FL) ? "" : "this file system or user sets no such flag"; };
    };
    // A saved state larger than any (a hole in a file), outside the folders
    // compared byte for byte.
    Scene large;
    writeBytes(large / "big.state", "");
    ASSERT_EQ(::truncate((large / "big.state").c_str(), 17 << 20), 0);
    int descriptor = -1;
    const std::vector<Case> cases = {
        {"an immutable input named as the output", named("in.wav", "in.wav"), "the output <F>/in.wav is the input; name another output",
            immutable("in.wav")},
        {"the input's descriptor in /proc as the saved state",
            with(named("in.wav", "o.wav"),
                [&](Scene& scene, NamesGiven& names) {
                    descriptor = ::open((scene / "in.wav").c_str(), O_RDONLY | O_CLOEXEC);
                    names.stateOut = Name("/proc/self/fd/" + std::to_string(descriptor));
                }),
            "--state-out <FD> is the input; name another file for the saved state"},
        {"an immutable file the demonstration would replace", named(std::nullopt, "old.wav"),
            "cannot write the output <F>/old.wav: it is immutable (chattr +i), so nothing can replace it", immutable("old.wav")},
        {"an existing saved state, before a saved state to read larger than any",
            with(named("in.wav", "o.wav"),
                [&](Scene& scene, NamesGiven& names) {
                    names.stateOut = Name(scene / "old.wav");
                    names.stateIn = Name(large / "big.state");
                }),
            "the saved state <F>/old.wav exists and would be replaced; name a new file after --state-out, or add --force to replace it"},
        {"a saved state to read larger than any, before a missing bundle",
            with(named("in.wav", "o.wav"),
                [&](Scene& scene, NamesGiven& names) {
                    names.stateIn = Name(large / "big.state");
                    names.plugin = Name(scene / "none.vst3");
                }),
            "cannot read the saved state " + large / "big.state" + ": it holds 17.0 MB; a saved state holds at most 16.0 MB"},
        {"a missing bundle", with(named("in.wav", "o.wav"), [](Scene& scene, NamesGiven& names) { names.plugin = Name(scene / "none.vst3"); }),
            "plug-in bundle not found: <F>/none.vst3"},
        {"a saved state's folder that is none of the output's",
            with(named("in.wav", "o.wav"), [](Scene& scene, NamesGiven& names) { names.stateOut = Name(scene / "nope/s.bin"); }),
            "cannot write the saved state <F>/nope/s.bin: the folder <F>/nope does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        writeBytes(scene / "in.wav", inputBytes());
        writeBytes(scene / "old.wav", "an earlier render");
        if (c.setUp) {
            if (const auto why = c.setUp(scene); !why.empty()) {
                std::printf("[ skipped  ] %s: %s\n", c.what, why.c_str());
                continue;
            }
        }
        const auto names = c.names(scene);
        ageFolders(scene.path);
        const auto entries = snapshot(scene.path);
        const auto times = folderTimes(scene.path);
        auto said = in(scene.path, c.said);
        if (const auto at = said.find("<FD>"); at != std::string::npos)
            said.replace(at, 4, "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(descriptor));
        EXPECT_EQ(refusalOf([&] { vantide::host::PlanOfNames plan(names); }), said);
        expectOnlyChanged(entries, snapshot(scene.path), {});
        EXPECT_TRUE(folderTimes(scene.path) == times) << "a folder was changed";
        if (descriptor >= 0)
            ::close(std::exchange(descriptor, -1));
    }
}

// What a plan holds for the work, made without touching a folder: the saved
// state read, its name for messages, the bundle's path, the files named
// that no clean-up may take (the input and the state read), the folders the
// output makes, the saved state's among them; and a saved state named by a
// descriptor in /proc at the name of the file the descriptor reaches.
TEST(PlanOfNames, HoldsWhatTheWorkNeeds)
{
    using namespace refusals;
    using vantide::host::Name;
    using vantide::host::NamesGiven;
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    writeBytes(scene / "s.state", "a state");
    writeBytes(scene / "other.state", "an earlier state");
    ::mkdir((scene / "B.vst3").c_str(), 0755);
    ageFolders(scene.path);
    const auto times = folderTimes(scene.path);

    NamesGiven names;
    names.input = Name(scene / "in.wav");
    names.output = Name(scene / "new/o.wav");
    names.stateOut = Name(scene / "new/s.bin");
    names.stateIn = Name(scene / "s.state");
    names.plugin = Name(scene / "B.vst3");
    vantide::host::PlanOfNames plan(names);
    EXPECT_TRUE(folderTimes(scene.path) == times) << "a folder was changed";
    EXPECT_FALSE(plan.demo());
    ASSERT_TRUE(plan.state());
    EXPECT_EQ(*plan.state(), "a state");
    EXPECT_EQ(plan.stateName(), "the saved state " + scene / "s.state");
    EXPECT_EQ(plan.bundle(), scene / "B.vst3");
    EXPECT_EQ(plan.output().at.toMake, std::vector<std::string>{"new"});
    ASSERT_NE(plan.stateOut(), nullptr);
    EXPECT_EQ(plan.stateOut()->at.toMake, std::vector<std::string>{"new"});
    std::set<ino_t> kept;
    for (const auto& identity : plan.named())
        kept.insert(identity.inode);
    EXPECT_EQ(kept, (std::set<ino_t>{inodeOf(scene / "in.wav"), inodeOf(scene / "s.state")}));
    vantide::host::Notes notes;
    EXPECT_EQ(refusalOf([&] { plan.compareByProbes(notes); }), "no refusal");

    const int descriptor = ::open((scene / "other.state").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    NamesGiven byProc;
    byProc.input = Name(scene / "in.wav");
    byProc.output = Name(scene / "o.wav");
    byProc.stateOut = Name("/proc/self/fd/" + std::to_string(descriptor));
    byProc.force = true;
    vantide::host::PlanOfNames throughProc(byProc);
    ::close(descriptor);
    ASSERT_NE(throughProc.stateOut(), nullptr);
    const auto& at = throughProc.stateOut()->at;
    EXPECT_EQ(at.folder->inode(), inodeOf(scene.path));
    EXPECT_EQ(at.name, "other.state");
    EXPECT_TRUE(throughProc.stateOut()->exists);
    EXPECT_EQ(throughProc.stateOut()->checked.st_ino, inodeOf(scene / "other.state"));
}

// A saved state's folder still to be made, spelt otherwise than the one the
// output makes, is that folder only where its file system takes the two
// spellings for one, as a probe shows: refused where it does not (once the
// names are compared by probes), written where it does (a folder that
// ignores case, made so by a preloaded library). A spelling no file system
// takes for it is refused before any probe.
TEST(PlanOfNames, AStateFolderSpeltOtherwiseIsTheOutputsWhereItsFileSystemSaysSo)
{
    using namespace refusals;
    using vantide::host::Name;
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    vantide::host::NamesGiven names;
    names.input = Name(scene / "in.wav");
    names.output = Name(scene / "new/o.wav");
    names.stateOut = Name(scene / "NEW/s.bin");
    vantide::host::PlanOfNames plan(names);
    vantide::host::Notes notes;
    EXPECT_EQ(refusalOf([&] { plan.compareByProbes(notes); }),
        "cannot write the saved state " + scene / "NEW/s.bin" + ": the folder " + scene / "NEW" + " does not exist");

    ::mkdir((scene / "folded").c_str(), 0755);
    ChildOptions folded;
    folded.environment = {"LD_PRELOAD=" VANTIDE_FOLDED_NAMES, "VANTIDE_FOLDED_FOLDER=" + scene / "folded", preloadedSanitizers()};
    const auto result
        = runChild(renderIn(scene.path, {"--tail", "0", "--state-out", "folded/NEW/s.bin", "in.wav", "folded/new/o.wav"}), folded);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_GT(readBytes(scene / "folded/new/s.bin").size(), 0u);
}

// Everything the names given tell is refused before the run makes anything
// in a folder (a probe, a part file, a folder) or cleans any up: a saved
// state to read that is missing, a folder, larger than any state or
// unreadable; a bundle that is missing or whose path is no UTF-8; a saved
// state's folder that does not exist and is none the output makes; a
// folder the run may not write in; an owner or group the run may not give
// the new file (another user's file, for a user who may not give files
// away; a group the user is not a member of; another user's file, for a run
// that may give it away but not then its mode and attributes), each named by
// its name however long its entry (a group of 700 members, made so by a
// preloaded library where the tests may not edit /etc/group). Each leaves
// every folder as it was, its times too.
TEST(Refusals, EveryRefusalTheNamesTellComesBeforeAnyFolderIsTouched)
{
    using namespace refusals;
    ChildOptions obeying;
    obeying.obeyPermissions = true;
    auto asNobody = asUser(nobody);
    // A saved state larger than any (a hole in a file), outside the folders
    // compared byte for byte.
    Scene large;
    ::chmod(large.path.c_str(), 0755);
    writeBytes(large / "big.state", "");
    ASSERT_EQ(::truncate((large / "big.state").c_str(), 17 << 20), 0);
    const std::vector<Refusal> cases = {
        {"a saved state to read that is missing", {"--state-in", "missing.state", "--state-out", "st/s.bin", "in.wav", "o/out.wav"},
            "vantide-render: cannot read the saved state <F>/missing.state: there is no such file\n"},
        {"a saved state to read larger than any", {"--state-in", large / "big.state", "--state-out", "st/s.bin", "in.wav", "o/out.wav"},
            "vantide-render: cannot read the saved state " + large / "big.state"
                + ": it holds 17.0 MB; a saved state holds at most 16.0 MB\n"},
        {"a saved state to read that is a folder", {"--state-in", "st", "--state-out", "st/s.bin", "in.wav", "o/out.wav"},
            "vantide-render: cannot read the saved state <F>/st: it is a folder\n"},
        {"a saved state this user may not read", {"--state-in", "secret.state", "--state-out", "st/s.bin", "in.wav", "o/out.wav"},
            "vantide-render: cannot read the saved state <F>/secret.state: Permission denied\n",
            [&](Scene& scene) -> std::string {
                writeBytes(scene / "secret.state", "a state", 0);
                return whyPermissionsDoNotHold(scene, obeying);
            },
            obeying},
        {"a bundle that is missing", {"--plugin", "/nonexistent/x.vst3", "in.wav", "o/out.wav"},
            "vantide-render: plug-in bundle not found: /nonexistent/x.vst3\n"},
        {"a bundle whose path is no UTF-8", {"--plugin", "\xff.vst3", "in.wav", "o/out.wav"},
            "vantide-render: cannot load the plug-in bundle <F>/\\xff.vst3: the framework's plug-in hosting takes only paths that are "
            "UTF-8 text\n",
            [](Scene& scene) -> std::string { return ::mkdir((scene / "\xff.vst3").c_str(), 0755) == 0 ? "" : "the file system takes no such name"; }},
        {"a saved state's folder that does not exist", {"--state-out", "nope/s.bin", "in.wav", "o/out.wav"},
            "vantide-render: cannot write the saved state <F>/nope/s.bin: the folder <F>/nope does not exist\n"},
        {"a saved state's folder that does not exist, beside the output", {"--state-out", "nope/s.bin", "in.wav", "out.wav"},
            "vantide-render: cannot write the saved state <F>/nope/s.bin: the folder <F>/nope does not exist\n"},
        {"a saved state's folder this user may not write in", {"--state-out", "locked/s.bin", "in.wav", "o/out.wav"},
            "vantide-render: cannot write the saved state <F>/locked/s.bin: Permission denied\n",
            [&](Scene& scene) -> std::string {
                ::mkdir((scene / "locked").c_str(), 0555);
                return whyPermissionsDoNotHold(scene, obeying);
            },
            obeying},
        {"root's file in nobody's folder, replaced by nobody", {"--tail", "0", "in.wav", "n/o.wav"},
            "vantide-render: cannot write the output <F>/n/o.wav: its owner root (uid 0) cannot be given to the new file, as only an "
            "administrator may give a file to another user: remove the old file first (the new file is then this user's), or run as its "
            "owner; the file it would replace was left as it is, and nothing was written\n",
            inNobodysFolder(0, 0), asNobody},
        {"a file of a group nobody is not a member of (of 700 members), replaced by nobody", {"--tail", "0", "in.wav", "n/o.wav"},
            "vantide-render: cannot write the output <F>/n/o.wav: its group crowd (gid 3001) cannot be given to the new file, as this "
            "user is not a member of it: remove the old file first (the new file is then in this user's group), or run as a member of "
            "that group; the file it would replace was left as it is, and nothing was written\n",
            inNobodysFolder(nobody, crowd), withLongEntries(asNobody)},
        {"another user's file (of an entry of 2 kB), replaced by nobody", {"--tail", "0", "in.wav", "n/o.wav"},
            "vantide-render: cannot write the output <F>/n/o.wav: its owner wanderer (uid 3002) cannot be given to the new file, as only "
            "an administrator may give a file to another user: remove the old file first (the new file is then this user's), or run as "
            "its owner; the file it would replace was left as it is, and nothing was written\n",
            inNobodysFolder(wanderer, nobody), withLongEntries(asNobody)},
        {"nobody's file with an ACL, replaced by root with CAP_CHOWN alone", {"--tail", "0", "in.wav", "o.wav"},
            "vantide-render: cannot write the output <F>/o.wav: its owner nobody (uid 65534) cannot be given to the new file, as this "
            "process may give a file to another user (CAP_CHOWN) but lacks what it then needs to give it its mode, ACL and attributes "
            "(CAP_FOWNER, CAP_DAC_OVERRIDE): remove the old file first (the new file is then this user's), or run as its owner or with "
            "those capabilities; the file it would replace was left as it is, and nothing was written\n",
            [](Scene& scene) -> std::string {
                if (::geteuid() != 0)
                    return std::string("only root can give a file away and take its own capabilities");
                ownedFile(scene, "o.wav", nobody, nobody, 0644);
                const auto acl = aclBytes({{0x01, 6}, {0x02, 4, 1}, {0x04, 4}, {0x10, 4}, {0x20, 4}});
                if (::setxattr((scene / "o.wav").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
                    std::printf("[ note     ] no ACL here (%s): the file is nobody's alone\n", std::strerror(errno));
                auto command = withChownAlone;
                command.insert(command.end(), {VANTIDE_RENDER_PROGRAM, "--help"});
                return runChild(command).status == 0 ? "" : "the program cannot run with CAP_CHOWN alone here";
            },
            {}, withChownAlone},
    };
    expectRefusedTouchingNothing(cases);
}

// One file named twice is said first, before what stands at either name
// keeps it from being written: an input that is immutable, append-only or
// unreadable named as the output or the saved state, a saved state to read
// that this user may not read named as the output; and a name in /proc that
// reaches the input, as the system reaches it. Nothing is touched.
TEST(Refusals, OneFileNamedTwiceIsSaidBeforeWhatStandsAtItsNames)
{
    using namespace refusals;
    ChildOptions obeying;
    obeying.obeyPermissions = true;
    const auto flagged = [](const std::string& name, int flags) {
        return [name, flags](Scene& scene) -> std::string { return scene.flag(name, flags) ? "" : "this file system or user sets no such flag"; };
    };
    const auto unreadable = [&](const std::string& name) {
        return [&, name](Scene& scene) -> std::string {
            if (name != "in.wav")
                writeBytes(scene / name, "an earlier render");
            ::chmod((scene / name).c_str(), 0);
            return whyPermissionsDoNotHold(scene, obeying);
        };
    };
    const std::vector<Refusal> cases = {
        {"an immutable input as the output", {"--tail", "0", "in.wav", "in.wav"},
            "vantide-render: the output <F>/in.wav is the input; name another output\n", flagged("in.wav", FS_IMMUTABLE_FL)},
        {"an append-only input as the output", {"--tail", "0", "in.wav", "in.wav"},
            "vantide-render: the output <F>/in.wav is the input; name another output\n", flagged("in.wav", FS_APPEND_FL)},
        {"an immutable input as the saved state", {"--tail", "0", "--state-out", "in.wav", "in.wav", "o/out.wav"},
            "vantide-render: --state-out <F>/in.wav is the input; name another file for the saved state\n",
            flagged("in.wav", FS_IMMUTABLE_FL)},
        {"an unreadable input as the output", {"--tail", "0", "in.wav", "./in.wav"},
            "vantide-render: the output <F>/in.wav is the input; name another output\n", unreadable("in.wav"), obeying},
        {"an unreadable saved state to read as the output", {"--tail", "0", "--state-in", "old.wav", "in.wav", "old.wav"},
            "vantide-render: the output <F>/old.wav is the saved state given to --state-in; name another output\n", unreadable("old.wav"),
            obeying},
    };
    expectRefusedTouchingNothing(cases);
}

// A name in /proc (a process's descriptor) leads where the system leads,
// for reading and writing alike: the saved state written there is the file
// the descriptor reaches, replaced under the name it has (with --force; a
// name of the input is refused as the input), and where that file has no
// name (removed) or is none (a pipe), the run says so.
TEST(Names, ALinkInProcLeadsWhereTheSystemLeads)
{
    using namespace refusals;
    // The program run from `scene` with the shell's `redirections` done
    // first.
    const auto run = [](Scene& scene, const std::string& redirections, const std::vector<std::string>& arguments) {
        auto command = renderIn(scene.path, arguments);
        command[2] = command[2].substr(0, command[2].rfind("exec ")) + redirections + " && exec \"$0\" \"$@\"";
        return runChild(command, {}, std::chrono::minutes(2));
    };
    const auto endsWith = [](const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    writeBytes(scene / "other.state", "an earlier state");
    writeBytes(scene / "gone.state", "a state soon removed");
    const auto before = snapshot(scene.path);
    const struct {
        const char* what;
        std::string redirections;
        std::vector<std::string> arguments;
        std::string said; // the end of its one line, after "/proc/PID/fd/"
    } refused[] = {
        {"the input's descriptor as the saved state", "exec 3<in.wav", {"--tail", "0", "--state-out", "/proc/self/fd/3", "in.wav", "o.wav"},
            "3 is the input; name another file for the saved state\n"},
        {"another file's, without --force", "exec 4<other.state", {"--tail", "0", "--state-out", "/proc/self/fd/4", "in.wav", "o.wav"},
            "4 exists and would be replaced; name a new file after --state-out, or add --force to replace it\n"},
        {"a pipe's", "exec 5</dev/null", {"--tail", "0", "--state-out", "/proc/self/fd/1", "in.wav", "o.wav"},
            ", a named pipe (fifo), not a file; name a file\n"},
        {"a removed file's", "exec 6<gone.state && rm gone.state",
            {"--tail", "0", "--force", "--state-out", "/proc/self/fd/6", "in.wav", "o.wav"},
            " (deleted), a file that has no name this run can reach, and a file is replaced under its name; name a file\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const auto result = run(scene, c.redirections, c.arguments);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
        EXPECT_TRUE(endsWith(result.output, c.said)) << result.output;
        writeBytes(scene / "gone.state", "a state soon removed");
        expectOnlyChanged(before, snapshot(scene.path), {"gone.state"});
    }

    // With --force, the file the descriptor reaches is replaced by the
    // state, under its name; the descriptor's name stays in /proc.
    const auto inode = inodeOf(scene / "other.state");
    const auto result
        = run(scene, "exec 4<other.state", {"--tail", "0", "--force", "--state-out", "/proc/self/fd/4", "in.wav", "o.wav"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(readBytes(scene / "other.state"), "an earlier state");
    EXPECT_GT(readBytes(scene / "other.state").size(), 0u);
    EXPECT_NE(inodeOf(scene / "other.state"), inode);
    expectOnlyChanged(before, snapshot(scene.path), {"other.state", "o.wav", "gone.state"});
}

} // namespace
