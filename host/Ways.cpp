/*
 * Turns a path into an open folder and a last name, so that later work can be done relative to the
 * folder instead of through the path again. locate opens the folders one by one, each from the one
 * before, and lists those still to be made; follow reads a link at the name and sends its target
 * through locate again, from the link's own folder. The way back, from an open folder to a path,
 * is for text shown to the user.
 */
#include "host/Ways.h"

#include "host/Names.h"
#include "host/Objects.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

namespace vantide::host {

namespace {

// The root already ends in a slash: "/" and "a" give "/a", not "//a".
std::string join(const std::string& folder, const std::string& name) { return folder == "/" ? "/" + name : folder + "/" + name; }

// The path of the folder open as `fd`, found by walking up through its
// parents: for folders deeper than the system's paths reach.
std::string pathByWalkingUp(int fd)
{
    std::string path;
    // A descriptor of its own, since the loop closes each folder as it climbs and the caller's
    // must stay open.
    int current = ::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (current >= 0) {
        struct stat here {
        }, up{};
        const int parent = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The root is its own parent, which ends the climb.
        if (parent < 0 || ::fstat(current, &here) != 0 || ::fstat(parent, &up) != 0 || sameObject(here, up)) {
            if (parent >= 0)
                ::close(parent);
            break;
        }
        std::string found;
        // closedir closes the descriptor it was given, so it gets a duplicate; the parent itself
        // is needed for the next turn.
        if (DIR* entries = ::fdopendir(::dup(parent))) {
            while (const auto* entry = ::readdir(entries)) {
                const std::string name = entry->d_name;
                struct stat info {};
                // Each entry is compared by the object it names, without following links, so a
                // link to the folder is not taken for the folder. The number in the entry itself
                // would not do: at a mount point it is that of the folder underneath.
                if (name != "." && name != ".." && ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                    && sameObject(info, here)) {
                    found = name;
                    break;
                }
            }
            ::closedir(entries);
        }
        ::close(current);
        current = parent;
        if (found.empty()) {
            path = "(unreachable)" + path;
            break;
        }
        // Built from the end: "/c", then "/b/c", then "/a/b/c".
        path = "/" + found + path;
    }
    if (current >= 0)
        ::close(current);
    return path.empty() ? "/" : path;
}

} // namespace

// Takes over the descriptor, and keeps what identifies the folder so that path() can check a path
// against it.
Folder::Folder(int descriptor) : fd(descriptor) { ::fstat(fd, &info); }

Folder::~Folder() { ::close(fd); }

std::shared_ptr<const Folder> Folder::open(int from, const std::string& name, int& error)
{
    // O_PATH needs no permission to read the folder, and O_DIRECTORY refuses anything else. Links
    // are followed here.
    const int fd = ::openat(from, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::shared_ptr<const Folder>(new Folder(fd));
}

std::string Folder::path() const
{
    // What the system says, while it fits its paths; otherwise found by
    // walking up.
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const auto length = ::readlink(link, target, sizeof target);
    // readlink cuts a long path without saying so, so a full buffer counts as too long.
    if (length > 0 && length < static_cast<ssize_t>(sizeof target) && target[0] == '/') {
        const std::string path(target, static_cast<std::size_t>(length));
        struct stat there {};
        // The text may no longer lead here, as when the folder was removed and the system adds a
        // note to its name; it is used only if it still reaches the same object.
        if (::stat(path.c_str(), &there) == 0 && sameObject(there, info))
            return path;
    }
    return pathByWalkingUp(fd);
}

std::string Located::shownPath() const
{
    std::string path = folder ? folder->path() : std::string("?");
    for (const auto& f : toMake)
        path = join(path, f);
    return shown(join(path, name));
}

std::string spelt(const std::string& given)
{
    if (!given.empty() && given[0] == '/')
        return shown(given);
    int error = 0;
    const auto current = Folder::open(AT_FDCWD, ".", error);
    return shown(join(current ? current->path() : std::string("."), given));
}

// Returns the reason as text for a message, or an empty text when the name may be a file's. An
// empty path gives an empty text too.
std::string namesAFolder(const std::string& given)
{
    if (!given.empty() && given.back() == '/')
        return "ends with a slash, which names a folder";
    const auto name = given.substr(given.rfind('/') + 1);
    if (name == "." || name == "..")
        return "names a folder";
    return {};
}

// The last name is neither opened nor checked, and missing folders are no error: they are listed
// in toMake, outermost first. On another failure `error` is set and `folder` is the last one
// reached, or null if the start could not be opened. An absolute path ignores `from`.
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

    // Folder by folder, as the system follows them, while they exist; from
    // the first missing one on, as named. A name too long for the file
    // system names no folder there either.
    const auto missing = [](int why) { return why == ENOENT || why == ENAMETOOLONG; };
    for (std::size_t at = 0; at < slash;) {
        const auto end = std::min(given.find('/', at), slash);
        const auto part = given.substr(at, end - at);
        at = end + 1;
        // Leading and doubled slashes give empty parts: "/a//b/f" opens "a", then "b", and the
        // name is "f".
        if (part.empty())
            continue;
        // With "x" missing, "x/y/../f" lists "x", then "x" and "y", then "x" again. In "x/../a/f"
        // the list is empty after "..", so "a" is opened from the real folder again.
        if (!located.toMake.empty()) {
            // Past a folder to be made: "." stays in it, ".." leads back out
            // (once it is made).
            if (!foldersToMake && part == "..") {
                // Nothing will make the missing folder, so there is nothing for ".." to lead back
                // from, and the system would fail the same way.
                located.error = ENOENT;
                return located;
            }
            if (part == "..")
                located.toMake.pop_back();
            else if (part != ".")
                located.toMake.push_back(part);
            continue;
        }
        int error = 0;
        auto next = Folder::open(located.folder->descriptor(), part, error);
        if (next) {
            located.folder = std::move(next);
        } else if (missing(error) && part != "." && part != "..") {
            located.toMake.push_back(part);
        } else {
            located.error = error;
            return located;
        }
    }
    return located;
}

// The most links followed from one name, as the system counts them.
constexpr int mostLinks = 40;

// Needs a folder that was opened. A first name that does not exist is a result, not an error: it
// comes back in `at`, ready to be created. Once a link has been followed, a missing end is
// `dangling` instead and `at` is not set.
Followed follow(Located from)
{
    Followed followed;
    for (int links = 0;; ++links) {
        struct stat info {};
        const bool there = from.toMake.empty() && ::fstatat(from.folder->descriptor(), from.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        // A link leads to a file that exists, or nowhere.
        if (!there && links > 0) {
            followed.dangling = true;
            return followed;
        }
        if (!there || !S_ISLNK(info.st_mode)) {
            followed.at = std::move(from);
            return followed;
        }
        // Forty links are followed; a forty-first ends the search, which also stops links that
        // lead in a circle.
        if (links == mostLinks) {
            followed.error = ELOOP;
            return followed;
        }
        std::string target(PATH_MAX, '\0');
        const auto length = ::readlinkat(from.folder->descriptor(), from.name.c_str(), target.data(), target.size());
        if (length < 0) {
            followed.error = errno;
            return followed;
        }
        target.resize(static_cast<std::size_t>(length));
        if (links == 0)
            followed.firstLink = target;
        // A link that names a folder ends at one, or at nothing.
        if (target.empty() || !namesAFolder(target).empty()) {
            struct stat end {};
            // Here the system follows the rest of the chain, just to tell whether it ends
            // anywhere; `at` stays on the link itself.
            followed.dangling = ::fstatat(from.folder->descriptor(), from.name.c_str(), &end, 0) != 0;
            followed.at = std::move(from);
            return followed;
        }
        // A relative target counts from the folder that holds the link, not from the current one.
        auto next = locate(target, false, from.folder->descriptor());
        if (next.error != 0 && next.error != ENOENT) {
            followed.error = next.error;
            return followed;
        }
        // A target in a missing folder leads nowhere, and folders are not made for a link's sake.
        if (next.error == ENOENT || !next.toMake.empty()) {
            followed.dangling = true;
            return followed;
        }
        from = std::move(next);
    }
}

} // namespace vantide::host
