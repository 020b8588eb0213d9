// The file that replaces another admits nobody the old file kept out at any
// moment (a part file with a name is made for the running user alone and
// gets the old file's owner, group, ACL and mode only when it is finished);
// an owner or group the user may not give stops the run with the old file
// kept; an ACL the new file's folder passes on leaves room for the old file's
// attributes; and the checks that tie what the run keeps and publishes to
// the files it checked, through the program as its users run it.
#include "RenderScene.h"

#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vantide::testing;

namespace privacy {

// A member of a group the tests make up, as the system sees a second user:
// no account is needed for its numbers.
constexpr uid_t member = 2002;
constexpr gid_t memberGroup = 3000;

// Whether the user `member` (in the group `memberGroup` alone) can open
// `path` to read now. Tried on a thread of its own, whose file-system user
// and groups alone are changed (the system keeps them per thread), so that
// the tests' own stay root's.
bool memberOpens(const std::string& path)
{
    bool opened = false;
    std::thread asMember([&] {
        const gid_t groups[] = {memberGroup};
        if (::syscall(SYS_setgroups, 1, groups) != 0)
            return;
        ::syscall(SYS_setfsgid, memberGroup);
        ::syscall(SYS_setfsuid, member);
        if (static_cast<uid_t>(::syscall(SYS_setfsuid, -1)) != member)
            return;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        opened = fd >= 0;
        if (fd >= 0)
            ::close(fd);
    });
    asMember.join();
    return opened;
}

// The part files of o.wav in `folder` the member can open now, by name.
std::vector<std::string> openedByMember(const std::string& folder)
{
    std::vector<std::string> opened;
    for (const auto& name : partNamesIn(folder, "o.wav"))
        if (memberOpens(folder + "/" + name))
            opened.push_back(name);
    return opened;
}

// Mounts at `disk` in `scene` a small ext4 file system whose files share a
// small space for their extended attributes (256-byte inodes, 1 KiB
// blocks); why it cannot be mounted here, or an empty text.
std::string smallExt4At(Scene& scene, const std::string& disk)
{
    if (::geteuid() != 0)
        return "a loop file system is mounted as root";
    const char* mkfs = "/usr/sbin/mkfs.ext4";
    if (::access(mkfs, X_OK) != 0)
        return "no mkfs.ext4 (e2fsprogs)";
    const auto image = disk + ".img";
    EXPECT_EQ(::mkdir(disk.c_str(), 0755), 0);
    std::ofstream(image).close();
    EXPECT_EQ(::truncate(image.c_str(), 8 << 20), 0);
    const auto made = runChild({mkfs, "-q", "-F", "-I", "256", "-b", "1024", image});
    if (made.status != 0)
        return "mkfs.ext4 failed: " + made.output;
    const auto mounted = runChild({"/bin/mount", "-o", "loop", image, disk});
    if (mounted.status != 0)
        return "no loop file system can be mounted here: " + mounted.output;
    scene.mounts.push_back(disk);
    return {};
}

// The `n`th of the attributes of one size that fill a file's attribute
// space.
std::string filler(int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "user.fill-%03d", n);
    return name;
}
const std::string fillerValue(32, 'v');

// How many fillers fill the attribute space of a file on the small ext4
// file system mounted at `disk` in `scene` (see smallExt4At), learnt on an
// empty file of its own; 0 with `why` where none can be mounted.
int fillersOnSmallExt4(Scene& scene, const std::string& disk, std::string& why)
{
    why = smallExt4At(scene, disk);
    if (!why.empty())
        return 0;
    const auto probe = disk + "/probe";
    writeBytes(probe, "");
    int fit = 0;
    while (fit < 1000 && ::setxattr(probe.c_str(), filler(fit).c_str(), fillerValue.data(), fillerValue.size(), 0) == 0)
        ++fit;
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_GT(fit, 4);
    return fit;
}

// Whether the file `path` holds the first `count` fillers, each whole.
void expectFillers(const std::string& path, int count)
{
    for (int n = 0; n < count; ++n) {
        std::string got(64, '\0');
        const auto size = ::getxattr(path.c_str(), filler(n).c_str(), got.data(), got.size());
        EXPECT_EQ(size >= 0 ? got.substr(0, static_cast<std::size_t>(size)) : std::string("none"), fillerValue) << filler(n);
    }
}

} // namespace privacy

// Where files are written under a part name (a file system without nameless
// files, as NFS, SMB and most FUSE file systems are), a member of a group that
// the old file keeps out cannot open the part file at any step of the run:
// not as it is made, not while it is given what the old file keeps, not
// before it is put on disk. The old file keeps the group out by its group (in
// a setgid folder of the member's group), by its ACL, or by its mode where
// the folder's default ACL would let the group in; the member can read the
// new file no more than the old one afterwards.
TEST(PrivatePartFile, AGroupTheOldFileKeptOutCannotOpenIt)
{
    using namespace privacy;
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user's access is tried as root";
    const struct {
        const char* what;
        mode_t folderMode;
        bool setgidFolder;
        gid_t oldGroup;
        std::string oldAcl;     // empty: none
        std::string defaultAcl; // the folder's, empty: none
    } cases[] = {
        {"the old file in root's group, in a setgid folder of the member's", 02777, true, 0, "", ""},
        {"the member's group denied by the old file's ACL", 02777, true, memberGroup,
            aclBytes({{0x01, 6}, {0x04, 0}, {0x10, 4}, {0x20, 0}}), ""},
        {"the folder's default ACL granting the member's group", 0777, false, 0, "",
            aclBytes({{0x01, 6}, {0x04, 0}, {0x08, 6, memberGroup}, {0x10, 6}, {0x20, 0}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        const auto folder = scene / "shared";
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        ASSERT_EQ(::chown(folder.c_str(), 0, memberGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chmod(scene.path.c_str(), 0755), 0);
        if (!c.defaultAcl.empty()
            && ::setxattr(folder.c_str(), "system.posix_acl_default", c.defaultAcl.data(), c.defaultAcl.size(), 0) != 0)
            GTEST_SKIP() << "the temporary folder's file system keeps no ACL";
        writeBytes(scene / "in.wav", inputBytes());
        const auto old = folder + "/o.wav";
        writeBytes(old, "an earlier render", 0640);
        ASSERT_EQ(::chown(old.c_str(), 0, c.oldGroup), 0);
        ::removexattr(old.c_str(), "system.posix_acl_access"); // what the folder passed on
        if (!c.oldAcl.empty() && ::setxattr(old.c_str(), "system.posix_acl_access", c.oldAcl.data(), c.oldAcl.size(), 0) != 0)
            GTEST_SKIP() << "the temporary folder's file system keeps no ACL";
        ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
        ASSERT_FALSE(memberOpens(old)) << "the old file lets the member in";

        // Stopped as the part file is named, at each step that gives it what
        // the old file keeps, and before it is put on disk.
        std::string points = "named,before:sync@1";
        for (int step = 1; step <= 8; ++step)
            points += ",after:attribute@" + std::to_string(step);
        auto options = lacking("tmpfile", stoppingAt(points));
        options.environment.push_back("VANTIDE_STEPS_UNDER=" + folder);
        ChildProgram child(renderIn(scene.path, {"--tail", "0", "in.wav", "shared/o.wav"}), options);
        int stops = 0;
        while (child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2))) {
            ++stops;
            const auto parts = partNamesIn(folder, "o.wav");
            EXPECT_EQ(parts.size(), 1u) << "at stop " << stops;
            for (const auto& name : openedByMember(folder))
                ADD_FAILURE() << "the member opened the part file " << name << " at stop " << stops;
            child.signal(SIGCONT);
        }
        const auto result = child.wait(std::chrono::minutes(2));
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_GE(stops, 2) << "the run stopped neither as its part file was named nor before it was put on disk";
        EXPECT_NE(readBytes(old), "an earlier render");
        EXPECT_FALSE(memberOpens(old)) << "the new file lets the member in";
    }
}

// A run of an ordinary user that cannot give the new file the old file's
// group (one the user is not a member of) or owner (another user's, in a
// folder where the user may replace it) stops before the render: it
// publishes nothing, keeps the old file as it was, says which group or owner
// and what the user can do, and exits 1.
TEST(PrivatePartFile, AnOwnerOrGroupTheUserMayNotGiveStopsTheRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another owner and group are made as root";
    constexpr uid_t user = 65534; // nobody, in its own group alone
    const struct {
        const char* what;
        uid_t owner;
        gid_t group;
        std::string said;
    } cases[] = {
        {"a group the user is not a member of", user, 0,
            "its group root (gid 0) cannot be given to the new file, as this user is not a member of it: remove the old file first (the "
            "new file is then in this user's group), or run as a member of that group"},
        {"another user's file", 1, user,
            "its owner daemon (uid 1) cannot be given to the new file, as only an administrator may give a file to another user: remove "
            "the old file first (the new file is then this user's), or run as its owner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        ASSERT_EQ(::chmod(scene.path.c_str(), 0777), 0);
        writeBytes(scene / "in.wav", inputBytes());
        writeBytes(scene / "o.wav", "an earlier render", 0666);
        ASSERT_EQ(::chown((scene / "o.wav").c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod((scene / "o.wav").c_str(), 0660), 0);
        struct stat before {};
        ASSERT_EQ(::stat((scene / "o.wav").c_str(), &before), 0);
        const auto tree = snapshot(scene.path);
        ChildOptions options;
        options.user = user;
        options.group = user;
        if (runChild(renderIn(scene.path, {"--help"}), options).status != 0)
            GTEST_SKIP() << "the program cannot run as nobody from the test's folder";

        const auto result = runChild(renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"}), options, std::chrono::minutes(2));
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(result.output,
            "vantide-render: cannot write the output " + scene / "o.wav" + ": " + c.said
                + "; the file it would replace was left as it is, and nothing was written\n");
        expectOnlyChanged(tree, snapshot(scene.path), {});
        struct stat after {};
        ASSERT_EQ(::stat((scene / "o.wav").c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

// On ext4 with 256-byte inodes and 1 KiB blocks, where a file's extended
// attributes share a small space, an old file whose user attributes fill it
// is replaced in a folder whose default ACL the new file inherits: the
// inherited ACL is taken off before the attributes are copied, so they all
// fit as they fit on the old file. (Where the tests may not mount a file
// system, the case is skipped.)
TEST(PrivatePartFile, AnInheritedAclLeavesRoomForTheOldFilesAttributes)
{
    using namespace privacy;
    Scene scene;
    const auto disk = scene / "disk";
    std::string why;
    const int fit = fillersOnSmallExt4(scene, disk, why);
    if (fit == 0)
        GTEST_SKIP() << why;

    // A folder that passes on an ACL of sixteen named users, larger than
    // two of the attributes.
    const auto folder = disk + "/d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::vector<AclEntry> entries{{0x01, 6}};
    for (std::uint32_t u = 0; u < 16; ++u)
        entries.push_back({0x02, 4, 5000 + u});
    entries.insert(entries.end(), {{0x04, 4}, {0x10, 4}, {0x20, 4}});
    const auto inherited = aclBytes(entries);
    ASSERT_EQ(::setxattr(folder.c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
    const auto old = folder + "/o.wav";
    writeBytes(old, "an earlier render", 0644);
    ASSERT_EQ(::removexattr(old.c_str(), "system.posix_acl_access"), 0) << "the folder passed on no ACL";
    for (int n = 0; n < fit; ++n)
        ASSERT_EQ(::setxattr(old.c_str(), filler(n).c_str(), fillerValue.data(), fillerValue.size(), 0), 0) << filler(n);
    writeBytes(scene / "in.wav", inputBytes());

    const auto result = runChild(renderIn(scene.path, {"--tail", "0", "in.wav", "disk/d/o.wav"}), {}, std::chrono::minutes(2));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(readBytes(old), "an earlier render");
    expectFillers(old, fit);
    EXPECT_LT(::getxattr(old.c_str(), "system.posix_acl_access", nullptr, 0), 0) << "the new file has an ACL the old one had not";
}

// The run's own mark takes no room that what the file replaced keeps needs:
// an old file whose user attributes fill ext4's small attribute space to the
// last byte is replaced, whether the new file is written without a name or
// under a part name, and the new file holds every one of them and no mark.
TEST(PrivatePartFile, AnOldFileWhoseAttributesFillTheirSpaceIsReplaced)
{
    using namespace privacy;
    Scene scene;
    const auto disk = scene / "disk";
    std::string why;
    const int fit = fillersOnSmallExt4(scene, disk, why);
    if (fit == 0)
        GTEST_SKIP() << why;
    writeBytes(scene / "in.wav", inputBytes());
    const struct {
        const char* what;
        std::string lacks;
    } cases[] = {
        {"written without a name", ""},
        {"written under a part name", "tmpfile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto old = disk + "/o.wav";
        writeBytes(old, "an earlier render", 0644);
        for (int n = 0; n < fit; ++n)
            ASSERT_EQ(::setxattr(old.c_str(), filler(n).c_str(), fillerValue.data(), fillerValue.size(), 0), 0) << filler(n);
        const auto result = runChild(renderIn(scene.path, {"--tail", "0", "in.wav", "disk/o.wav"}), lacking(c.lacks), std::chrono::minutes(2));
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(readBytes(old), "an earlier render");
        expectFillers(old, fit);
        EXPECT_LT(::getxattr(old.c_str(), partMark, nullptr, 0), 0) << "the published file carries the mark of a part file";
        ::unlink(old.c_str());
    }
}

// Another program that puts its own file at the output's name right after
// the run gave the new file that name, on each way a new name is given (a
// nameless file linked, a part file renamed without replacing, a part file
// linked): the run sees it, says so, exits 1 and leaves the other program's
// file in the folder. The step is found in a first run's list of steps.
TEST(PrivatePartFile, AFilePutAtTheNameRightAfterItWasGivenIsSeen)
{
    const struct {
        const char* what;
        std::string lacks;
        std::string step;
    } cases[] = {
        {"a nameless file linked", "", "link"},
        {"a part file renamed without replacing", "tmpfile", "rename-noreplace"},
        {"a part file linked", "tmpfile,renameflags", "link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        writeBytes(scene / "in.wav", inputBytes());
        const auto command = renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"});

        // Which of the steps of its kind gives the output its name.
        const int number = stepGivingName(command, lacking(c.lacks), scene.path, c.step, "o.wav");
        ASSERT_GT(number, 0) << "no " << c.step << " gave o.wav its name";
        ::unlink((scene / "o.wav").c_str());

        auto options = lacking(c.lacks, stoppingAt("after:" + c.step + "@" + std::to_string(number)));
        options.environment.push_back("VANTIDE_STEPS_UNDER=" + scene.path);
        ChildProgram child(command, options);
        ASSERT_TRUE(child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2))) << "the run gave no name";
        writeBytes(scene / "theirs", "another program's file");
        ASSERT_EQ(::rename((scene / "theirs").c_str(), (scene / "o.wav").c_str()), 0);
        child.signal(SIGCONT);
        const auto result = child.wait(std::chrono::minutes(2));
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find("another program put a file at"), std::string::npos) << result.output;
        int kept = 0;
        for (const auto& [name, what] : snapshot(scene.path))
            kept += readBytes(scene / name) == "another program's file" ? 1 : 0;
        EXPECT_EQ(kept, 1) << "the other program's file is gone";
    }
}

// What the old file keeps is read from the very file the run checked: where
// another program puts its own file at the name between the check and the
// read (and puts the old one back before the run publishes), the run stops
// and says so, and no attribute of the other file reaches the new one.
TEST(PrivatePartFile, WhatIsKeptIsReadFromTheFileCheckedNotByItsName)
{
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    writeBytes(scene / "o.wav", "an earlier render", 0644);
    writeBytes(scene / "t.wav", "another user's file", 0644);
    if (::setxattr((scene / "t.wav").c_str(), "user.secret", "theirs", 6, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    const auto move = [&](const std::string& from, const std::string& to) {
        ASSERT_EQ(::rename((scene / from).c_str(), (scene / to).c_str()), 0) << from << " to " << to;
    };

    // Stopped right after the old file's flags are read, which comes after
    // its check; and before the new file is put on disk, if it gets so far.
    auto options = stoppingAt("flags=o.wav,before:sync@1");
    options.environment.push_back("VANTIDE_STEPS_UNDER=" + scene.path);
    ChildProgram child(renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"}), options);
    ASSERT_TRUE(child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2))) << "the run read no flags of o.wav";
    move("o.wav", "kept.wav");
    move("t.wav", "o.wav");
    child.signal(SIGCONT);
    if (child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2))) {
        move("o.wav", "t.wav");
        move("kept.wav", "o.wav");
        child.signal(SIGCONT);
    }
    const auto result = child.wait(std::chrono::minutes(2));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("another program put another file at its name as it was checked"), std::string::npos) << result.output;
    for (const auto& [name, what] : snapshot(scene.path)) {
        const bool theirs = readBytes(scene / name) == "another user's file";
        EXPECT_EQ(::getxattr((scene / name).c_str(), "user.secret", nullptr, 0) >= 0, theirs) << name;
    }
}

} // namespace
