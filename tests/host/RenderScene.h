// What the tests of the render program share: files written and read by
// their bytes, a fresh folder for each case, every entry under a folder as it
// stands, and the program's command line run in a folder, stopped at a point
// of its own (see StopPoints.cpp).
#pragma once

#include "ChildProgram.h"
#include "PartNameForms.h"
#include "host/render/AudioFiles.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantide::testing {

// The library's files by their names, as the program reaches them.
inline std::unique_ptr<host::SignalSource> openAudio(const juce::File& file)
{
    return host::openAudioFile(file.getFullPathName().toStdString());
}
inline host::Destination outputAt(const juce::File& file)
{
    return host::destination(file.getFullPathName().toStdString(), "the output", true);
}

struct Stereo {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

inline void writeFile(const juce::File& file, const Stereo& signal, double rate)
{
    host::Notes notes;
    host::AudioFileWriter writer(outputAt(file), rate, notes);
    writer.write(signal.left.data(), signal.right.data(), static_cast<int>(signal.size()));
    writer.commit();
}

// Every entry under a folder, hidden ones too, as it stands, links not
// followed, by the bytes of its name relative to the folder: each file with
// its SHA-256 and its inode, each link with where it leads, each folder, named pipe and
// device as what it is. Folders are walked by descriptor, so that any depth
// and any name is seen.
using Tree = std::map<std::string, std::string>;

inline void snapshotInto(int folder, const std::string& prefix, Tree& tree)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    ASSERT_NE(entries, nullptr) << prefix;
    while (const auto* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const auto key = prefix + name;
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            tree[key] = "gone while looked at";
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            std::string to(PATH_MAX, '\0');
            to.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::readlinkat(folder, name.c_str(), to.data(), to.size()))));
            tree[key] = "link to " + to;
        } else if (S_ISDIR(info.st_mode)) {
            tree[key] = "folder";
            const int inner = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ASSERT_GE(inner, 0) << key;
            snapshotInto(inner, key + "/", tree);
            ::close(inner);
        } else if (S_ISREG(info.st_mode)) {
            const int file = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            std::string bytes;
            char chunk[1 << 16];
            for (ssize_t got; file >= 0 && (got = ::read(file, chunk, sizeof chunk)) > 0;)
                bytes.append(chunk, static_cast<std::size_t>(got));
            if (file >= 0)
                ::close(file);
            // A file replaced by one of the same bytes is another file.
            tree[key] = (file < 0 ? std::string("a file that cannot be read")
                                  : juce::SHA256(bytes.data(), bytes.size()).toHexString().toStdString())
                + ", inode " + std::to_string(info.st_ino);
        } else
            tree[key] = S_ISFIFO(info.st_mode) ? "named pipe" : S_ISCHR(info.st_mode) ? "device" : "other";
    }
    ::closedir(entries);
}

inline Tree snapshot(const std::string& path)
{
    Tree tree;
    const int folder = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(folder, 0) << path;
    if (folder >= 0) {
        snapshotInto(folder, "", tree);
        ::close(folder);
    }
    return tree;
}

inline Tree snapshot(const juce::File& folder) { return snapshot(folder.getFullPathName().toStdString()); }

// A name's bytes as a reader tells them apart: printable ASCII as it is,
// every other byte as \xHH.
inline std::string visible(const std::string& name)
{
    std::string text;
    for (const unsigned char c : name) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        text += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : std::string(escaped);
    }
    return text;
}

// Every entry of `after` as it was in `before`, but those named in `changed`,
// which were made or replaced.
inline void expectOnlyChanged(const Tree& before, const Tree& after, const std::set<std::string>& changed)
{
    for (const auto& [name, what] : after)
        if (changed.count(name) == 0 && (before.count(name) == 0 || before.at(name) != what))
            ADD_FAILURE() << visible(name) << (before.count(name) == 0 ? " was made" : " changed");
    for (const auto& [name, what] : before)
        if (after.count(name) == 0)
            ADD_FAILURE() << visible(name) << " is gone";
    for (const auto& name : changed)
        if (after.count(name) == 0)
            ADD_FAILURE() << visible(name) << " was not made";
}

// Lets `child` run to its end where it stops only as it opens `what`, which it
// must never open: it never stops, ends well and changes nothing in the
// folder `path` from `before` but o.wav.
inline void expectNeverOpens(ChildProgram& child, const std::string& what, const std::string& path, const Tree& before)
{
    const bool opened = child.waitUntil([&] { return child.stopped(); }, std::chrono::minutes(2));
    EXPECT_FALSE(opened) << what << " was opened";
    if (opened)
        child.signal(SIGCONT);
    const auto result = child.wait(std::chrono::minutes(2));
    EXPECT_EQ(result.status, 0) << result.output;
    expectOnlyChanged(before, snapshot(path), {"o.wav"});
}

// A float WAV of `frames` of `value` at 48 kHz, or at `rate` with one sample
// made `odd` at frame `at`.
inline void writeFloatWav(const juce::File& file, std::size_t frames, float value, double rate = 48000.0, std::size_t at = 0,
    float odd = 0.0f)
{
    Stereo s{std::vector<float>(frames, value), std::vector<float>(frames, value)};
    if (at > 0)
        s.right[at] = odd;
    writeFile(file, s, rate);
}

// A fresh folder for one case, by its real path; the file systems mounted
// in it and the inode flags set on its files are undone, and the folder
// removed at any depth, with it.
struct Scene {
    std::string path;
    std::vector<std::string> mounts;      // undone last first
    std::vector<std::string> flagged;     // their inode flags cleared
    std::vector<std::string> environment; // of the program run in it, "NAME=value" each

    Scene()
    {
        const auto made = juce::File::createTempFile("names");
        made.createDirectory();
        path = std::filesystem::canonical(made.getFullPathName().toStdString()).string();
    }
    ~Scene()
    {
        for (const auto& f : flagged)
            setFlags(f, FS_IMMUTABLE_FL | FS_APPEND_FL, false);
        for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
            ::umount2(m->c_str(), MNT_DETACH);
        removeTree(AT_FDCWD, path);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    std::string operator/(const std::string& name) const { return path + "/" + name; }

    // Gives the file `name` the inode flags (chattr) `flags` too; false
    // where the file system or this user cannot.
    bool flag(const std::string& name, int flags)
    {
        if (!setFlags(*this / name, flags, true))
            return false;
        flagged.push_back(*this / name);
        return true;
    }
    static bool setFlags(const std::string& file, int flags, bool on)
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        int now = 0;
        const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0
            && ::ioctl(fd, FS_IOC_SETFLAGS, (now = on ? now | flags : now & ~flags, &now)) == 0;
        if (fd >= 0)
            ::close(fd);
        return set;
    }
    // Everything in `name` and `name` itself, by descriptor.
    static void removeTree(int folder, const std::string& name)
    {
        const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (DIR* entries = inner >= 0 ? ::fdopendir(inner) : nullptr) {
            while (const auto* entry = ::readdir(entries)) {
                const std::string n = entry->d_name;
                if (n != "." && n != ".." && ::unlinkat(inner, n.c_str(), 0) != 0)
                    removeTree(inner, n);
            }
            ::closedir(entries);
        }
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
};

// `bytes` as the file `path`, made or replaced.
inline void writeBytes(const std::string& path, const std::string& bytes, mode_t mode = 0644)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << visible(path);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

inline std::string readBytes(const std::string& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[1 << 16];
    for (ssize_t got; fd >= 0 && (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(got));
    if (fd >= 0)
        ::close(fd);
    return bytes;
}

inline ino_t inodeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Whether the tests, and the program, are built with AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

// The sanitizers' options for a program with a library preloaded, which
// comes before their runtime.
inline std::string preloadedSanitizers()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0";
}

// An ACL in the system's binary form (the value of system.posix_acl_access
// or system.posix_acl_default), from its entries in order: each a tag
// (ACL_USER_OBJ 0x01, ACL_USER 0x02, ACL_GROUP_OBJ 0x04, ACL_GROUP 0x08,
// ACL_MASK 0x10, ACL_OTHER 0x20), its permissions (4 read, 2 write, 1
// execute) and, for a named user or group, its id.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id = 0xffffffff;
};
inline std::string aclBytes(const std::vector<AclEntry>& entries)
{
    std::string bytes("\x02\x00\x00\x00", 4);
    for (const auto& e : entries)
        for (const auto value : {std::uint32_t(e.tag) | std::uint32_t(e.permissions) << 16, e.id})
            bytes.append(reinterpret_cast<const char*>(&value), 4);
    return bytes;
}

// The mark the program gives its part files, which a run that was killed
// leaves on them.
constexpr const char* partMark = "user.vantide-render.part";

// The render program on the stand-in's VST3 bundle with `arguments`, each
// passed as its bytes, run from `folder` (entered one name at a time, so that
// a folder deeper than the system's paths reach is entered too).
inline std::vector<std::string> renderIn(const std::string& folder, const std::vector<std::string>& arguments)
{
    std::string script = "cd -P /";
    for (std::size_t at = 1; at < folder.size();) {
        const auto end = std::min(folder.find('/', at), folder.size());
        script += " && cd -P '" + folder.substr(at, end - at) + "'";
        at = end + 1;
    }
    std::vector<std::string> command{"/bin/sh", "-c", script + " && exec \"$0\" \"$@\"", VANTIDE_RENDER_PROGRAM, "--plugin",
        VANTIDE_FIXTURE_VST3};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// A child run as `user`, in the group of that number.
inline ChildOptions asUser(uid_t user)
{
    ChildOptions options;
    options.user = options.group = user;
    return options;
}

// Why the tests cannot act as other users here, or an empty text.
inline std::string whyNoOtherUsers(const std::string& folder)
{
    if (::geteuid() != 0)
        return "only root can act as other users";
    ::chmod(folder.c_str(), 0755);
    if (runChild(renderIn(folder, {"--help"}), asUser(65534)).status != 0)
        return "the program cannot be run as nobody here (a folder on its way is closed to other users)";
    return {};
}

// `text` with every "<F>" in it replaced by `folder`.
inline std::string in(const std::string& folder, std::string text)
{
    for (auto at = text.find("<F>"); at != std::string::npos; at = text.find("<F>", at + folder.size()))
        text.replace(at, 3, folder);
    return text;
}

// A short stereo file, the input of every case below.
inline const std::string& inputBytes()
{
    static const std::string bytes = [] {
        const auto file = juce::File::createTempFile("input.wav");
        writeFloatWav(file, 4800, 0.1f);
        auto read = readBytes(file.getFullPathName().toStdString());
        file.deleteFile();
        return read;
    }();
    return bytes;
}

// The program stopped once at `point` (see StopPoints.cpp), where the file
// `name` is opened for "opened".
inline ChildOptions stoppingAt(const std::string& point, const std::string& name = "")
{
    ChildOptions options;
    options.environment
        = {"LD_PRELOAD=" VANTIDE_STOP_POINTS, "VANTIDE_STOP_AT=" + point, "VANTIDE_STOP_NAME=" + name, preloadedSanitizers()};
    return options;
}

// `options` with the stop points (see StopPoints.cpp) preloaded before what
// `options` preloads already.
inline ChildOptions withStopPoints(ChildOptions options)
{
    auto& environment = options.environment;
    const auto preload
        = std::find_if(environment.begin(), environment.end(), [](const std::string& e) { return e.rfind("LD_PRELOAD=", 0) == 0; });
    if (preload == environment.end())
        environment.insert(environment.end(), {"LD_PRELOAD=" VANTIDE_STOP_POINTS, preloadedSanitizers()});
    else if (preload->find(VANTIDE_STOP_POINTS) == std::string::npos)
        preload->insert(std::strlen("LD_PRELOAD="), VANTIDE_STOP_POINTS " ");
    return options;
}

// `options` with the list of the descriptors the program opened and left
// open written, as it exits, into the file `list` (see StopPoints.cpp).
inline ChildOptions listingDescriptors(ChildOptions options, const std::string& list)
{
    options = withStopPoints(std::move(options));
    options.environment.push_back("VANTIDE_DESCRIPTOR_LOG=" + list);
    ::unlink(list.c_str());
    return options;
}

// `options` with the library `library` preloaded after what `options`
// preloads already.
inline ChildOptions preloading(const std::string& library, ChildOptions options)
{
    auto& environment = options.environment;
    const auto preload
        = std::find_if(environment.begin(), environment.end(), [](const std::string& e) { return e.rfind("LD_PRELOAD=", 0) == 0; });
    if (preload != environment.end())
        *preload += " " + library;
    else
        environment.insert(environment.end(), {"LD_PRELOAD=" + library, preloadedSanitizers()});
    return options;
}

// `options` with the file system's `features` (a comma list, see
// FileSystemLimits.cpp) taken from the program: preloaded after what
// `options` preloads already.
inline ChildOptions lacking(const std::string& features, ChildOptions options = {})
{
    if (features.empty())
        return options;
    options = preloading(VANTIDE_FILE_SYSTEM_LIMITS, std::move(options));
    options.environment.push_back("VANTIDE_FS_LACKS=" + features);
    return options;
}

// A step the program took, as the stop points log it (see StopPoints.cpp):
// its kind and the one or two paths it touched.
struct LoggedStep {
    std::string kind, from, to;
};

// The steps logged in the file `log`, in order.
inline std::vector<LoggedStep> stepsIn(const std::string& log)
{
    std::vector<LoggedStep> steps;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        // Each path is absolute; a nameless file's ends in " (deleted)".
        LoggedStep step;
        step.kind = line.substr(0, line.find(' '));
        const auto paths = line.substr(std::min(line.size(), step.kind.size() + 1));
        const auto second = paths.find(" /");
        step.from = paths.substr(0, second);
        step.to = second == std::string::npos ? std::string() : paths.substr(second + 1);
        steps.push_back(step);
    }
    return steps;
}

// `options` with the run's steps under `folder` logged to `log`.
inline ChildOptions logging(ChildOptions options, const std::string& folder, const std::string& log)
{
    options = withStopPoints(std::move(options));
    options.environment.insert(options.environment.end(), {"VANTIDE_STEPS_UNDER=" + folder, "VANTIDE_STEP_LOG=" + log});
    ::unlink(log.c_str());
    return options;
}

// The number of the step `step` among those of its kind in `steps` whose
// path (the last it touched, or with `first` the first) is `name` in some
// folder; 0 where none is.
inline int stepNumber(const std::vector<LoggedStep>& steps, const std::string& step, const std::string& name, bool first = false)
{
    const auto end = "/" + name;
    int counted = 0;
    for (const auto& taken : steps) {
        if (taken.kind != step)
            continue;
        ++counted;
        const auto& path = first || taken.to.empty() ? taken.from : taken.to;
        if (path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0)
            return counted;
    }
    return 0;
}

// The number of the step `step` (see StopPoints.cpp), among those of its
// kind that a run of `command` with `options` takes under the folder
// `folder`, that gives a file the name `name` in it (the step's last path);
// 0 where none does or the run fails.
inline int stepGivingName(const std::vector<std::string>& command, ChildOptions options, const std::string& folder, const std::string& step,
    const std::string& name)
{
    const auto log = folder + ".steps";
    const bool ran = runChild(command, logging(std::move(options), folder, log), std::chrono::minutes(2)).status == 0;
    const auto steps = stepsIn(log);
    ::unlink(log.c_str());
    return ran ? stepNumber(steps, step, name) : 0;
}

// `options` with each object at a path of `owners` (a link there not
// followed) made to look, to the program, owned by the user given with it
// (see OtherOwners.cpp).
inline ChildOptions ownedBy(const std::vector<std::pair<uid_t, std::string>>& owners, ChildOptions options = {})
{
    options = preloading(VANTIDE_OTHER_OWNERS, std::move(options));
    std::string lines;
    for (const auto& [user, path] : owners)
        lines += std::to_string(user) + " " + path + "\n";
    options.environment.push_back("VANTIDE_OWNED_BY=" + lines);
    return options;
}

// The descriptors in the list `list`, one a line: empty when the program
// closed all it opened.
inline std::string descriptorsLeftOpen(const std::string& list)
{
    const int fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "none listed: the program did not exit";
    ::close(fd);
    return readBytes(list);
}

// Whether the part file `path` carries the program's mark and a lock: a
// render is writing it.
inline bool beingWritten(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool marked = ::fgetxattr(fd, partMark, nullptr, 0) >= 0;
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return marked && locked;
}

} // namespace vantide::testing
