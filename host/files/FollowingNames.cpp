#include "host/files/FollowingNames.h"

#include "host/files/FolderListing.h"
#include "host/files/Names.h"
#include "host/files/SharedFolderLinks.h"
#include "host/files/WhatStands.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <utility>

namespace vantide::host {

namespace {

// The path of the folder open as `fd`, found by walking up through its
// parents: for folders deeper than the system's paths reach.
std::string pathByWalkingUp(int fd)
{
    std::string path;
    Descriptor current(::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    while (current) {
        struct stat here {
        }, up{};
        Descriptor parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent || ::fstat(current.get(), &here) != 0 || ::fstat(parent.get(), &up) != 0 || sameObject(here, up))
            break;
        std::string found;
        listFolder(parent.get(), [&](const std::string& name) {
            struct stat info {};
            if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && sameObject(info, here))
                found = name;
            return found.empty();
        });
        current = std::move(parent);
        if (found.empty()) {
            path = "(unreachable)" + path;
            break;
        }
        path = "/" + found + path;
    }
    return path.empty() ? "/" : path;
}

} // namespace

Folder::Folder(Descriptor descriptor) : fd(std::move(descriptor)) { ::fstat(fd.get(), &info); }

std::shared_ptr<const Folder> Folder::open(int from, const std::string& name, int& error)
{
    Descriptor fd(::openat(from, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    error = fd ? 0 : errno;
    return fd ? held(std::move(fd)) : nullptr;
}

std::shared_ptr<const Folder> Folder::held(Descriptor descriptor)
{
    return std::shared_ptr<const Folder>(new Folder(std::move(descriptor)));
}

std::string Folder::path() const
{
    // What the system says, while it fits its paths; otherwise found by
    // walking up.
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
    const auto length = ::readlink(link, target, sizeof target);
    if (length > 0 && length < static_cast<ssize_t>(sizeof target) && target[0] == '/') {
        const std::string path(target, static_cast<std::size_t>(length));
        struct stat there {};
        if (::stat(path.c_str(), &there) == 0 && sameObject(there, info))
            return path;
    }
    return pathByWalkingUp(fd.get());
}

std::string shownIn(const Folder& folder, const std::string& name) { return shown(pathIn(folder.path(), name)); }

std::string Located::shownPath() const
{
    std::string path = folder ? folder->path() : std::string("?");
    for (const auto& f : toMake)
        path = pathIn(path, f);
    return shown(pathIn(path, name));
}

std::string spelt(const std::string& given)
{
    if (!given.empty() && given[0] == '/')
        return shown(given);
    int error = 0;
    const auto current = Folder::open(AT_FDCWD, ".", error);
    return shown(pathIn(current ? current->path() : std::string("."), given));
}

std::optional<NotAFile> namesAFolder(const std::string& given)
{
    if (!given.empty() && given.back() == '/')
        return NotAFile{NotAFile::Is::endsWithSlash, {}, {}};
    const auto name = given.substr(given.rfind('/') + 1);
    if (name == "." || name == "..")
        return NotAFile{NotAFile::Is::dots, {}, {}};
    return std::nullopt;
}

std::string Unreached::why() const { return refused.empty() ? reasonText(error) : refused; }

namespace {

// The most links followed from one name, as the system counts them.
constexpr int mostLinks = 40;

// What the link open (not followed) as `fd` holds; false with errno set when
// it cannot be read.
bool readLink(int fd, std::string& content)
{
    content.assign(PATH_MAX, '\0');
    const auto length = ::readlinkat(fd, "", content.data(), content.size());
    if (length < 0)
        return false;
    content.resize(static_cast<std::size_t>(length));
    return true;
}

// Whether `folder` is in /proc, whose links the system makes itself (a
// process's descriptors, its working folder): they lead where the system
// alone knows, and it follows them.
bool onProc(const Folder& folder)
{
    struct statfs about {};
    return ::fstatfs(folder.descriptor(), &about) == 0 && about.f_type == PROC_SUPER_MAGIC;
}

// A way followed name by name: the links taken so far, and why it stopped.
struct Walk {
    int links = 0;
    int error = 0;
    std::string refused; // a link the rule for shared folders does not follow (see linkRefused)
};

std::shared_ptr<const Folder> enter(const std::shared_ptr<const Folder>& from, const std::string& name, Walk& walk);

// The folder the link holding `content` leads to from the folder `from` it
// stands in, its names entered one by one.
std::shared_ptr<const Folder> walkLink(const std::shared_ptr<const Folder>& from, const std::string& content, Walk& walk)
{
    auto at = from;
    if (content[0] == '/') {
        at = Folder::open(AT_FDCWD, "/", walk.error);
        if (!at)
            return nullptr;
    }
    for (std::size_t i = 0; i < content.size();) {
        const auto end = std::min(content.find('/', i), content.size());
        const auto part = content.substr(i, end - i);
        i = end + 1;
        if (!part.empty() && !(at = enter(at, part, walk)))
            return nullptr;
    }
    return at;
}

// The folder `name` leads to from the folder `from`, or nullptr with the
// reason in `walk`. A link there is followed as the system follows it, its
// own names entered here one by one, so that every link on the way,
// however deep in another's, is judged by the rule for shared folders;
// those in /proc are the system's to follow.
std::shared_ptr<const Folder> enter(const std::shared_ptr<const Folder>& from, const std::string& name, Walk& walk)
{
    if (name == ".")
        return from;
    if (name == "..")
        return Folder::open(from->descriptor(), "..", walk.error);
    Descriptor fd(::openat(from->descriptor(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        walk.error = errno;
        return nullptr;
    }
    if (S_ISDIR(info.st_mode))
        return Folder::held(std::move(fd));
    std::string content;
    const bool read = S_ISLNK(info.st_mode) && readLink(fd.get(), content);
    walk.error = S_ISLNK(info.st_mode) ? errno : ENOTDIR;
    if (!read)
        return nullptr;
    if (++walk.links > mostLinks) {
        walk.error = ELOOP;
        return nullptr;
    }
    if (onProc(*from))
        return Folder::open(from->descriptor(), name, walk.error);
    walk.refused = linkRefused(from->status(), from->path(), name, info, content);
    if (!walk.refused.empty()) {
        walk.error = EACCES;
        return nullptr;
    }
    if (content.empty()) {
        walk.error = ENOENT;
        return nullptr;
    }
    return walkLink(from, content, walk);
}

} // namespace

Located locate(const std::string& given, bool foldersToMake, int from)
{
    Located located;
    located.spelt = spelt(given);
    const auto slash = given.rfind('/');
    located.name = given.substr(slash == std::string::npos ? 0 : slash + 1);
    const bool absolute = !given.empty() && given[0] == '/';
    located.folder = Folder::open(absolute ? AT_FDCWD : from, absolute ? "/" : ".", located.error);
    if (!located.folder)
        return located;
    if (slash == std::string::npos)
        return located;

    // Folder by folder, links followed as the system follows them (see
    // enter), while they exist; from the first missing one on, as named. A
    // name too long for the file system names no folder there either.
    const auto missing = [](int why) { return why == ENOENT || why == ENAMETOOLONG; };
    Walk walk;
    for (std::size_t at = 0; at < slash;) {
        const auto end = std::min(given.find('/', at), slash);
        const auto part = given.substr(at, end - at);
        at = end + 1;
        if (part.empty())
            continue;
        if (!located.toMake.empty()) {
            // Past a folder to be made: "." stays in it, ".." leads back out
            // (once it is made).
            if (!foldersToMake && part == "..") {
                located.error = ENOENT;
                return located;
            }
            if (part == "..")
                located.toMake.pop_back();
            else if (part != ".")
                located.toMake.push_back(part);
            continue;
        }
        auto next = enter(located.folder, part, walk);
        if (next) {
            located.folder = std::move(next);
        } else if (missing(walk.error) && walk.refused.empty() && part != "." && part != "..") {
            located.toMake.push_back(part);
        } else {
            located.error = walk.error;
            located.refused = walk.refused;
            return located;
        }
    }
    return located;
}

namespace {

// The name the file a link of the system's in /proc leads to has now (the
// link holds `content`, the path the system gives it), where that name holds
// the very file the system reaches through the link (`reached`); none
// otherwise.
std::optional<Located> nameOf(const std::string& content, const struct stat& reached)
{
    if (content.empty() || content[0] != '/' || !S_ISREG(reached.st_mode))
        return std::nullopt;
    auto named = locate(content, false);
    struct stat there {};
    if (named.error != 0 || !named.toMake.empty()
        || ::fstatat(named.folder->descriptor(), named.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameObject(there, reached))
        return std::nullopt;
    return named;
}

} // namespace

Followed follow(Located from, bool byName)
{
    Followed followed;
    for (int links = 0;; ++links) {
        // What stands at the name, looked at once: the link judged is the
        // link read.
        const Descriptor fd(
            from.toMake.empty() ? ::openat(from.folder->descriptor(), from.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
        struct stat info {};
        const bool there = fd && ::fstat(fd.get(), &info) == 0;
        std::string target;
        const bool link = there && S_ISLNK(info.st_mode);
        const bool read = link && links < mostLinks && readLink(fd.get(), target);
        const int error = errno;
        // A link leads to a file that exists, or nowhere.
        if (!there && links > 0) {
            followed.dangling = true;
            return followed;
        }
        if (link && read && byName && onProc(*from.folder)) {
            if (links == 0)
                followed.firstLink = target;
            // Where the system reaches through it, which it may reach
            // without a name.
            struct stat reached {};
            if (::fstatat(from.folder->descriptor(), from.name.c_str(), &reached, 0) != 0) {
                followed.dangling = errno == ENOENT;
                followed.error = followed.dangling ? 0 : errno;
                return followed;
            }
            if (auto named = nameOf(target, reached)) {
                followed.byProc = target;
                from = std::move(*named);
                continue;
            }
        }
        if (!link || onProc(*from.folder)) {
            followed.at = std::move(from);
            return followed;
        }
        if (!read) {
            followed.error = links == mostLinks ? ELOOP : error;
            return followed;
        }
        if (links == 0)
            followed.firstLink = target;
        followed.refused = linkRefused(from.folder->status(), from.folder->path(), from.name, info, target);
        if (!followed.refused.empty()) {
            followed.error = EACCES;
            return followed;
        }
        // A link that names a folder ends at one, or at nothing.
        if (target.empty() || namesAFolder(target)) {
            struct stat end {};
            followed.dangling = ::fstatat(from.folder->descriptor(), from.name.c_str(), &end, 0) != 0;
            followed.at = std::move(from);
            return followed;
        }
        auto next = locate(target, false, from.folder->descriptor());
        if (next.error != 0 && (next.error != ENOENT || !next.refused.empty())) {
            followed.error = next.error;
            followed.refused = next.refused;
            return followed;
        }
        if (next.error == ENOENT || !next.toMake.empty()) {
            followed.dangling = true;
            return followed;
        }
        from = std::move(next);
    }
}

} // namespace vantide::host
