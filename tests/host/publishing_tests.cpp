// How the render program puts its files in place among other users and
// programs, through the program as its users run it: a link another user
// planted in a shared folder is followed only where the system's rule lets
// this user follow it; names of the run's own cannot be taken in advance;
// what a killed run left is removed by the next run, and nothing else; every
// removal and undo that fails is said; a file is on disk before it has its
// name; and a run refused for what it was given touches no folder.
#include "RenderScene.h"

#include "host/files/WhatStands.h"
#include "host/files/SharedFolderLinks.h"

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vantide::testing;

namespace publishing {

bool isProbe(const std::string& path) { return path.find("/.vantide-render-probe-") != std::string::npos; }

// A user the system has no name for, whose files the tests make up (see
// ownedBy).
uid_t stranger()
{
    uid_t user = 4000000;
    while (::getpwuid(user) != nullptr)
        ++user;
    return user;
}

// The user running the tests as the system names them: "NAME (uid N)".
std::string thisUser()
{
    const auto* entry = ::getpwuid(::geteuid());
    return (entry != nullptr ? std::string(entry->pw_name) + " (uid " : "(uid ") + std::to_string(::geteuid()) + ")";
}

// Whether anything the program makes for itself is left in `tree`.
std::vector<std::string> leftovers(const Tree& tree)
{
    std::vector<std::string> left;
    for (const auto& entry : tree)
        if (entry.first.find(".part") != std::string::npos || isProbe("/" + entry.first))
            left.push_back(entry.first);
    return left;
}

} // namespace publishing

// The rule the system applies to a link in a folder every user may write in
// (fs.protected_symlinks), as the program applies it whatever the system's
// setting: in a sticky folder that others may write in, a link is followed
// for its owner and for the folder's owner only; elsewhere always. And the
// refusal says whose link it is and where it leads, on one line: what the
// link holds is escaped as every name is, whatever bytes it holds.
TEST(SharedFolders, TheRuleForLinksIsTheSystems)
{
    struct stat folder {
    }, link{};
    const auto me = ::geteuid();
    const uid_t other = me + 1000, third = me + 2000;
    const std::string plain = "/home/someone/precious.wav";
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        std::string target, shownTarget; // where refused
    } cases[] = {
        {"another user's link in a sticky folder open to all", 01777, other, third, plain, plain},
        {"another user's link there that holds a line break, a tab, an escape, a backslash and a byte that is no UTF-8", 01777, other,
            third, "/home/some\none/\t\x1b[2J\\\xff.wav", "/home/some\\none/\\t\\x1b[2J\\\\\\xff.wav"},
        {"this user's link there", 01777, other, me, plain, ""},
        {"the folder owner's link there", 01777, other, other, plain, ""},
        {"another user's link in a sticky folder others may not write in", 01775, other, third, plain, ""},
        {"another user's link in a folder open to all, not sticky", 0777, other, third, plain, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder.st_mode = S_IFDIR | c.folderMode;
        folder.st_uid = c.folderOwner;
        link.st_mode = S_IFLNK | 0777;
        link.st_uid = c.linkOwner;
        const auto why = vantide::host::linkRefused(folder, "/tmp/shared", "out.wav", link, c.target);
        EXPECT_EQ(why.empty(), c.shownTarget.empty()) << why;
        if (!c.shownTarget.empty()) {
            EXPECT_EQ(why,
                "the link /tmp/shared/out.wav belongs to uid " + std::to_string(c.linkOwner) + " and leads to " + c.shownTarget
                    + "; in /tmp/shared, a sticky folder every user may write in, a link is followed only for its owner or the "
                      "folder's");
        }
    }
}

// A link another user planted in a sticky folder every user may write in
// (/tmp), at the output's or the saved state's name or as a folder on the
// way, leads no run to the file it points at, as the system's rule
// (fs.protected_symlinks) has it whatever the system's setting: the run is
// refused and the file pointed at stays. This user's own link there, and the
// folder owner's, and a link in a folder that is not sticky, are followed.
// Links are planted by nobody; runs are root's and daemon's.
TEST(SharedFolders, ALinkAnotherUserPlantedIsFollowedOnlyWhereTheSystemWouldFollowIt)
{
    using namespace publishing;
    Scene scene;
    if (const auto why = whyNoOtherUsers(scene.path); !why.empty())
        GTEST_SKIP() << why;
    const auto refusal = [&](const std::string& role, const std::string& name, const std::string& link, const std::string& to) {
        return "vantide-render: cannot write " + role + " " + scene / name + ": the link " + scene / link
            + " belongs to nobody (uid 65534) and leads to " + to + "; in " + scene / "t"
            + ", a sticky folder every user may write in, a link is followed only for its owner or the folder's\n";
    };
    const struct {
        const char* what;
        std::vector<std::string> links; // "NAME TARGET OWNER" each
        std::vector<std::string> arguments;
        uid_t runner;
        std::string said; // the whole of it where refused; nothing where it renders
        std::set<std::string> changed;
    } cases[] = {
        {"nobody's link at the output's name, root's run", {"t/out.wav " + scene / "victim/precious.wav" + " 65534"},
            {"--tail", "0", "in.wav", "t/out.wav"}, 0, refusal("the output", "t/out.wav", "t/out.wav", scene / "victim/precious.wav"), {}},
        {"nobody's link at the saved state's name", {"t/s.bin " + scene / "victim/precious.wav" + " 65534"},
            {"--force", "--tail", "0", "--state-out", "t/s.bin", "in.wav", "o.wav"}, 0,
            refusal("the saved state", "t/s.bin", "t/s.bin", scene / "victim/precious.wav"), {}},
        {"nobody's link as a folder on the way", {"t/evil " + scene / "victim" + " 65534"}, {"--tail", "0", "in.wav", "t/evil/new.wav"}, 0,
            refusal("the output", "t/evil/new.wav", "t/evil", scene / "victim"), {}},
        {"nobody's link at the output's name, daemon's run", {"t/out.wav " + scene / "victim/daemons.wav" + " 65534"},
            {"--tail", "0", "in.wav", "t/out.wav"}, 1, refusal("the output", "t/out.wav", "t/out.wav", scene / "victim/daemons.wav"), {}},
        {"the run's own link", {"t/out.wav " + scene / "victim/precious.wav" + " 0"}, {"--tail", "0", "in.wav", "t/out.wav"}, 0, "",
            {"victim/precious.wav"}},
        {"the folder owner's link", {"u/out.wav " + scene / "victim/precious.wav" + " 65534"}, {"--tail", "0", "in.wav", "u/out.wav"}, 0,
            "", {"victim/precious.wav"}},
        {"nobody's link in a folder open to all that is not sticky", {"w/out.wav " + scene / "victim/precious.wav" + " 65534"},
            {"--tail", "0", "in.wav", "w/out.wav"}, 0, "", {"victim/precious.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene shared;
        ::chmod(shared.path.c_str(), 0755);
        // t: root's, sticky and open to all; u: nobody's, sticky and open to
        // all; w: open to all, not sticky.
        for (const auto& [folder, mode] : std::map<std::string, mode_t>{{"t", 01777}, {"u", 01777}, {"w", 0777}, {"victim", 0755}}) {
            ASSERT_EQ(::mkdir((shared / folder).c_str(), 0755), 0);
            ASSERT_EQ(::chmod((shared / folder).c_str(), mode), 0);
        }
        ASSERT_EQ(::chown((shared / "u").c_str(), 65534, 65534), 0);
        writeBytes(shared / "in.wav", inputBytes());
        writeBytes(shared / "victim/precious.wav", "precious", 0600);
        writeBytes(shared / "victim/daemons.wav", "daemon's own", 0600);
        ASSERT_EQ(::chown((shared / "victim/daemons.wav").c_str(), 1, 1), 0);
        for (auto link : c.links) {
            // The scene's own path in the targets, as made for it.
            for (auto at = link.find(scene.path); at != std::string::npos; at = link.find(scene.path))
                link.replace(at, scene.path.size(), shared.path);
            const auto name = link.substr(0, link.find(' '));
            const auto target = link.substr(name.size() + 1, link.rfind(' ') - name.size() - 1);
            const auto owner = static_cast<uid_t>(std::stoul(link.substr(link.rfind(' ') + 1)));
            ASSERT_EQ(runChild({"/bin/ln", "-s", target, shared / name}, owner == 0 ? ChildOptions{} : asUser(owner)).status, 0);
        }
        const auto before = snapshot(shared.path);
        const auto result
            = runChild(renderIn(shared.path, c.arguments), c.runner == 0 ? ChildOptions{} : asUser(c.runner), std::chrono::minutes(2));
        auto said = c.said;
        for (auto at = said.find(scene.path); at != std::string::npos; at = said.find(scene.path))
            said.replace(at, scene.path.size(), shared.path);
        if (said.empty()) {
            EXPECT_EQ(result.status, 0) << result.output;
        } else {
            EXPECT_EQ(result.status, 1) << result.output;
            EXPECT_EQ(result.output, said);
        }
        auto changed = c.changed;
        if (said.empty() && std::find(c.arguments.begin(), c.arguments.end(), "--state-out") != c.arguments.end())
            changed.insert("o.wav");
        expectOnlyChanged(before, snapshot(shared.path), changed);
        EXPECT_EQ(readBytes(shared / "victim/daemons.wav"), "daemon's own");
    }
}

// The same rule for a run of any user, root or not, on links of the test's
// own made to look another user's (see OtherOwners.cpp) in a sticky folder
// open to all: another user's link at the output's or the saved state's
// name, as a folder on the way, or reached through a link of the run's own
// (a second hop, at the name or on the way) leads no run to what it points
// at, and the refusal names its owner. The run's own link there is
// followed, and so is the folder owner's.
TEST(SharedFolders, ALinkOfAnotherUserIsJudgedSoForARunOfAnyUser)
{
    using namespace publishing;
    const auto other = stranger();
    Scene scene;
    const auto refusal = [&](const std::string& role, const std::string& name, const std::string& link, const std::string& to) {
        return "vantide-render: cannot write " + role + " " + scene / name + ": the link " + scene / link + " belongs to uid "
            + std::to_string(other) + " and leads to " + to + "; in " + scene / "t"
            + ", a sticky folder every user may write in, a link is followed only for its owner or the folder's\n";
    };
    const auto victim = scene / "victim/precious.wav";
    const struct {
        const char* what;
        std::vector<std::string> links;  // "NAME TARGET" each
        std::vector<std::string> others; // the names made to look another user's
        std::vector<std::string> arguments;
        std::string said; // the whole of it where refused; nothing where it renders
    } cases[] = {
        {"another user's link at the output's name", {"t/out.wav " + victim}, {"t/out.wav"}, {"in.wav", "t/out.wav"},
            refusal("the output", "t/out.wav", "t/out.wav", victim)},
        {"another user's link at the saved state's name", {"t/s.bin " + victim}, {"t/s.bin"},
            {"--force", "--state-out", "t/s.bin", "in.wav", "o.wav"}, refusal("the saved state", "t/s.bin", "t/s.bin", victim)},
        {"another user's link as a folder on the way", {"t/evil " + scene / "victim"}, {"t/evil"}, {"in.wav", "t/evil/new.wav"},
            refusal("the output", "t/evil/new.wav", "t/evil", scene / "victim")},
        {"another user's link reached through the run's own link at the name", {"t/out.wav " + victim, "hop.wav t/out.wav"}, {"t/out.wav"},
            {"in.wav", "hop.wav"}, refusal("the output", "hop.wav", "t/out.wav", victim)},
        {"another user's link reached through the run's own link on the way", {"t/evil " + scene / "victim", "hop t/evil"}, {"t/evil"},
            {"in.wav", "hop/new.wav"}, refusal("the output", "hop/new.wav", "t/evil", scene / "victim")},
        {"the run's own link", {"t/out.wav " + victim}, {}, {"in.wav", "t/out.wav"}, ""},
        {"the folder owner's link", {"t/out.wav " + victim}, {"t", "t/out.wav"}, {"in.wav", "t/out.wav"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene shared;
        for (const auto& [folder, mode] : std::map<std::string, mode_t>{{"t", 01777}, {"victim", 0755}}) {
            ASSERT_EQ(::mkdir((shared / folder).c_str(), 0755), 0);
            ASSERT_EQ(::chmod((shared / folder).c_str(), mode), 0);
        }
        writeBytes(shared / "in.wav", inputBytes());
        writeBytes(shared / "victim/precious.wav", "precious", 0600);
        // The scene's own path in the targets and the message, as made for it.
        const auto here = [&](std::string text) {
            for (auto at = text.find(scene.path); at != std::string::npos; at = text.find(scene.path, at + shared.path.size()))
                text.replace(at, scene.path.size(), shared.path);
            return text;
        };
        for (const auto& link : c.links) {
            const auto name = link.substr(0, link.find(' '));
            ASSERT_EQ(::symlink(here(link.substr(name.size() + 1)).c_str(), (shared / name).c_str()), 0) << name;
        }
        std::vector<std::pair<uid_t, std::string>> owners;
        for (const auto& name : c.others)
            owners.emplace_back(other, shared / name);
        auto arguments = c.arguments;
        arguments.insert(arguments.begin(), {"--tail", "0"});
        const auto before = snapshot(shared.path);
        const auto result = runChild(renderIn(shared.path, arguments), ownedBy(owners), std::chrono::minutes(2));
        std::set<std::string> changed;
        if (c.said.empty()) {
            EXPECT_EQ(result.status, 0) << result.output;
            changed = {"victim/precious.wav"};
        } else {
            EXPECT_EQ(result.status, 1) << result.output;
            EXPECT_EQ(result.output, here(c.said));
        }
        expectOnlyChanged(before, snapshot(shared.path), changed);
    }
}

// Another user who takes, in a sticky folder every user may write in, the
// names a run's part files had (".o.wav.part", ".o.wav.part2" to
// ".o.wav.part1000") and a few of the form they have now stops no run: each
// renders, replacing a file or making a new one, and leaves the other user's
// files as they were and nothing of its own. Where every name the run makes
// is the same (the system's random source gives the same bytes each time, a
// preloaded library's doing) and that user holds it (the probe's name too),
// the run stops before the render and says whose file is in the way.
TEST(PartNames, NamesTakenInAdvanceStopNoRun)
{
    using namespace publishing;
    Scene scene;
    if (const auto why = whyNoOtherUsers(scene.path); !why.empty())
        GTEST_SKIP() << why;
    ::chmod(scene.path.c_str(), 01777);
    writeBytes(scene / "in.wav", inputBytes());
    const auto taken = runChild({"/bin/sh", "-c",
                                    "cd \"$0\" && : > .o.wav.part && : > .s.bin.part && for n in $(seq 2 1000); do : > .o.wav.part$n; done "
                                    "&& : > .o.wav.0123456789.part && : > .o.wav.0000000000.part && : > .s.bin.0000000000.part "
                                    "&& mkdir .vantide-render-probe-000000000000",
                                    scene.path},
        asUser(65534));
    ASSERT_EQ(taken.status, 0) << taken.output;
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        if (replacing)
            writeBytes(scene / "o.wav", "an earlier render");
        const auto before = snapshot(scene.path);
        const auto result = runChild(renderIn(scene.path, {"--tail", "0", "--state-out", "s.bin", "--force", "in.wav", "o.wav"}), {},
            std::chrono::minutes(2));
        EXPECT_EQ(result.status, 0) << result.output;
        expectOnlyChanged(before, snapshot(scene.path), {"o.wav", "s.bin"});
    }
    SCOPED_TRACE("every name the same");
    ::unlink((scene / "o.wav").c_str());
    const auto before = snapshot(scene.path);
    const auto result = runChild(renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"}), lacking("randomness"), std::chrono::minutes(2));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(result.output,
        "vantide-render: cannot write the output " + scene / "o.wav" + ": every fresh name tried in its folder was taken: "
            + scene / ".o.wav.0000000000.part" + ", the last, holds a file of nobody (uid 65534)\n");
    expectOnlyChanged(before, snapshot(scene.path), {});
}

// A file of the run's own user at every name it makes for its part file
// (every name the same: the system's random source gives the same bytes each
// time, a preloaded library's doing) is never written into, with nameless
// files or without: the run stops before the render, says whose file is in
// the way and leaves every file as it was. For a run of any user, root or
// not. (A file at the probe's one name too keeps the run from a probe it
// could not give another name to remove it.)
TEST(PartNames, AFileAtEveryPartNameIsNeverWrittenInto)
{
    using namespace publishing;
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    writeBytes(scene / ".o.wav.0000000000.part", "another program's");
    writeBytes(scene / ".vantide-render-probe-000000000000", "another program's");
    for (const auto* lacks : {"randomness", "randomness,tmpfile"}) {
        SCOPED_TRACE(lacks);
        const auto before = snapshot(scene.path);
        const auto result = runChild(renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"}), lacking(lacks), std::chrono::minutes(2));
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(result.output,
            "vantide-render: cannot write the output " + scene / "o.wav" + ": every fresh name tried in its folder was taken: "
                + scene / ".o.wav.0000000000.part" + ", the last, holds a file of " + thisUser() + "\n");
        expectOnlyChanged(before, snapshot(scene.path), {});
    }
}

// Part files and probe folders get names no other program can tell before
// the run makes them: no two runs give the same names, and each holds the
// characters that make it unpredictable.
TEST(PartNames, NoTwoRunsGiveTheSameNames)
{
    using namespace publishing;
    std::set<std::string> seen;
    for (int run = 0; run < 3; ++run) {
        Scene scene, logs;
        writeBytes(scene / "in.wav", inputBytes());
        // Named part files, where the file system makes no nameless files.
        const auto result = runChild(renderIn(scene.path, {"--tail", "0", "--state-out", "s.bin", "in.wav", "o.wav"}),
            logging(lacking("tmpfile"), scene.path, logs / "steps"), std::chrono::minutes(2));
        ASSERT_EQ(result.status, 0) << result.output;
        std::set<std::string> made;
        for (const auto& step : stepsIn(logs / "steps")) {
            const auto name = step.from.substr(step.from.rfind('/') + 1);
            if (step.kind == "folder" && isProbe(step.from)) {
                const std::string prefix = ".vantide-render-probe-";
                EXPECT_EQ(name.size(), prefix.size() + 12) << name;
                EXPECT_EQ(name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", prefix.size()), std::string::npos) << name;
                made.insert(name);
            }
            if (step.kind == "create" && (isPartName(name, "o.wav") || isPartName(name, "s.bin")))
                made.insert(name);
        }
        EXPECT_EQ(std::count_if(made.begin(), made.end(), [](const std::string& name) { return !isProbe("/" + name); }), 2)
            << "the run made no part file for the output or the state";
        EXPECT_GE(made.size(), 3u) << "the run made no probe";
        for (const auto& name : made)
            EXPECT_TRUE(seen.insert(name).second) << name << " was made by an earlier run too";
    }
}

// A run killed outright (SIGKILL) at any step of its probe (the folder it
// makes to learn how the file system takes names) leaves what it leaves; the
// next run that writes in that folder removes it, and leaves nothing of its
// own, in a folder of any kind (a setgid folder adds its bit to the probe's
// mode). The steps are those a run alone takes in its first probe.
TEST(CleanUp, AProbeKilledAtAnyStepIsRemovedByTheNextRun)
{
    using namespace publishing;
    Scene first, logs;
    writeBytes(first / "in.wav", inputBytes());
    const std::vector<std::string> arguments{"--tail", "0", "--state-out", "s.bin", "in.wav", "o.wav"};
    ASSERT_EQ(runChild(renderIn(first.path, arguments), logging({}, first.path, logs / "steps")).status, 0);
    // Every step of the first probe (the others are the same steps on
    // other names).
    std::vector<std::string> points;
    std::map<std::string, int> counts;
    std::string probe; // its path, followed through the name it is removed from
    bool removed = false;
    for (const auto& step : stepsIn(logs / "steps")) {
        const int number = ++counts[step.kind];
        if (probe.empty() && step.kind == "folder" && isProbe(step.from))
            probe = step.from;
        if (probe.empty() || removed || (step.from != probe && step.from.rfind(probe + "/", 0) != 0))
            continue;
        points.push_back(step.kind + "@" + std::to_string(number));
        removed = step.kind == "remove-folder";
        if (step.kind.rfind("rename", 0) == 0)
            probe = step.to;
    }
    ASSERT_GE(points.size(), 4u) << "the run made no probe";
    int leftSome = 0;
    for (const bool setgid : {false, true})
        for (const auto& point : points) {
            SCOPED_TRACE("killed after " + point + (setgid ? " in a setgid folder" : ""));
            Scene scene;
            if (setgid) {
                ASSERT_EQ(::chmod(scene.path.c_str(), 02755), 0);
            }
            writeBytes(scene / "in.wav", inputBytes());
            {
                auto options = stoppingAt("after:" + point);
                options.environment.push_back("VANTIDE_STEPS_UNDER=" + scene.path);
                ChildProgram killed(renderIn(scene.path, arguments), options);
                ASSERT_TRUE(killed.waitUntil([&] { return killed.stopped(); }, std::chrono::minutes(2))) << "the run never got there";
                killed.signal(SIGKILL);
                EXPECT_EQ(killed.wait().signal, SIGKILL);
            }
            leftSome += leftovers(snapshot(scene.path)).empty() ? 0 : 1;
            const auto next = runChild(renderIn(scene.path, arguments), {}, std::chrono::minutes(2));
            EXPECT_EQ(next.status, 0) << next.output;
            EXPECT_EQ(leftovers(snapshot(scene.path)), std::vector<std::string>{});
        }
    std::printf("[ probes   ] killed at %zu steps in each of two folders, %d runs left something\n", points.size(), leftSome);
}

// The clean-up removes what a killed run left only under names of the forms
// the program gives (as documented: a part name's ten characters of 0-9 and
// a-z, a probe's twelve): a marked file or an empty marked folder of this
// user's under a name of nearly that form is another program's, and stays.
TEST(CleanUp, RemovesOnlyNamesOfItsOwnForms)
{
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    struct Case {
        std::string name;
        bool folder, removed;
    };
    const Case cases[] = {
        {plantedPartName("o.wav"), false, true},
        {".o.wav.LEFTBYTEST.part", false, false},
        {".o.wav.left-by-te.part", false, false},
        {".o.wav.leftbytes.part", false, false},
        {".vantide-render-probe-leftbytest12", true, true},
        {".vantide-render-probe-LeftByTest12", true, false},
        {".vantide-render-probe-left_by_test", true, false},
    };
    for (const auto& c : cases) {
        if (c.folder) {
            // With a probe's mark: sticky, for its owner alone.
            ASSERT_EQ(::mkdir((scene / c.name).c_str(), 0700), 0) << c.name;
            ASSERT_EQ(::chmod((scene / c.name).c_str(), 01700), 0) << c.name;
        } else {
            writeBytes(scene / c.name, "a killed run's");
            if (::setxattr((scene / c.name).c_str(), partMark, "1", 1, 0) != 0)
                GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
        }
    }
    const auto result = runChild(renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"}), {}, std::chrono::minutes(2));
    EXPECT_EQ(result.status, 0) << result.output;
    for (const auto& c : cases) {
        struct stat there {};
        EXPECT_EQ(::lstat((scene / c.name).c_str(), &there) != 0, c.removed) << c.name;
    }
}

// What a killed run of another user left beside the output (a marked part
// file whose lock no run holds) is that user's: the clean-up of a run of any
// user, root or not, leaves it, and removes its own user's beside it. The
// other user's is the test's own, made to look another's (see
// OtherOwners.cpp).
TEST(CleanUp, LeavesWhatAnotherUsersRunLeft)
{
    using namespace publishing;
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    const auto own = plantedPartName("o.wav"), others = std::string(".o.wav.otheruser1.part");
    for (const auto& name : {own, others}) {
        writeBytes(scene / name, "a killed run's");
        if (::setxattr((scene / name).c_str(), partMark, "1", 1, 0) != 0)
            GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    }
    const auto before = snapshot(scene.path);
    const auto result = runChild(renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"}), ownedBy({{stranger(), scene / others}}),
        std::chrono::minutes(2));
    EXPECT_EQ(result.status, 0) << result.output;
    auto after = snapshot(scene.path);
    EXPECT_EQ(after.count(own), 0u) << "the run's own user's part file was not removed";
    after[own] = before.at(own);
    expectOnlyChanged(before, after, {"o.wav"});
}

// The clean-up of what a killed run left never follows a link: where another
// program puts a link at a part name in the moment after the clean-up looked
// at the entry there (a file a killed run left, marked), what it points at (a
// named pipe) is never opened, and the link stays.
TEST(CleanUp, NeverFollowsALinkPutAtAPartName)
{
    using namespace publishing;
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    const auto left = plantedPartName("o.wav");
    writeBytes(scene / left, "a killed run's");
    if (::setxattr((scene / left).c_str(), partMark, "1", 1, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    ASSERT_EQ(::mkfifo((scene / "victim").c_str(), 0600), 0);
    ChildProgram child(renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"}), stoppingAt("examined=" + left + ",opened=victim"));
    ASSERT_TRUE(child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2))) << "the clean-up never looked at " << left;
    ASSERT_EQ(::unlink((scene / left).c_str()), 0);
    ASSERT_EQ(::symlink("victim", (scene / left).c_str()), 0);
    const auto before = snapshot(scene.path);
    child.signal(SIGCONT);
    expectNeverOpens(child, "what the link points at", scene.path, before);
}

// What the clean-up and the attributes kept open is only the object the run
// looked at: what another program put at the name since (another file, a
// link to the same file) is not opened, nor is a name emptied, and a named
// pipe opens without waiting for a writer.
TEST(CleanUp, OnlyTheObjectSeenIsOpened)
{
    using vantide::host::openAsSeen;
    Scene scene;
    const int folder = ::open(scene.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> after; // what another program does once it was seen
        int error;                                     // 0: opened
    };
    const Case cases[] = {
        {"as seen", [](const std::string&) {}, 0},
        {"another file",
            [&](const std::string& path) {
                writeBytes(path + ".new", "another");
                ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
            },
            ESTALE},
        {"a link to it",
            [&](const std::string& path) {
                ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
                ASSERT_EQ(::symlink((path + ".moved").c_str(), path.c_str()), 0);
            },
            ELOOP},
        {"nothing", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = scene / c.name;
        writeBytes(path, "seen");
        struct stat seen {};
        ASSERT_EQ(::lstat(path.c_str(), &seen), 0);
        c.after(path);
        errno = 0;
        const auto fd = openAsSeen(folder, c.name, seen, O_RDONLY);
        const int error = errno;
        if (c.error == 0) {
            ASSERT_TRUE(fd) << std::strerror(error);
            char bytes[8] = {};
            EXPECT_EQ(::read(fd.get(), bytes, sizeof bytes), 4);
            EXPECT_EQ(std::string(bytes), "seen");
        } else {
            EXPECT_EQ(fd.get(), -1);
            EXPECT_EQ(error, c.error) << std::strerror(error);
        }
    }

    // A named pipe no program writes to.
    ASSERT_EQ(::mkfifo((scene / "pipe").c_str(), 0600), 0);
    struct stat pipe {};
    ASSERT_EQ(::lstat((scene / "pipe").c_str(), &pipe), 0);
    EXPECT_TRUE(openAsSeen(folder, "pipe", pipe, O_RDONLY)) << std::strerror(errno);
    ::close(folder);
}

// What the run could not remove or undo is said. The file the output
// replaced, kept under a part name until both files are in place, that
// cannot be removed then (the system's removal fails) stays there: the run
// renders and warns where it stands. A swap of the output that cannot be
// undone after the saved state failed to take its place says what stands at
// both names. A run that stops after its swap was undone removes its part
// files as it ends; one that cannot be removed then is noted after the
// error. The steps to fail are found in a run alone.
TEST(Publishing, ARemovalOrAnUndoThatFailsIsSaid)
{
    using namespace publishing;
    const std::vector<std::string> arguments{"--force", "--tail", "0", "--state-out", "s.bin", "in.wav", "o.wav"};
    const auto prepared = [](Scene& scene) {
        writeBytes(scene / "in.wav", inputBytes());
        writeBytes(scene / "o.wav", "an earlier render");
        writeBytes(scene / "s.bin", "an earlier state");
    };
    Scene alone, logs;
    prepared(alone);
    ASSERT_EQ(runChild(renderIn(alone.path, arguments), logging({}, alone.path, logs / "steps")).status, 0);
    const auto steps = stepsIn(logs / "steps");
    // The last removal is the file the saved state replaced; the output's
    // before it.
    std::vector<int> removals;
    std::map<std::string, int> counts;
    int exchanges = 0;
    for (const auto& step : steps) {
        const int number = ++counts[step.kind];
        if (step.kind == "remove" && isPartName(step.from.substr(step.from.rfind('/') + 1), "o.wav"))
            removals.push_back(number);
        exchanges += step.kind == "rename-exchange" ? 1 : 0;
    }
    ASSERT_FALSE(removals.empty()) << "the run removed no file the output replaced";
    ASSERT_EQ(exchanges, 2) << "the output and the state were not swapped in";

    {
        SCOPED_TRACE("the removal of the file the output replaced fails");
        Scene scene, failing;
        prepared(scene);
        auto options = logging({}, scene.path, failing / "steps");
        options.environment.push_back("VANTIDE_FAIL_AT=remove@" + std::to_string(removals.back()) + "=" + std::to_string(EIO));
        const auto result = runChild(renderIn(scene.path, arguments), options, std::chrono::minutes(2));
        EXPECT_EQ(result.status, 0) << result.output;
        const auto parts = partNamesIn(scene.path, "o.wav");
        ASSERT_EQ(parts.size(), 1u) << result.output;
        EXPECT_EQ(readBytes(scene / parts.front()), "an earlier render");
        EXPECT_NE(readBytes(scene / "o.wav"), "an earlier render");
        const auto warning = "vantide-render: warning: the file the output " + scene / "o.wav"
            + " replaced could not be removed (Input/output error): it stays at " + scene / parts.front() + "\n";
        EXPECT_GE(result.output.size(), warning.size());
        EXPECT_EQ(result.output.substr(result.output.size() - std::min(result.output.size(), warning.size())), warning);
    }
    {
        SCOPED_TRACE("the saved state's swap fails, and so does the output's undoing");
        Scene scene;
        prepared(scene);
        ChildOptions options;
        options.environment = {"LD_PRELOAD=" VANTIDE_STOP_POINTS, "VANTIDE_STEPS_UNDER=" + scene.path,
            "VANTIDE_FAIL_AT=rename-exchange@2=" + std::to_string(EIO) + ",rename-exchange@3=" + std::to_string(EIO),
            preloadedSanitizers()};
        const auto result = runChild(renderIn(scene.path, arguments), options, std::chrono::minutes(2));
        EXPECT_EQ(result.status, 1) << result.output;
        const auto parts = partNamesIn(scene.path, "o.wav");
        ASSERT_EQ(parts.size(), 1u) << result.output;
        EXPECT_EQ(result.output,
            "vantide-render: cannot write the saved state " + scene / "s.bin"
                + ": Input/output error; the swap could not be undone (Input/output error): " + scene / "o.wav" + " holds the new file and "
                + scene / parts.front() + " the file it replaced\n");
        EXPECT_EQ(readBytes(scene / parts.front()), "an earlier render");
        EXPECT_NE(readBytes(scene / "o.wav"), "an earlier render");
        EXPECT_EQ(readBytes(scene / "s.bin"), "an earlier state");
    }
    {
        SCOPED_TRACE("the saved state's swap fails, and the output's part file cannot be removed as the run ends");
        const auto stateSwapFails = "VANTIDE_FAIL_AT=rename-exchange@2=" + std::to_string(EIO);
        Scene stopped, stoppedLogs;
        prepared(stopped);
        auto firstRun = logging({}, stopped.path, stoppedLogs / "steps");
        firstRun.environment.push_back(stateSwapFails);
        ASSERT_EQ(runChild(renderIn(stopped.path, arguments), firstRun, std::chrono::minutes(2)).status, 1);
        int lastRemoval = 0, count = 0;
        for (const auto& step : stepsIn(stoppedLogs / "steps"))
            if (step.kind == "remove" && (++count, isPartName(step.from.substr(step.from.rfind('/') + 1), "o.wav")))
                lastRemoval = count;
        ASSERT_GT(lastRemoval, 0) << "the stopped run removed no part file of the output";

        Scene scene, failing;
        prepared(scene);
        auto options = logging({}, scene.path, failing / "steps");
        options.environment.push_back(stateSwapFails + ",remove@" + std::to_string(lastRemoval) + "=" + std::to_string(EIO));
        const auto result = runChild(renderIn(scene.path, arguments), options, std::chrono::minutes(2));
        EXPECT_EQ(result.status, 1) << result.output;
        const auto parts = partNamesIn(scene.path, "o.wav");
        ASSERT_EQ(parts.size(), 1u) << result.output;
        EXPECT_EQ(result.output,
            "vantide-render: cannot write the saved state " + scene / "s.bin"
                + ": Input/output error; nothing was written\nvantide-render: note: its part file could not be removed (Input/output "
                  "error): it stays at "
                + scene / parts.front() + "\n");
        EXPECT_EQ(readBytes(scene / "o.wav"), "an earlier render");
        EXPECT_EQ(readBytes(scene / "s.bin"), "an earlier state");
    }
}

// Without the rename flags the output replaces the file at its name by a
// plain rename, and the name is checked right after it. Where the old file
// was kept under a second name, a new file taken away from the name then
// puts the old one back, and a file another program put there stays, the
// run saying where the old one is kept; where it could be kept nowhere (no
// links either), the run says so. The rename is found in a run alone.
TEST(Publishing, ANameChangedRightAfterAPlainRenameIsFound)
{
    using namespace publishing;
    const std::vector<std::string> arguments{"--tail", "0", "in.wav", "o.wav"};
    const struct {
        const char* what;
        std::string lacks;
        bool keptAside;   // the old file, until the output is in place; otherwise it is kept nowhere
        bool taken;       // the new file taken away; otherwise another file put there
        std::string said; // after "its name ", with <PART>, <ASIDE> and <O> for the run's names
    } cases[] = {
        {"kept aside, taken away", "renameflags", true, true,
            "right after it was published there; the file it replaced was put back, and nothing was written"},
        {"kept aside, another file put there", "renameflags", true, false,
            "as it was published (or at the name of its part file <PART> just before); that was left as it is, the file written is gone, "
            "and "
            "the file it replaced is at <ASIDE>"},
        {"replaced irreversibly, taken away", "renameflags,links", false, true,
            "right after it was published there; the output <O> was replaced already, and its old file exists nowhere: this file system "
            "can "
            "neither swap two names nor keep a file under a second one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene, logs;
        writeBytes(scene / "in.wav", inputBytes());
        writeBytes(scene / "o.wav", "an earlier render");
        ASSERT_EQ(runChild(renderIn(scene.path, arguments), logging(lacking(c.lacks), scene.path, logs / "alone")).status, 0);
        writeBytes(scene / "o.wav", "an earlier render");
        int renames = 0, published = 0;
        for (const auto& step : stepsIn(logs / "alone")) {
            renames += step.kind == "rename" ? 1 : 0;
            if (step.kind == "rename" && step.to == scene / "o.wav")
                published = renames;
        }
        ASSERT_GT(published, 0) << "no plain rename gave the output its name";

        ChildOptions options = logging(lacking(c.lacks), scene.path, logs / "steps");
        options.environment.push_back("VANTIDE_STOP_AT=after:rename@" + std::to_string(published));
        ChildProgram child(renderIn(scene.path, arguments), options);
        ASSERT_TRUE(child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2))) << "the run never renamed its output";
        ASSERT_EQ(::unlink((scene / "o.wav").c_str()), 0);
        if (!c.taken)
            writeBytes(scene / "o.wav", "another program's");
        child.signal(SIGCONT);
        const auto result = child.wait(std::chrono::minutes(2));
        std::string part, aside;
        for (const auto& step : stepsIn(logs / "steps")) {
            if (step.kind == "rename" && step.to == scene / "o.wav")
                part = step.from;
            if (step.kind == "link" && step.from == scene / "o.wav")
                aside = step.to;
        }
        auto said = std::string("vantide-render: cannot write the output ") + scene / "o.wav" + ": another program "
            + (c.taken ? "took the file away from its name " : "put a file at its name ") + c.said + "\n";
        for (const auto& [mark, name] : {std::pair{"<PART>", part}, {"<ASIDE>", aside}, {"<O>", scene / "o.wav"}})
            if (const auto at = said.find(mark); at != std::string::npos)
                said.replace(at, std::strlen(mark), name);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, said);
        if (!c.taken) {
            EXPECT_EQ(readBytes(scene / "o.wav"), "another program's");
            EXPECT_EQ(readBytes(aside), "an earlier render");
        } else if (c.keptAside) {
            EXPECT_EQ(readBytes(scene / "o.wav"), "an earlier render");
        } else {
            EXPECT_FALSE(std::filesystem::exists(scene / "o.wav"));
        }
    }
}

// However the file system lets the run publish, each file is put on disk
// (fsync) after what it keeps of the file it replaces is given to it, and
// before any step gives it the output's or the saved state's name; and its
// folder is put on disk once it has its name. A file is followed through
// the names it is given (a nameless file, then a part name).
TEST(Publishing, AFileIsOnDiskBeforeItHasItsName)
{
    using namespace publishing;
    for (const std::string lacks : {"", "tmpfile", "renameflags", "renameflags,links"})
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE("lacking \"" + lacks + "\"" + (replacing ? ", replacing" : ", new"));
            Scene scene, logs;
            writeBytes(scene / "in.wav", inputBytes());
            if (replacing) {
                writeBytes(scene / "o.wav", "an earlier render");
                writeBytes(scene / "s.bin", "an earlier state");
                ::setxattr((scene / "o.wav").c_str(), "user.note", "kept", 4, 0);
            }
            const auto result = runChild(renderIn(scene.path, {"--force", "--tail", "0", "--state-out", "s.bin", "in.wav", "o.wav"}),
                logging(lacking(lacks), scene.path, logs / "steps"), std::chrono::minutes(2));
            ASSERT_EQ(result.status, 0) << result.output;
            // Each file by the first path it was seen under.
            std::map<std::string, std::string> fileAt;
            const auto fileOf = [&](const std::string& path) { return fileAt.count(path) != 0 ? fileAt.at(path) : path; };
            std::map<std::string, std::size_t> synced, lastAttribute;
            std::size_t named = 0, folderSynced = 0;
            const auto steps = stepsIn(logs / "steps");
            for (std::size_t i = 0; i < steps.size(); ++i) {
                const auto& step = steps[i];
                const bool toTarget = step.to == scene / "o.wav" || step.to == scene / "s.bin";
                if (step.kind == "sync")
                    (step.from == scene.path ? folderSynced : synced[fileOf(step.from)]) = i + 1;
                else if (step.kind == "attribute")
                    lastAttribute[fileOf(step.from)] = i + 1;
                else if (toTarget && (step.kind == "link" || step.kind.rfind("rename", 0) == 0)) {
                    const auto file = fileOf(step.from);
                    EXPECT_NE(synced[file], 0u) << step.kind << " " << step.from << " " << step.to << ": not on disk before";
                    EXPECT_LT(lastAttribute[file], synced[file]) << file << ": given an attribute after it was put on disk";
                    named = i + 1;
                } else if (step.kind == "link" || step.kind.rfind("rename", 0) == 0)
                    fileAt[step.to] = fileOf(step.from);
            }
            EXPECT_NE(named, 0u) << "no step gave a file its name";
            EXPECT_GT(folderSynced, named) << "the folder was not put on disk once the files had their names";
        }
}

// A run refused for what it was given, which needs no look at how the file
// system takes names, leaves the folders it names as they were, their times
// too: an output format that cannot hold the input's rate, an existing saved
// state without --force, the demonstration over an existing file.
TEST(Refusals, ARunRefusedForWhatItWasGivenTouchesNoFolder)
{
    Scene scene;
    writeFloatWav(juce::File(scene / "r768.wav"), 768, 0.1f, 768000.0);
    writeBytes(scene / "in.wav", inputBytes());
    ::mkdir((scene / "out").c_str(), 0755);
    writeBytes(scene / "out/s.bin", "an earlier state");
    writeBytes(scene / "out/o.wav", "an earlier render");
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {"an Ogg output at 768 kHz", {"r768.wav", "out/new.ogg"}, "vantide-render: cannot write the output <F>/out/new.ogg at 768000 Hz: "},
        {"an existing saved state", {"--state-out", "out/s.bin", "in.wav", "out/new.wav"},
            "vantide-render: the saved state <F>/out/s.bin exists and would be replaced"},
        {"the demonstration over a file", {"out/o.wav"}, "vantide-render: <F>/out/o.wav exists and would be replaced by the demonstration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat before {
        }, after{};
        ASSERT_EQ(::stat((scene / "out").c_str(), &before), 0);
        const auto files = snapshot(scene.path);
        const auto result = runChild(renderIn(scene.path, c.arguments), {}, std::chrono::minutes(2));
        EXPECT_EQ(result.status, 1) << result.output;
        const auto said = in(scene.path, c.said);
        EXPECT_EQ(result.output.compare(0, said.size(), said), 0) << result.output;
        ASSERT_EQ(::stat((scene / "out").c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        expectOnlyChanged(files, snapshot(scene.path), {});
    }
}

// A file of another file system that shows the inode number of the file the
// run checked is another file: mounted over the output's name (a bind mount)
// while the run was held once its file was on disk, before publishing, it is
// left as it is and the run says another file took the name. Two fresh tmpfs
// mounts number their first files alike.
TEST(Publishing, AFileOfAnotherFileSystemWithItsNumberIsAnotherFile)
{
    Scene scene;
    for (const char* m : {"m1", "m2"}) {
        ::mkdir((scene / m).c_str(), 0755);
        if (::mount("none", (scene / m).c_str(), "tmpfs", 0, nullptr) != 0)
            GTEST_SKIP() << "this user may not mount here (" << std::strerror(errno) << ")";
        scene.mounts.push_back(scene / m);
    }
    writeBytes(scene / "m1/o.wav", "an earlier render");
    writeBytes(scene / "m2/x.wav", "another file system's");
    if (inodeOf(scene / "m1/o.wav") != inodeOf(scene / "m2/x.wav"))
        GTEST_SKIP() << "this kernel numbers the inodes of two tmpfs mounts apart";
    writeBytes(scene / "in.wav", inputBytes());
    auto options = stoppingAt("after:sync@1");
    options.environment.push_back("VANTIDE_STEPS_UNDER=" + scene.path);
    ChildProgram child(renderIn(scene.path, {"--tail", "0", "in.wav", "m1/o.wav"}), options);
    ASSERT_TRUE(child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2))) << "the run never put its file on disk";
    ASSERT_EQ(::mount((scene / "m2/x.wav").c_str(), (scene / "m1/o.wav").c_str(), nullptr, MS_BIND, nullptr), 0);
    scene.mounts.push_back(scene / "m1/o.wav");
    child.signal(SIGCONT);
    const auto result = child.wait(std::chrono::minutes(2));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(result.output,
        "vantide-render: cannot write the output " + scene / "m1/o.wav"
            + ": another file took its name during the render; that file was left as it is, and nothing was written\n");
    EXPECT_EQ(readBytes(scene / "m1/o.wav"), "another file system's");
}

} // namespace
