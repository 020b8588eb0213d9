// What a file the render program replaces keeps, through the program as its
// users run it: its owner and group (where the user may set them), its mode
// but the setuid bit and the setgid bit where the group may execute, its ACL
// and its user attributes; never file capabilities nor signatures of the old
// content. All of it read from the file the run checked, also where there is
// no /proc and where another file is swapped in at that name while it is
// read; and what cannot be kept stops the run with the old file kept.
#include "RenderScene.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vantide::testing;

namespace kept {

// The extended attributes of the file `path` (a link not followed), by name.
std::map<std::string, std::string> attributesOf(const std::string& path)
{
    std::map<std::string, std::string> found;
    std::string names(4096, '\0');
    names.resize(static_cast<std::size_t>(std::max<ssize_t>(::llistxattr(path.c_str(), names.data(), names.size()), 0)));
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string name = names.c_str() + at;
        std::string value(4096, '\0');
        value.resize(static_cast<std::size_t>(std::max<ssize_t>(::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size()), 0)));
        found[name] = value;
    }
    return found;
}

// An access ACL in the system's binary form, from its entries: the owner
// reads and writes, `user` (where given) reads, the group has `group`, the
// mask is `mask`, others nothing.
std::string acl(std::optional<std::uint32_t> user, std::uint16_t group, std::uint16_t mask)
{
    std::vector<AclEntry> entries{{0x01, 6}};
    if (user)
        entries.push_back({0x02, 4, *user});
    entries.insert(entries.end(), {{0x04, group}, {0x10, mask}, {0x20, 0}});
    return aclBytes(entries);
}

// File capabilities (revision 2): cap_net_raw, effective and permitted.
std::string netRawCapability()
{
    std::string bytes;
    for (const std::uint32_t value : {0x02000001u, 1u << 13, 0u, 0u, 0u})
        bytes.append(reinterpret_cast<const char*>(&value), 4);
    return bytes;
}

// A signature of the old content as IMA keeps one (a SHA-256 digest).
std::string imaDigest() { return std::string("\x04\x04", 2) + std::string(32, '\x5a'); }

// Who runs the program, and whose file it replaces.
struct Runner {
    const char* who;
    std::optional<uid_t> user; // none: the tests' own user
};

// The tests' own user, and nobody where the tests run as root.
std::vector<Runner> runners()
{
    std::vector<Runner> all{{"this user", std::nullopt}};
    if (::geteuid() == 0)
        all.push_back({"nobody", 65534});
    return all;
}

ChildOptions as(const Runner& runner)
{
    ChildOptions options;
    if (runner.user)
        options.user = options.group = *runner.user;
    return options;
}

// Why the program cannot run as `runner` from `folder`, or an empty text.
std::string whyCannotRun(const Runner& runner, const std::string& folder)
{
    if (!runner.user)
        return {};
    ::chmod(folder.c_str(), 0777);
    return runChild(renderIn(folder, {"--help"}), as(runner)).status == 0 ? "" : "the program cannot run as nobody from the test's folder";
}

// The mode and the attributes of `path`.
struct Kept {
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::map<std::string, std::string> attributes;
};

Kept keptBy(const std::string& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return {static_cast<mode_t>(info.st_mode & 07777), info.st_uid, info.st_gid, attributesOf(path)};
}

std::string describe(const Kept& kept)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04o %u:%u", static_cast<unsigned>(kept.mode), kept.owner, kept.group);
    std::string all = text;
    for (const auto& [name, value] : kept.attributes)
        all += " " + name + "(" + std::to_string(value.size()) + " bytes)";
    return all;
}

} // namespace kept

// A replaced file keeps its owner and group, its mode, its ACL and its user
// attributes, and never the setuid bit, the setgid bit where its group may
// execute it, file capabilities or the IMA signature of the old content:
// as root over another user's file and over its own, and as an unprivileged
// user (nobody) over its own. Each attribute the file system or the user
// cannot set on the old file is left out of the case.
TEST(ReplacedFile, KeepsWhatItMayAndNoPrivilegeTheNewContentHasNotEarned)
{
    using namespace kept;
    struct Case {
        const char* what;
        mode_t mode;
        std::map<std::string, std::string> attributes; // set on the old file
        mode_t keeps;
        std::vector<std::string> dropped; // attributes it does not keep
        bool othersFile = false;          // owned by nobody:daemon, replaced by root
    };
    const std::vector<Case> cases = {
        {"another user's file, its ACL and a user attribute", 02640,
            {{"system.posix_acl_access", acl(1, 4, 4)}, {"user.note", "kept"}, {"security.capability", netRawCapability()}}, 02640,
            {"security.capability"}, true},
        {"setuid", 04755, {}, 0755, {}},
        {"setgid with group execute", 02755, {{"user.note", "kept"}}, 0755, {}},
        {"setuid and setgid, file capabilities", 06755, {{"security.capability", netRawCapability()}}, 0755, {"security.capability"}},
        {"setgid without group execute", 02745, {}, 02745, {}},
        {"an IMA signature of the old content", 0755, {{"security.ima", imaDigest()}, {"user.note", "kept"}}, 0755, {"security.ima"}},
        {"an ACL for another user", 0640, {{"system.posix_acl_access", acl(1, 0, 4)}}, 0640, {}},
    };
    for (const auto& runner : runners())
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(runner.who) + ": " + c.what);
            if (c.othersFile && (runner.user || ::geteuid() != 0))
                continue; // only root gives a file to another user
            Scene scene;
            if (const auto why = whyCannotRun(runner, scene.path); !why.empty()) {
                std::printf("[ skipped  ] %s: %s\n", runner.who, why.c_str());
                break;
            }
            writeBytes(scene / "in.wav", inputBytes());
            const auto old = scene / "o.wav";
            writeBytes(old, "an earlier render", 0600);
            const uid_t owner = c.othersFile ? 65534 : runner.user.value_or(::geteuid());
            const gid_t group = c.othersFile ? 1 : runner.user ? *runner.user : ::getegid();
            ASSERT_EQ(::chown(old.c_str(), owner, group), 0);
            auto attributes = c.attributes;
            for (auto a = attributes.begin(); a != attributes.end();) {
                const bool privileged = a->first.rfind("security.", 0) == 0;
                if ((privileged && runner.user) || ::setxattr(old.c_str(), a->first.c_str(), a->second.data(), a->second.size(), 0) != 0) {
                    std::printf("[ skipped  ] %s, %s: %s cannot be set here\n", runner.who, c.what, a->first.c_str());
                    a = attributes.erase(a);
                } else
                    ++a;
            }
            ASSERT_EQ(::chmod(old.c_str(), c.mode), 0);
            const auto before = keptBy(old);

            const auto result = runChild(renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"}), as(runner), std::chrono::minutes(2));
            EXPECT_EQ(result.status, 0) << result.output;
            EXPECT_NE(readBytes(old), "an earlier render");
            auto expected = before;
            expected.mode = c.keeps;
            for (const auto& name : c.dropped)
                expected.attributes.erase(name);
            const auto after = keptBy(old);
            EXPECT_EQ(describe(after), describe(expected));
            EXPECT_TRUE(after.attributes == expected.attributes);
        }
}

// An attribute of the replaced file that cannot be given to the new one (the
// system's write of it fails, as on a full disk or quota) stops the run: the
// old file stays, as it was, and no other user or group gains access to the
// content through a mode that stood for the ACL's mask. The message names the
// attribute.
TEST(ReplacedFile, WhatCannotBeKeptStopsTheRunAndTheOldFileStays)
{
    using namespace kept;
    const struct {
        const char* what;
        std::string name;
        std::string value;
        int error;
        std::string said;
    } cases[] = {
        {"the ACL, the disk quota reached", "system.posix_acl_access", acl(1, 0, 4), EDQUOT,
            "its ACL could not be given to the new file (Disk quota exceeded)"},
        {"a user attribute, the disk full", "user.note", "kept", ENOSPC,
            "its attribute user.note could not be given to the new file (the disk is full)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        writeBytes(scene / "in.wav", inputBytes());
        writeBytes(scene / "o.wav", "an earlier render", 0640);
        if (::setxattr((scene / "o.wav").c_str(), c.name.c_str(), c.value.data(), c.value.size(), 0) != 0)
            GTEST_SKIP() << "the temporary folder's file system keeps no " << c.name;
        const auto kept = keptBy(scene / "o.wav");
        const auto before = snapshot(scene.path);
        // The first attribute written is the old file's one attribute.
        ChildOptions failing;
        failing.environment = {"LD_PRELOAD=" VANTIDE_STOP_POINTS, "VANTIDE_STEPS_UNDER=" + scene.path,
            "VANTIDE_FAIL_AT=attribute@1=" + std::to_string(c.error), preloadedSanitizers()};
        const auto result = runChild(renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"}), failing, std::chrono::minutes(2));
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(result.output,
            "vantide-render: cannot write the output " + scene / "o.wav" + ": " + c.said
                + "; the file it would replace was left as it is, and nothing was written\n");
        expectOnlyChanged(before, snapshot(scene.path), {});
        EXPECT_EQ(describe(keptBy(scene / "o.wav")), describe(kept));
    }
}

// Without /proc (a mount namespace where it is not mounted; where the tests
// may make none, or the program is built with the sanitizers, which read
// /proc as it starts, a preloaded library takes it away), a file replaced keeps
// another user's owner and group, the setgid bit, its ACL and a user
// attribute, as it does with /proc.
TEST(ReplacedFile, KeepsItsAttributesWithoutProc)
{
    using namespace kept;
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file another owner";
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    const auto old = scene / "o.wav";
    writeBytes(old, "an earlier render", 0600);
    ASSERT_EQ(::chown(old.c_str(), 65534, 1), 0);
    const auto list = acl(1, 4, 4);
    if (::setxattr(old.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0
        || ::setxattr(old.c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no ACL or extended attributes";
    ASSERT_EQ(::chmod(old.c_str(), 02640), 0);
    const auto before = keptBy(old);

    auto command = renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"});
    ChildOptions options;
    // A program built with the sanitizers reads /proc as it starts.
    const bool namespaces
        = !sanitized && runChild({"/usr/bin/unshare", "-m", "/bin/sh", "-c", "umount -l /proc && ! test -e /proc/self"}).status == 0;
    if (namespaces)
        command.insert(command.begin(),
            {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "umount -l /proc && ! test -e /proc/self && exec \"$@\"", "sh"});
    else
        options = lacking("proc");
    std::printf("[ no /proc  ] %s\n", namespaces ? "a mount namespace without /proc" : "the preloaded library");
    const auto result = runChild(command, options, std::chrono::minutes(2));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(readBytes(old), "an earlier render");
    const auto after = keptBy(old);
    EXPECT_EQ(describe(after), describe(before));
    EXPECT_TRUE(after.attributes == before.attributes);
}

// Another program that swaps another file in at the replaced file's name
// while the run reads what it keeps, and back before the run publishes, gives
// the render nothing of that file's: neither its user attribute (which the
// other program could not read itself) nor its file capabilities. The run is
// stopped at its first read of an attribute and just before it puts what it
// wrote on disk, which it does before it publishes.
TEST(ReplacedFile, WhatItKeepsIsReadFromTheFileChecked)
{
    using namespace kept;
    Scene scene;
    writeBytes(scene / "in.wav", inputBytes());
    writeBytes(scene / "o.wav", "an earlier render", 0644);
    writeBytes(scene / "t.wav", "another user's file", 0644);
    if (::setxattr((scene / "o.wav").c_str(), "user.note", "mine", 4, 0) != 0
        || ::setxattr((scene / "t.wav").c_str(), "user.secret", "theirs", 6, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    const auto capability = netRawCapability();
    const bool capable = ::setxattr((scene / "t.wav").c_str(), "security.capability", capability.data(), capability.size(), 0) == 0;
    const auto theirs = keptBy(scene / "t.wav");
    const auto swap = [&](const std::string& a, const std::string& b) {
        ASSERT_EQ(::renameat2(AT_FDCWD, (scene / a).c_str(), AT_FDCWD, (scene / b).c_str(), RENAME_EXCHANGE), 0);
    };

    auto options = stoppingAt("before:attributes@1,before:sync@1");
    ChildProgram child(renderIn(scene.path, {"--tail", "0", "in.wav", "o.wav"}), options);
    ASSERT_TRUE(child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2))) << "the run read no attribute";
    swap("o.wav", "t.wav");
    child.signal(SIGCONT);
    ASSERT_TRUE(child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2))) << "the run published nothing";
    swap("o.wav", "t.wav");
    child.signal(SIGCONT);
    const auto result = child.wait(std::chrono::minutes(2));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(readBytes(scene / "o.wav"), "an earlier render");
    const auto published = attributesOf(scene / "o.wav");
    EXPECT_EQ(published.count("user.secret"), 0u);
    EXPECT_EQ(published.count("security.capability"), 0u) << (capable ? "" : "(no capability could be set)");
    EXPECT_EQ(published.count("user.note") != 0 ? published.at("user.note") : "", "mine");
    EXPECT_EQ(readBytes(scene / "t.wav"), "another user's file");
    EXPECT_EQ(describe(keptBy(scene / "t.wav")), describe(theirs));
}

} // namespace
