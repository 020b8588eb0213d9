// What the render program removes and what it leaves, through the program as
// its users run it: of a folder at a probe's name, only a probe a killed run
// left (sticky and for its owner alone, on the folder's own mount) and in it
// only the empty files a probe makes, by their names; never a folder another
// user renamed to such a name, nor one mounted there. What a run killed as it
// published leaves (the file it replaced, parked under a part name; a part
// file it gave another owner) is named by the next run, and no published
// file keeps the mark of a part file. Where a lock is not seen through
// another mount of the folder, a live part file is named with its age, never
// removed nor called a stopped render's. And a run refused for naming one file
// twice is refused before anything else, and leaves its folder as it was.
#include "RenderScene.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vantide::testing;

namespace cleanup {

// A name of a probe's form (".vantide-render-probe-" and twelve characters
// of 0-9 and a-z) that no run makes.
const std::string probeName = ".vantide-render-probe-abcdefghijkl";

// The mode a probe folder is made with: sticky, for its owner alone.
constexpr mode_t probeMode = 01700;

// What a user keeps in a folder: two takes and an empty file.
void putTheUsersFiles(const std::string& folder)
{
    writeBytes(folder + "/take1.wav", "the user's first take");
    writeBytes(folder + "/take2.wav", "the user's second take");
    writeBytes(folder + "/.keep", "");
}

// Mounts `what` (a file system type, or a folder to bind) at `at` in
// `scene`; why it could not, or an empty text.
std::string mountAt(Scene& scene, const std::string& what, const std::string& at, bool bind)
{
    if (::mount(what.c_str(), (scene / at).c_str(), bind ? nullptr : what.c_str(), bind ? MS_BIND : 0, nullptr) != 0)
        return std::string("this user may not mount here (") + std::strerror(errno) + ")";
    scene.mounts.push_back(scene / at);
    return {};
}

// Mounts the folder `from` of `scene` at `at` (made here) through a
// user-space file system (bindfs, FUSE) with `options`, as a second way into
// one folder: its files are other objects there, and a lock taken through
// one mount is not seen through another. Why it could not, or an empty text.
std::string mountThroughFuse(Scene& scene, const std::string& from, const std::string& at, const std::vector<std::string>& options = {})
{
    if (::geteuid() != 0)
        return "only root mounts here";
    if (::access("/usr/bin/bindfs", X_OK) != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no bindfs, or no /dev/fuse";
    EXPECT_EQ(::mkdir((scene / at).c_str(), 0755), 0);
    std::vector<std::string> command{"/usr/bin/bindfs"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {scene / from, scene / at});
    const auto mounted = runChild(command);
    if (mounted.status != 0)
        return "bindfs cannot mount here: " + mounted.output;
    scene.mounts.push_back(scene / at);
    return {};
}

// The names under `folder` of files that hold `bytes`.
std::vector<std::string> holding(const std::string& folder, const std::string& bytes)
{
    std::vector<std::string> found;
    for (const auto& [name, what] : snapshot(folder))
        if (what.rfind("folder", 0) != 0 && readBytes(folder + "/" + name) == bytes)
            found.push_back(name);
    return found;
}

// Whether the file at `path` carries the mark of a part file.
bool marked(const std::string& path) { return ::getxattr(path.c_str(), partMark, nullptr, 0) >= 0; }

// How the program names what earlier runs left that it cannot take for a
// killed run's: the run stopped, or perhaps still running elsewhere.
const std::string saidStopped = "was left by a render that was stopped";
const std::string saidMaybeRunning = "may be a running render's (this file system does not show a lock";

} // namespace cleanup

// Where a run writes, the clean-up of what killed runs left takes a folder at
// a probe's name for a probe only where it carries a probe's mark, is on the
// written folder's mount, and holds only the empty files a probe makes:
// another user's rename of the user's folder to such a name, a folder of that
// name without the mark, files with bytes, a file system mounted there, and a
// folder of the same file system bound there are all left as they were. A
// probe a killed run left is removed, so that the clean-up is seen at work.
TEST(CleanUp, RemovesAtAProbesNameOnlyAProbeARunLeft)
{
    using namespace cleanup;
    struct Case {
        const char* what;
        std::function<std::string(Scene&)> setUp; // why the case cannot be set up here, or an empty text
        bool removed;                             // the probe and all in it
        bool named = false;                       // said to hold what no probe makes
    };
    const Case cases[] = {
        {"the user's folder, renamed to a probe's name by another user",
            [](Scene& scene) {
                if (const auto why = whyNoOtherUsers(scene.path); !why.empty())
                    return why;
                // A folder all may write in: another user may rename the
                // user's folder in it, though not remove its files.
                ::chmod(scene.path.c_str(), 0777);
                EXPECT_EQ(::mkdir((scene / "mydata").c_str(), 0755), 0);
                putTheUsersFiles(scene / "mydata");
                const auto moved = runChild({"/bin/mv", scene / "mydata", scene / probeName}, asUser(65534));
                EXPECT_EQ(moved.status, 0) << moved.output;
                return std::string();
            },
            false},
        {"the user's folder, renamed to a probe's name",
            [](Scene& scene) {
                EXPECT_EQ(::mkdir((scene / "mydata").c_str(), 0755), 0);
                putTheUsersFiles(scene / "mydata");
                EXPECT_EQ(::rename((scene / "mydata").c_str(), (scene / probeName).c_str()), 0);
                return std::string();
            },
            false},
        {"an empty folder of the user's at a probe's name, without the mark",
            [](Scene& scene) {
                EXPECT_EQ(::mkdir((scene / probeName).c_str(), 0700), 0);
                return std::string();
            },
            false},
        {"the user's folder of flags (empty files, and sticky and for its owner alone as a probe is), renamed to a probe's name by "
         "another user",
            [](Scene& scene) {
                if (const auto why = whyNoOtherUsers(scene.path); !why.empty())
                    return why;
                ::chmod(scene.path.c_str(), 0777);
                EXPECT_EQ(::mkdir((scene / "flags").c_str(), probeMode), 0);
                for (const char* flag : {"DONE", ".lock"})
                    writeBytes(scene / "flags/" + flag, "");
                const auto moved = runChild({"/bin/mv", scene / "flags", scene / probeName}, asUser(65534));
                EXPECT_EQ(moved.status, 0) << moved.output;
                return std::string();
            },
            false, true},
        {"a folder with a probe's mark that holds files with bytes",
            [](Scene& scene) {
                EXPECT_EQ(::mkdir((scene / probeName).c_str(), 0700), 0);
                writeBytes(scene / (probeName + "/take1.wav"), "the user's first take");
                EXPECT_EQ(::chmod((scene / probeName).c_str(), probeMode), 0);
                return std::string();
            },
            false, true},
        {"a file system mounted at a probe's name, with a probe's mark",
            [](Scene& scene) {
                EXPECT_EQ(::mkdir((scene / probeName).c_str(), 0700), 0);
                if (const auto why = mountAt(scene, "tmpfs", probeName, false); !why.empty())
                    return why;
                putTheUsersFiles(scene / probeName);
                EXPECT_EQ(::chmod((scene / probeName).c_str(), probeMode), 0);
                return std::string();
            },
            false},
        {"a folder of the same file system bound at a probe's name, with a probe's mark and empty files",
            [](Scene& scene) {
                // Only empty files, as a probe holds: the mount alone tells
                // it from one.
                EXPECT_EQ(::mkdir((scene / "elsewhere").c_str(), 0700), 0);
                for (const char* file : {".keep", "n"})
                    writeBytes(scene / "elsewhere/" + file, "");
                EXPECT_EQ(::chmod((scene / "elsewhere").c_str(), probeMode), 0);
                EXPECT_EQ(::mkdir((scene / probeName).c_str(), 0700), 0);
                return mountAt(scene, scene / "elsewhere", probeName, true);
            },
            false},
        {"a probe a killed run left: the mark, and the empty files a probe makes",
            [](Scene& scene) {
                EXPECT_EQ(::mkdir((scene / probeName).c_str(), 0700), 0);
                for (const char* file : {"n", "m", "=o.wav"})
                    writeBytes(scene / (probeName + "/" + file), "");
                EXPECT_EQ(::chmod((scene / probeName).c_str(), probeMode), 0);
                return std::string();
            },
            true},
        {"a probe a killed run left in a setgid folder, made as a probe is (the system adds the setgid bit)",
            [](Scene& scene) {
                EXPECT_EQ(::chmod(scene.path.c_str(), 02755), 0);
                EXPECT_EQ(::mkdir((scene / probeName).c_str(), probeMode), 0);
                struct stat made {};
                EXPECT_EQ(::stat((scene / probeName).c_str(), &made), 0);
                EXPECT_EQ(made.st_mode & 07777, 03700u) << "the folder passed on no setgid bit";
                writeBytes(scene / (probeName + "/n"), "");
                return std::string();
            },
            true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        writeBytes(scene / "in.wav", inputBytes());
        const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int partsBefore = result->total_part_count();
        if (const auto why = c.setUp(scene); !why.empty()) {
            std::printf("[ skipped  ] %s: %s\n", c.what, why.c_str());
            continue;
        }
        if (result->total_part_count() != partsBefore)
            continue; // not set up: said above
        const auto before = snapshot(scene.path);
        const auto run = runChild(renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"}), {}, std::chrono::minutes(2));
        EXPECT_EQ(run.status, 0) << run.output;
        auto expected = before;
        if (c.removed)
            for (auto entry = expected.begin(); entry != expected.end();)
                entry = entry->first.rfind(probeName, 0) == 0 ? expected.erase(entry) : std::next(entry);
        expectOnlyChanged(expected, snapshot(scene.path), {"o.wav"});
        // Said as nothing of the user's: no warning of a folder a killed run
        // made; one that holds what no probe makes is named.
        EXPECT_EQ(run.output.find("killed"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("note: " + scene / probeName + " has the name and mark of a folder a render makes") != std::string::npos,
            c.named)
            << run.output;
    }
}

// A run killed right after it published its output over an earlier one
// (the file replaced then parked under a part name until the group is in
// place: swapped with the new file, or kept aside under a second name where
// names cannot be swapped) leaves the published file without the mark of a
// part file; a run beside it while it lives does not take the file parked
// for a stopped render's (the live run holds it); the next run after it was
// killed names it (it may be all that is left of the earlier render), and
// leaves it. The step that publishes is found in a first run's list of steps.
TEST(CleanUp, TheFileAKilledRunReplacedIsNamedAndNoPublishedFileKeepsTheMark)
{
    using namespace cleanup;
    const struct {
        const char* what;
        std::string lacks;
        std::string step;
    } cases[] = {
        {"swapped with the new file", "", "rename-exchange"},
        {"swapped with the new file, written under a part name", "tmpfile", "rename-exchange"},
        {"kept aside under a second name", "renameflags", "rename"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        writeBytes(scene / "in.wav", inputBytes());
        const auto command = renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"});
        if (::setxattr((scene / "in.wav").c_str(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";

        // Which of the steps of its kind gives the output its name, as it
        // replaces a file.
        writeBytes(scene / "o.wav", "an earlier render");
        const int number = stepGivingName(command, lacking(c.lacks), scene.path, c.step, "o.wav");
        ASSERT_GT(number, 0) << "no " << c.step << " gave o.wav its name";
        writeBytes(scene / "o.wav", "an earlier render");

        auto options = lacking(c.lacks, stoppingAt("after:" + c.step + "@" + std::to_string(number)));
        options.environment.push_back("VANTIDE_STEPS_UNDER=" + scene.path);
        ChildProgram killed(command, options);
        ASSERT_TRUE(killed.waitUntil([&] { return killed.stopped(); }, std::chrono::minutes(2))) << "the run did not publish";
        EXPECT_NE(readBytes(scene / "o.wav"), "an earlier render");
        EXPECT_FALSE(marked(scene / "o.wav")) << "the published file carries the mark of a part file";
        const auto parked = holding(scene.path, "an earlier render");
        ASSERT_EQ(parked.size(), 1u);
        ASSERT_TRUE(isPartName(parked.front(), "o.wav")) << parked.front();

        // A run beside it while it lives.
        const auto beside = runChild(command, lacking(c.lacks), std::chrono::minutes(2));
        EXPECT_EQ(beside.status, 0) << beside.output;
        EXPECT_EQ(beside.output.find(saidStopped), std::string::npos) << beside.output;
        EXPECT_EQ(beside.output.find(parked.front()), std::string::npos) << beside.output;

        killed.signal(SIGKILL);
        EXPECT_EQ(killed.wait().signal, SIGKILL);
        const auto next = runChild(command, lacking(c.lacks), std::chrono::minutes(2));
        EXPECT_EQ(next.status, 0) << next.output;
        EXPECT_NE(next.output.find("vantide-render: note: " + scene / parked.front() + " " + saidStopped), std::string::npos)
            << next.output;
        EXPECT_EQ(holding(scene.path, "an earlier render"), parked) << "the file parked is gone";
        EXPECT_FALSE(marked(scene / "o.wav"));
    }
}

// A run of an administrator that replaces another user's file, on a file
// system without nameless files, gives its part file that user as owner
// before it publishes it; killed then (before the file is put on disk), it
// leaves that file, and its next run names it.
TEST(CleanUp, APartFileARunGaveAnotherOwnerIsNamedByItsNextRun)
{
    using namespace cleanup;
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a run that may give files away gives a part file another owner";
    constexpr uid_t other = 65534; // nobody
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    writeBytes(scene / "o.wav", "an earlier render");
    ASSERT_EQ(::chown((scene / "o.wav").c_str(), other, other), 0);
    const auto command = renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"});
    auto options = lacking("tmpfile", stoppingAt("before:sync@1"));
    options.environment.push_back("VANTIDE_STEPS_UNDER=" + scene.path);
    std::string left;
    {
        ChildProgram killed(command, options);
        ASSERT_TRUE(killed.waitUntil([&] { return killed.stopped(); }, std::chrono::minutes(2))) << "the run put nothing on disk";
        left = partNameIn(scene.path, "o.wav");
        ASSERT_FALSE(left.empty());
        struct stat part {};
        ASSERT_EQ(::lstat((scene / left).c_str(), &part), 0);
        ASSERT_EQ(part.st_uid, other) << "the part file was not given the other owner";
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.wait().signal, SIGKILL);
    }
    const auto next = runChild(command, lacking("tmpfile"), std::chrono::minutes(2));
    EXPECT_EQ(next.status, 0) << next.output;
    const bool removed = ::access((scene / left).c_str(), F_OK) != 0;
    EXPECT_TRUE(
        removed || next.output.find("vantide-render: note: " + scene / left + " belongs to nobody (uid 65534)") != std::string::npos)
        << next.output;
}

// A run that fails removes the folders it made, each renamed to a part name
// of its own in its folder first and held locked there; killed in that
// moment, it leaves the folder there, empty. While the run lives, a run
// writing beside it leaves that folder alone; once it is killed, the next run that
// writes in that folder removes it: one that writes a file there, and one
// that makes the folder again. Through another mount of the folder, where a
// lock may not be seen, it is named with its age instead. The step that
// moves the folder away is found in a first run's list of steps.
TEST(CleanUp, AFolderAKilledRunWasRemovingIsRemovedByTheNextRunThere)
{
    using namespace cleanup;
    const struct {
        const char* what;
        std::vector<std::string> next; // the next run's names
        const char* through = nullptr; // another mount of the folder the next run writes through
    } cases[] = {
        {"a run that writes a file in that folder", {"in.wav", "o/y.wav"}},
        {"a run that makes the folder again", {"in.wav", "o/sub/x.wav"}},
        {"a run through another mount of that folder", {"../in.wav", "y.wav"}, "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        writeBytes(scene / "in.wav", inputBytes());
        writeBytes(scene / "junk.state", "no state the plug-in takes");
        ASSERT_EQ(::mkdir((scene / "o").c_str(), 0755), 0);
        // Refused by the plug-in once its folders are made and its files begun.
        const auto failing = renderIn(scene.path, {"--tail", "0", "--state-in", "junk.state", "in.wav", "o/sub/x.wav"});
        const auto log = scene / "steps.log";
        const auto first = runChild(failing, logging({}, scene / "o", log), std::chrono::minutes(2));
        ASSERT_EQ(first.status, 1) << first.output;
        const int number = stepNumber(stepsIn(log), "rename-noreplace", "sub", true);
        ASSERT_GT(number, 0) << "no step moved the folder made away";
        ::unlink(log.c_str());
        if (c.through != nullptr)
            if (const auto why = mountThroughFuse(scene, "o", c.through); !why.empty()) {
                std::printf("[ skipped  ] %s: %s\n", c.what, why.c_str());
                continue;
            }
        const auto next = renderIn(c.through != nullptr ? scene / c.through : scene.path, {"--tail", "0", c.next[0], c.next[1]});

        auto options = stoppingAt("after:rename-noreplace@" + std::to_string(number));
        options.environment.push_back("VANTIDE_STEPS_UNDER=" + scene / "o");
        ChildProgram killed(failing, options);
        ASSERT_TRUE(killed.waitUntil([&] { return killed.stopped(); }, std::chrono::minutes(2))) << "the run moved no folder away";
        const auto left = partNameIn(scene / "o", "sub");
        ASSERT_FALSE(left.empty()) << "the folder made is at no part name";
        if (c.through == nullptr) {
            const auto beside = runChild(renderIn(scene.path, {"--tail", "0", "in.wav", "o/beside.wav"}), {}, std::chrono::minutes(2));
            EXPECT_EQ(beside.status, 0) << beside.output;
            EXPECT_EQ(::access((scene / "o/" + left).c_str(), F_OK), 0) << "a live run's folder was removed";
            EXPECT_EQ(beside.output.find(left), std::string::npos) << beside.output;
        }
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.wait().signal, SIGKILL);

        const auto after = runChild(next, {}, std::chrono::minutes(2));
        EXPECT_EQ(after.status, 0) << after.output;
        if (c.through == nullptr) {
            EXPECT_NE(::access((scene / "o/" + left).c_str(), F_OK), 0) << "the folder a killed run left stays";
            EXPECT_EQ(after.output.find(left), std::string::npos) << after.output;
        } else {
            EXPECT_EQ(::access((scene / "o/" + left).c_str(), F_OK), 0) << "a folder was removed where a lock may not be seen";
            const auto named = "vantide-render: note: " + scene / (std::string(c.through) + "/" + left)
                + ", an empty folder a render removes under a part file's name, last changed ";
            EXPECT_NE(after.output.find(named), std::string::npos) << after.output;
        }
    }
}

// One folder reached through two mounts of a user-space file system (two
// bindfs mounts: a lock taken through one is not seen through the other, as
// with network file systems seen from two machines). A run through the second
// mount never removes the part file a live run writes through the first,
// with or without extended attributes: it names it, with its age, and never
// as a stopped render's. And a run whose part file another program removed
// says so, whatever the file system then says of its descriptor.
TEST(CleanUp, ALivePartFileThroughAnotherMountIsNamedNeverRemoved)
{
    using namespace cleanup;
    const struct {
        const char* what;
        std::vector<std::string> options; // bindfs's
        bool removedByAnother;            // the part file, by another program while the run is stopped
    } cases[] = {
        {"with extended attributes", {}, false},
        {"without extended attributes", {"--xattr-none"}, false},
        {"its part file removed by another program", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        ASSERT_EQ(::mkdir((scene / "src").c_str(), 0755), 0);
        for (const char* at : {"a", "b"})
            if (const auto why = mountThroughFuse(scene, "src", at, c.options); !why.empty())
                GTEST_SKIP() << why;
        writeBytes(scene / "src/in.wav", inputBytes());
        writeBytes(scene / "src/junk.state", "no state the plug-in takes");
        writeBytes(scene / "src/o.wav", "an earlier render");
        const std::vector<std::string> arguments{"--tail", "0", "in.wav", "o.wav"};
        // Stopped once its part file is locked, and marked where it can be.
        auto options = stoppingAt("after:mark@1");
        options.environment.push_back("VANTIDE_STEPS_UNDER=" + scene / "a");
        ChildProgram live(renderIn(scene / "a", arguments), options);
        ASSERT_TRUE(live.waitUntil([&] { return live.stopped(); }, std::chrono::minutes(2))) << "the run claimed no part file";
        const auto part = partNameIn(scene / "src", "o.wav");
        ASSERT_FALSE(part.empty()) << "the run made no part file with a name";

        if (c.removedByAnother) {
            ASSERT_EQ(::unlink((scene / "src/" + part).c_str()), 0);
            live.signal(SIGCONT);
            const auto result = live.wait(std::chrono::minutes(2));
            EXPECT_EQ(result.status, 1) << result.output;
            EXPECT_NE(result.output.find("its part file " + scene / "a/" + part + " was removed during the render"), std::string::npos)
                << result.output;
            EXPECT_EQ(readBytes(scene / "src/o.wav"), "an earlier render");
            continue;
        }
        // The run beside it stops once the plug-in refuses its state, after
        // the clean-up, so that the live run's output stays its own to
        // replace.
        const auto beside
            = runChild(renderIn(scene / "b", {"--tail", "0", "--state-in", "junk.state", "in.wav", "o.wav"}), {}, std::chrono::minutes(2));
        EXPECT_EQ(beside.status, 1) << beside.output;
        EXPECT_NE(beside.output.find("does not accept the saved state"), std::string::npos) << beside.output;
        EXPECT_EQ(::access((scene / "src/" + part).c_str(), F_OK), 0) << "the live part file was removed";
        EXPECT_NE(beside.output.find("vantide-render: note: " + scene / "b/" + part + ", a part file last written "), std::string::npos)
            << beside.output;
        EXPECT_NE(beside.output.find(saidMaybeRunning), std::string::npos) << beside.output;
        EXPECT_EQ(beside.output.find("stopped"), std::string::npos) << beside.output;
        live.signal(SIGCONT);
        const auto result = live.wait(std::chrono::minutes(2));
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(readBytes(scene / "src/o.wav"), "an earlier render");
        EXPECT_EQ(partNamesIn(scene / "src", "o.wav"), std::vector<std::string>{});
    }
}

// Two runs replace one file, the first's file system (a user-space or
// network one, whose mount forgets a file another mount replaced: a test
// double) losing the file it would replace while it renders: the first says
// that another program replaced or removed that file, not that it could not
// read it, and leaves the second's render in place.
TEST(CleanUp, ARunWhoseReplacedFileAnotherRunReplacedSaysSo)
{
    using namespace cleanup;
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    writeBytes(scene / "o.wav", "an earlier render");
    const auto command = renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"});
    auto options = lacking("tmpfile,removedfiles", stoppingAt("after:mark@1"));
    options.environment.push_back("VANTIDE_STEPS_UNDER=" + scene.path);
    ChildProgram first(command, options);
    ASSERT_TRUE(first.waitUntil([&] { return first.stopped(); }, std::chrono::minutes(2))) << "the run claimed no part file";
    const auto second = runChild(command, {}, std::chrono::minutes(2));
    ASSERT_EQ(second.status, 0) << second.output;
    const auto rendered = readBytes(scene / "o.wav");
    ASSERT_NE(rendered, "an earlier render");
    first.signal(SIGCONT);
    const auto result = first.wait(std::chrono::minutes(2));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(result.output,
        in(scene.path,
            "vantide-render: cannot write the output <F>/o.wav: the file it would replace was replaced or removed by another program "
            "meanwhile; nothing was written\n"));
    EXPECT_EQ(readBytes(scene / "o.wav"), rendered);
    EXPECT_EQ(partNamesIn(scene.path, "o.wav"), std::vector<std::string>{});
}

// One file named twice (the saved state or the output as the input, the
// state as the output) is refused before anything else is said of either
// name (that a file exists and --force would replace it) and before the
// program looks at how the file system takes names: the folder, its times
// too, stays as it was.
TEST(Refusals, OneFileNamedTwiceIsRefusedFirstAndTouchesNoFolder)
{
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {"the saved state as the input", {"--tail", "0", "--state-out", "in.wav", "in.wav", "o.wav"},
            "vantide-render: --state-out <F>/in.wav is the input; name another file for the saved state\n"},
        {"the saved state as the input, with --force", {"--tail", "0", "--force", "--state-out", "in.wav", "in.wav", "o.wav"},
            "vantide-render: --state-out <F>/in.wav is the input; name another file for the saved state\n"},
        {"the saved state as an existing output", {"--tail", "0", "--state-out", "old.wav", "in.wav", "old.wav"},
            "vantide-render: --state-out <F>/old.wav is the output; name another file for the saved state\n"},
        {"the saved state as the demonstration's existing output", {"--tail", "0", "--state-out", "old.wav", "old.wav"},
            "vantide-render: --state-out <F>/old.wav is the output; name another file for the saved state\n"},
        {"the output as the input, by another path", {"--tail", "0", "in.wav", "./in.wav"},
            "vantide-render: the output <F>/in.wav is the input; name another output\n"},
    };
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    writeBytes(scene / "old.wav", "an earlier render");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat before {
        }, after{};
        ASSERT_EQ(::stat(scene.path.c_str(), &before), 0);
        const auto files = snapshot(scene.path);
        const auto result = runChild(renderIn(scene.path, c.arguments), {}, std::chrono::minutes(2));
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(result.output, in(scene.path, c.said));
        ASSERT_EQ(::stat(scene.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        expectOnlyChanged(files, snapshot(scene.path), {});
    }
}

} // namespace
