#include "host/Destination.h"

#include "host/Objects.h"
#include "host/PluginHost.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

void Destination::fail(const std::string& why) const { throw HostError("cannot write " + role + " " + shown + ": " + why); }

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
            + (located.error == ENOENT ? "a folder on the way does not exist" : reasonText(located.error)));
    d.shown = located.shownPath();

    // The names still to be made, the file's own last; the folder that holds
    // the first of them decides how long a name may be.
    const long longest = [&] {
        const long limit = ::fpathconf(located.folder->descriptor(), _PC_NAME_MAX);
        return limit > 0 ? limit : static_cast<long>(NAME_MAX);
    }();
    for (std::size_t i = 0; i <= located.toMake.size(); ++i) {
        const auto bytes = static_cast<long>(i < located.toMake.size() ? located.toMake[i].size() : located.name.size());
        if (bytes > longest)
            d.fail(std::string(i == located.toMake.size() ? "its name" : "the name of a folder on the way") + " is " + std::to_string(bytes)
                + " bytes long, and the file system takes names of at most " + std::to_string(longest) + " bytes");
    }
    d.mayMakeFolders = foldersToMake;

    // A link at the name is followed: the file it leads to is the one
    // written.
    const auto refuse = [&](const std::string& what) { throw HostError(role + " " + d.shown + " is " + what + "; name a file"); };
    auto followed = follow(located);
    if (followed.error != 0)
        d.fail("the link to " + shown(followed.firstLink) + " cannot be followed (" + reasonText(followed.error) + ")");
    if (followed.dangling)
        refuse("a link to " + shown(followed.firstLink) + ", which does not exist");
    d.at = std::move(followed.at);
    // The file there is held from now on: no other file can take its inode
    // number while the run compares names with it.
    if (d.at.toMake.empty())
        d.held = HeldFile::open(d.at.folder->descriptor(), d.at.name, error);
    if (d.held) {
        d.exists = true;
        d.checked = d.held->status();
        if (const auto what = whatIsNotAFile(d.checked.st_mode); !what.empty())
            refuse(what);
    }
    return d;
}

std::string movedSince(const Destination& then, const Folder& folder)
{
    // Folders made for the file lie on the way now.
    const auto now = follow(locate(then.given, true, then.from->descriptor()));
    if (now.error != 0 || now.dangling || now.at.error != 0 || !now.at.toMake.empty())
        return "the way to its name was changed during the render";
    if (now.at.folder->device() != folder.device() || now.at.folder->inode() != folder.inode() || now.at.name != then.at.name)
        return "its name led to another file by the end of the render (" + now.at.shownPath() + ")";
    return {};
}

} // namespace vantide::host
