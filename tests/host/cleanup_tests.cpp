// What the render program removes and what it leaves, through the program as
// its users run it: of a folder at a probe's name, only a probe a killed run
// left (sticky and for its owner alone, on the folder's own mount) and in it
// only the empty files a probe makes; never a folder another user renamed to
// such a name, nor one mounted there. And a run refused for naming one file
// twice is refused before anything else, and leaves its folder as it was.
#include "RenderScene.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
        {"a folder with a probe's mark that holds files with bytes",
            [](Scene& scene) {
                EXPECT_EQ(::mkdir((scene / probeName).c_str(), 0700), 0);
                writeBytes(scene / (probeName + "/take1.wav"), "the user's first take");
                EXPECT_EQ(::chmod((scene / probeName).c_str(), probeMode), 0);
                return std::string();
            },
            false},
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
        {"a folder of the same file system bound at a probe's name, with a probe's mark",
            [](Scene& scene) {
                EXPECT_EQ(::mkdir((scene / "elsewhere").c_str(), 0700), 0);
                putTheUsersFiles(scene / "elsewhere");
                EXPECT_EQ(::chmod((scene / "elsewhere").c_str(), probeMode), 0);
                EXPECT_EQ(::mkdir((scene / probeName).c_str(), 0700), 0);
                return mountAt(scene, scene / "elsewhere", probeName, true);
            },
            false},
        {"a probe a killed run left: the mark, and the empty files a probe makes",
            [](Scene& scene) {
                EXPECT_EQ(::mkdir((scene / probeName).c_str(), 0700), 0);
                for (const char* file : {"n", "m", "o.wav"})
                    writeBytes(scene / (probeName + "/" + file), "");
                EXPECT_EQ(::chmod((scene / probeName).c_str(), probeMode), 0);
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
        // Said as nothing of the user's: no warning of a folder a killed run made.
        EXPECT_EQ(run.output.find("killed"), std::string::npos) << run.output;
    }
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
