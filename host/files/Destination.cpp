#include "host/files/Destination.h"

#include "host/base/HostError.h"
#include "host/files/Capabilities.h"
#include "host/files/Outcomes.h"
#include "host/files/PartNames.h"
#include "host/files/WhatStands.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantide::host {

std::shared_ptr<const HeldFile> HeldFile::open(int folder, const std::string& name, int& error)
{
    Descriptor fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::shared_ptr<const HeldFile>(new HeldFile(std::move(fd), info));
}

FileIdentity Destination::identity() const { return exists ? identify(at, checked) : identify(at); }

std::string Destination::named() const { return role + " " + shown; }

void Destination::fail(const Reason& why) const { throw HostError(cannotWrite(named(), why)); }

void Destination::fail(const std::string& why) const { throw HostError(cannotWrite(named(), why)); }

Destination destination(const std::string& given, const std::string& role, bool foldersToMake)
{
    Destination d;
    d.given = given;
    d.role = role;
    if (const auto why = namesAFolder(given))
        throw HostError(nameAFile(role + " " + spelt(given), *why));
    // The working folder as it is now: a plug-in may change it later.
    int error = 0;
    d.from = Folder::open(AT_FDCWD, ".", error);
    if (!d.from)
        throw HostError(cannotWrite(role + " " + spelt(given), Unwritable{Unwritable::Is::workingFolderLost, error}));
    const auto located = locate(given, foldersToMake, d.from->descriptor());
    if (located.error != 0)
        throw HostError(cannotWrite(role + " " + located.spelt,
            located.error == ENOENT && located.refused.empty() ? Unwritable{Unwritable::Is::wayMissing}
                                                               : Unwritable{Unwritable::Is::wayUnreached, 0, located.why()}));
    d.shown = located.shownPath();

    // The names still to be made, the file's own last; the folder that holds
    // the first of them decides how long a name may be.
    const long longest = longestName(located.folder->descriptor());
    for (std::size_t i = 0; i <= located.toMake.size(); ++i) {
        const auto bytes = static_cast<long>(i < located.toMake.size() ? located.toMake[i].size() : located.name.size());
        if (bytes > longest) {
            Unwritable tooLong{Unwritable::Is::nameTooLong};
            tooLong.bytes = bytes;
            tooLong.longest = longest;
            tooLong.folderOnTheWay = i < located.toMake.size();
            d.fail(tooLong);
        }
    }
    d.mayMakeFolders = foldersToMake;

    // A link at the name is followed where this user may follow it: the file
    // it leads to is the one written, under the name it has.
    const auto refuse = [&](const NotAFile& why) { throw HostError(nameAFile(d.named(), why)); };
    auto followed = follow(located, true);
    const auto link = shown(followed.firstLink);
    if (!followed.refused.empty())
        d.fail(Unwritable{Unwritable::Is::linkRefused, 0, followed.refused});
    if (followed.error != 0)
        d.fail(Unwritable{Unwritable::Is::linkUnfollowable, followed.error, {}, link});
    if (followed.dangling)
        refuse({NotAFile::Is::linkToNothing, link});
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
            const auto what
                = ::fstatat(d.at.folder->descriptor(), d.at.name.c_str(), &reached, 0) == 0 ? whatIsNotAFile(reached.st_mode) : "";
            refuse(what.empty() ? NotAFile{NotAFile::Is::linkToUnnamed, link} : NotAFile{NotAFile::Is::linkToNonFile, link, what});
        }
        if (const auto what = whatIsNotAFile(d.checked.st_mode); !what.empty())
            refuse({NotAFile::Is::nonFile, {}, what});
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
            d.fail(Unwritable{Unwritable::Is::immutable});
        if ((locks & STATX_ATTR_APPEND) != 0)
            d.fail(Unwritable{Unwritable::Is::appendOnly});
        if (!d.kept) {
            NotKept why;
            d.kept = KeptAttributes::of(d.at.folder->descriptor(), d.at.name, d.checked, why);
            if (!d.kept)
                d.fail(why);
        }
    }
    const auto inFolder = [&](Unwritable::Is is) {
        Unwritable why{is};
        why.folder = shown(folder.path());
        return why;
    };
    const auto ofFolder = inodeLocks(folder.descriptor(), "");
    if ((ofFolder & STATX_ATTR_IMMUTABLE) != 0)
        d.fail(inFolder(Unwritable::Is::folderImmutable));
    if ((ofFolder & STATX_ATTR_APPEND) != 0)
        d.fail(inFolder(Unwritable::Is::folderAppendOnly));
    // What the system lets this process make in the folder (its permissions
    // and ACL, a read-only file system), as it will judge the making: the
    // first folder still to be made, or the file.
    if (::faccessat(folder.descriptor(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const SystemError refused{errno};
        const bool toMakeHere = !d.at.toMake.empty() && sameObject(folder.status(), d.at.folder->status());
        if (toMakeHere)
            throw HostError(cannotCreateFolder(shownIn(folder, d.at.toMake.front()), refused));
        d.fail(refused);
    }
    if (!d.exists)
        return;
    // In a sticky folder only a file's owner, the folder's or a process with
    // the capability may replace a file.
    const auto& holder = folder.status();
    const auto user = ::geteuid();
    if ((holder.st_mode & S_ISVTX) != 0 && d.checked.st_uid != user && holder.st_uid != user && !hasCapability(CAP_FOWNER))
        d.fail(inFolder(Unwritable::Is::notItsToReplace));
    // An owner or group the new file could not be given: refused before the
    // work, in the words the giving would use.
    if (const auto why = KeptAttributes::whyNotGivable(d.checked, holder))
        throw HostError(worded(Stopped{d.named(), {*why, Untouched::wouldReplace}}));
}

std::optional<WayChanged> movedSince(const Destination& then, const Folder& folder)
{
    // Folders made for the file lie on the way now.
    const auto now = follow(locate(then.followedAgain, true, then.from->descriptor()), true);
    if (!now.refused.empty() || !now.at.refused.empty())
        return WayChanged{WayChanged::Is::linkRefused, now.refused.empty() ? now.at.refused : now.refused};
    if (now.error != 0 || now.dangling || now.at.error != 0 || !now.at.toMake.empty())
        return WayChanged{WayChanged::Is::changed};
    if (now.at.folder->device() != folder.device() || now.at.folder->inode() != folder.inode() || now.at.name != then.at.name)
        return WayChanged{WayChanged::Is::ledElsewhere, {}, now.at.shownPath()};
    return std::nullopt;
}

} // namespace vantide::host
