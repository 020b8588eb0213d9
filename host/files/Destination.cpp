#include "host/files/Destination.h"

#include "host/files/Objects.h"
#include "host/files/Outcomes.h"
#include "host/files/PartNames.h"
#include "host/files/HostError.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantide::host {

std::shared_ptr<const HeldFile> HeldFile::open(int folder, const std::string& name, int& error)
{
    const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        error = errno;
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    error = 0;
    return std::shared_ptr<const HeldFile>(new HeldFile(fd, info));
}

HeldFile::~HeldFile() { ::close(fd); }

FileIdentity Destination::identity() const { return exists ? identify(at, checked) : identify(at); }

std::string Destination::cannotWrite(const std::string& why) const { return host::cannotWrite(role + " " + shown, why); }

void Destination::fail(const std::string& why) const { throw HostError(cannotWrite(why)); }

Destination destination(const std::string& given, const std::string& role, bool foldersToMake)
{
    Destination d;
    d.given = given;
    d.role = role;
    if (const auto why = namesAFolder(given); !why.empty())
        throw HostError(role + " " + spelt(given) + " " + why + "; name a file");
    // The working folder as it is now: a plug-in may change it later.
    int error = 0;
    d.from = Folder::open(AT_FDCWD, ".", error);
    if (!d.from)
        throw HostError("cannot write " + role + " " + spelt(given) + ": the working folder cannot be reached (" + reasonText(error) + ")");
    const auto located = locate(given, foldersToMake, d.from->descriptor());
    if (located.error != 0)
        throw HostError("cannot write " + role + " " + located.spelt + ": "
            + (located.error == ENOENT && located.refused.empty() ? "a folder on the way does not exist" : located.why()));
    d.shown = located.shownPath();

    // The names still to be made, the file's own last; the folder that holds
    // the first of them decides how long a name may be.
    const long longest = longestName(located.folder->descriptor());
    for (std::size_t i = 0; i <= located.toMake.size(); ++i) {
        const auto bytes = static_cast<long>(i < located.toMake.size() ? located.toMake[i].size() : located.name.size());
        if (bytes > longest)
            d.fail(std::string(i == located.toMake.size() ? "its name" : "the name of a folder on the way") + " is " + std::to_string(bytes)
                + " bytes long, and the file system takes names of at most " + std::to_string(longest) + " bytes");
    }
    d.mayMakeFolders = foldersToMake;

    // A link at the name is followed where this user may follow it: the file
    // it leads to is the one written, under the name it has.
    const auto refuse = [&](const std::string& what) { throw HostError(role + " " + d.shown + " is " + what + "; name a file"); };
    auto followed = follow(located, true);
    if (!followed.refused.empty())
        d.fail(followed.refused);
    if (followed.error != 0)
        d.fail("the link to " + shown(followed.firstLink) + " cannot be followed (" + reasonText(followed.error) + ")");
    if (followed.dangling)
        refuse("a link to " + shown(followed.firstLink) + ", which does not exist");
    d.at = std::move(followed.at);
    d.followedAgain = followed.byProc.empty() ? given : followed.byProc;
    // The file there is held from now on: no other file can take its inode
    // number while the run compares names with it.
    if (d.at.toMake.empty())
        d.held = HeldFile::open(d.at.folder->descriptor(), d.at.name, error);
    if (d.held) {
        d.exists = true;
        d.checked = d.held->status();
        // A link still: one of the system's in /proc to what has no name
        // (see follow), told by what the system reaches through it.
        if (S_ISLNK(d.checked.st_mode)) {
            struct stat reached {};
            const auto what = ::fstatat(d.at.folder->descriptor(), d.at.name.c_str(), &reached, 0) == 0 ? whatIsNotAFile(reached.st_mode) : "";
            refuse("a link to " + shown(followed.firstLink) + ", "
                + (what.empty() ? "a file that has no name this run can reach, and a file is replaced under its name" : what));
        }
        if (const auto what = whatIsNotAFile(d.checked.st_mode); !what.empty())
            refuse(what);
    }
    return d;
}

void checkWritable(Destination& d, const Folder& folder)
{
    if (d.exists) {
        // Known from its status, before it is opened (this user may not read
        // it).
        const auto locks = inodeLocks(d.at.folder->descriptor(), d.at.name);
        if ((locks & STATX_ATTR_IMMUTABLE) != 0)
            d.fail("it is immutable (chattr +i), so nothing can replace it");
        if ((locks & STATX_ATTR_APPEND) != 0)
            d.fail("it is append-only (chattr +a), so nothing can replace it");
        if (!d.kept) {
            std::string why;
            d.kept = KeptAttributes::of(d.at.folder->descriptor(), d.at.name, d.checked, why);
            if (!d.kept)
                d.fail(why);
        }
    }
    const auto folderPath = [&] { return shown(folder.path()); };
    const auto ofFolder = inodeLocks(folder.descriptor(), "");
    if ((ofFolder & STATX_ATTR_IMMUTABLE) != 0)
        d.fail("its folder " + folderPath() + " is immutable (chattr +i), so nothing can be made in it");
    if ((ofFolder & STATX_ATTR_APPEND) != 0)
        d.fail("its folder " + folderPath() + " is append-only (chattr +a), so no file in it can be replaced or renamed");
    // What the system lets this process make in the folder (its permissions
    // and ACL, a read-only file system), as it will judge the making: the
    // first folder still to be made, or the file.
    if (::faccessat(folder.descriptor(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        const bool toMakeHere = !d.at.toMake.empty() && sameObject(folder.status(), d.at.folder->status());
        if (toMakeHere)
            throw HostError("cannot create the folder " + shownIn(folder, d.at.toMake.front()) + ": " + reasonText(error));
        d.fail(reasonText(error));
    }
    if (!d.exists)
        return;
    // In a sticky folder only a file's owner, the folder's or a process with
    // the capability may replace a file.
    const auto& holder = folder.status();
    const auto user = ::geteuid();
    if ((holder.st_mode & S_ISVTX) != 0 && d.checked.st_uid != user && holder.st_uid != user && !hasCapability(CAP_FOWNER))
        d.fail("it belongs to another user, and in its folder " + folderPath()
            + " (sticky: only a file's owner may replace it) this user may not replace it");
    // An owner or group the new file could not be given: refused before the
    // work, in the words the giving would use.
    if (const auto why = KeptAttributes::whyNotGivable(d.checked, holder); !why.empty()) {
        Stopped stopped;
        stopped.target = d.role + " " + d.shown;
        stopped.mishap = {why, Untouched::wouldReplace};
        throw HostError(worded(stopped));
    }
}

std::string movedSince(const Destination& then, const Folder& folder)
{
    // Folders made for the file lie on the way now.
    const auto now = follow(locate(then.followedAgain, true, then.from->descriptor()), true);
    if (!now.refused.empty() || !now.at.refused.empty())
        return now.refused.empty() ? now.at.refused : now.refused;
    if (now.error != 0 || now.dangling || now.at.error != 0 || !now.at.toMake.empty())
        return "the way to its name was changed during the render";
    if (now.at.folder->device() != folder.device() || now.at.folder->inode() != folder.inode() || now.at.name != then.at.name)
        return "its name led to another file by the end of the render (" + now.at.shownPath() + ")";
    return {};
}

} // namespace vantide::host
