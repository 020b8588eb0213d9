#include "host/PendingFile.h"

#include "host/Claims.h"
#include "host/CleanUp.h"
#include "host/Moves.h"
#include "host/NameProbe.h"
#include "host/Names.h"
#include "host/Notes.h"
#include "host/Objects.h"
#include "host/PartNames.h"
#include "host/PluginHost.h"
#include "host/Removal.h"
#include "host/Sameness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

namespace vantide::host {

namespace {

// The last words of a message about a publishing that left every file as it
// was; a group that could not put back all of its files says what stays
// instead.
const std::string nothingWritten = "nothing was written";

// Whether a nameless file made in `folder` can be given a name there, and the
// name then holds it: an empty file of the run's own, claimed as part files
// are, linked to a fresh part name of `target` and removed at once.
bool namelessFilesGetNames(const Folder& folder, const std::string& target, long longest)
{
    const int at = folder.descriptor();
    const int fd = ::openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    struct stat status {};
    if (fd < 0 || !claimPartFile(fd) || ::fstat(fd, &status) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const auto linked = makeAtFreshName(
        at, [&] { return partNameOf(target, longest); }, [&](const std::string& name) { return linkName(fd, at, name); });
    const bool named = !linked.name.empty() && holds(at, linked.name, status);
    if (named)
        note(removeChecked(folder, linked.name, status, [&] {
            return partNameOf(target, longest);
        }).said("an empty file it made to learn whether files without a name get one", folder));
    ::close(fd);
    return named;
}

} // namespace

PendingFile::PendingFile(Destination target, std::vector<FileIdentity> keep_)
    : destination(std::move(target)), keep(std::move(keep_)), folder(destination.at.folder)
{
    try {
        makeFolders();
        checkWritable(destination, *folder);
        longest = longestName(folderDescriptor());
        makeTemporary();
        unclaimed = cleanUp(*folder, destination.at.name, temporary, keep, marked);
    } catch (...) {
        discard();
        throw;
    }
}

std::string PendingFile::whatStandsAt(const std::string& name, const struct stat& own) const
{
    struct stat there {};
    const auto kind = standingAt(folderDescriptor(), name, &there);
    if (kind == Kind::nothing)
        return "nothing";
    if (sameObject(there, own))
        return "the new file";
    if (destination.exists && sameObject(there, destination.checked))
        return "the file it replaced";
    return described(kind) + " of another program's";
}

std::function<std::string()> PendingFile::partName() const
{
    return [this] { return partNameOf(destination.at.name, longest); };
}

std::string PendingFile::at(const std::string& name) const
{
    const auto path = folder->path();
    return shown(path + (path == "/" ? "" : "/") + name);
}

void PendingFile::makeFolders()
{
    for (const auto& name : destination.at.toMake) {
        const bool made = destination.mayMakeFolders && ::mkdirat(folderDescriptor(), name.c_str(), 0777) == 0;
        const int error = made ? 0 : errno;
        if (made) {
            // The folder made, and nothing another program put at its name
            // since.
            const int fd = ::openat(folderDescriptor(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                throw HostError(
                    "cannot create the folder " + at(name) + ": another program took its name as it was made (" + reasonText(errno) + ")");
            auto next = Folder::held(fd);
            createdFolders.push_back({folder, name, next});
            folder = std::move(next);
            continue;
        }
        if (destination.mayMakeFolders && error != EEXIST)
            throw HostError("cannot create the folder " + at(name) + ": " + reasonText(error));
        // Made for another file since the check, or by another program: the
        // way into it as any way is followed.
        auto through = locate(name + "/.", false, folderDescriptor());
        if (through.error != 0 || !through.toMake.empty()) {
            if (through.error == ENOENT || !through.toMake.empty())
                fail("the folder " + at(name) + " does not exist");
            fail(through.why());
        }
        folder = std::move(through.folder);
    }
}

void PendingFile::makeTemporary()
{
    // With the mode of the file it replaces: a file only its owner may read
    // is never readable by others, while written or after.
    const auto& d = destination;
    const mode_t mode = d.exists ? (d.checked.st_mode & 0777) : 0666;

    // Nameless, where the file system gives a nameless file a name later
    // (a probe shows it): nothing of it is left where the run is killed.
    fd = ::openat(folderDescriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0 && namelessFilesGetNames(*folder, d.at.name, longest)) {
        nameless = true;
        checkedLinks = true;
        if (d.exists)
            ::fchmod(fd, mode); // the umask takes nothing from the mode kept
        marked = claimPartFile(fd);
        return;
    }
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    // Elsewhere under a fresh part name made here and nowhere else, locked
    // and marked at once.
    const auto made = makeAtFreshName(folderDescriptor(), partName(), [&](const std::string& name) {
        fd = ::openat(folderDescriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return fd >= 0 ? 0 : errno;
    });
    if (made.name.empty())
        fail(made.error == ENOENT ? "the folder " + shown(folder->path()) + " does not exist" : whyNoFreshName(made, folder->path()));
    temporary = made.name;
    if (d.exists)
        ::fchmod(fd, mode);
    marked = claimPartFile(fd);
    // Where a file system numbers each name of a file apart, no link the run
    // makes can be checked; a probe of its own shows it, where another
    // program can change nothing.
    const auto probe = NameProbe::in(folder);
    checkedLinks = !probe || !probe->numbersEachName();
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard()
{
    struct stat own {};
    const bool known = fd >= 0 && ::fstat(fd, &own) == 0;
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (way != Way::none)
        return;
    // Only the file made here, whatever took its name since.
    if (known && !temporary.empty())
        note(removeChecked(*folder, temporary, own, partName()).said("its part file", *folder));
    temporary.clear();
    // Only the folders made here, each still the one made, and only while
    // empty: one that holds another program's files stays, as it should.
    for (auto f = createdFolders.rbegin(); f != createdFolders.rend(); ++f) {
        const auto removal
            = removeChecked(*f->in, f->name, f->made->status(), [&] { return partNameOf(f->name, longestName(f->in->descriptor())); });
        if (removal.error != ENOTEMPTY)
            note(removal.said("a folder it made", *f->in));
    }
    createdFolders.clear();
}

void PendingFile::fail(const std::string& why) const { destination.fail(why); }

void PendingFile::anotherAtName() const
{
    fail("another file took its name during the render; that file was left as it is, and " + nothingWritten);
}

void PendingFile::write(const void* data, std::size_t size) { writeAt(-1, data, size); }

void PendingFile::writeAt(std::int64_t offset, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const auto written = offset < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail(written < 0 ? reasonText(errno) : "the disk took nothing more");
        bytes += written;
        size -= static_cast<std::size_t>(written);
        if (offset >= 0)
            offset += written;
    }
}

void PendingFile::finish()
{
    // What the file replaced keeps, before the file is put on disk; the mark
    // stays until the file is published and checked.
    if (const auto& kept = destination.kept) {
        if (const auto why = kept->giveTo(fd); !why.empty())
            fail(why + "; the file it would replace was left as it is, and " + nothingWritten);
    }
    if (::fsync(fd) != 0)
        fail(reasonText(errno));
}

bool PendingFile::sameTargetAs(const PendingFile& other) const
{
    // The targets as they stand now, their folders made.
    const auto target = [](const PendingFile& file) {
        Located located;
        located.folder = file.folder;
        located.name = file.destination.at.name;
        return identify(located);
    };
    return relate(target(other), target(*this)) != Relation::apart;
}

void PendingFile::checkPartName(const struct stat& own) const
{
    struct stat there {};
    const auto kind = standingAt(folderDescriptor(), temporary, &there);
    if (kind != Kind::nothing && sameObject(there, own))
        return;
    if (kind == Kind::nothing)
        fail("its part file " + at(temporary) + " was removed during the render; " + nothingWritten);
    fail("another program put " + described(kind) + " at the name of its part file " + at(temporary)
        + " during the render; that was left as it is, and " + nothingWritten);
}

void PendingFile::givePartName(const struct stat& own)
{
    const int folderFd = folderDescriptor();
    const auto made = makeAtFreshName(folderFd, partName(), [&](const std::string& name) { return linkName(fd, folderFd, name); });
    if (made.name.empty())
        fail(whyNoFreshName(made, folder->path()) + "; " + nothingWritten);
    temporary = made.name;
    checkPartName(own);
}

bool PendingFile::publish(bool last)
{
    const auto& d = destination;
    if (const auto why = movedSince(d, *folder); !why.empty())
        fail(why + "; " + nothingWritten);
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        fail(reasonText(errno) + "; " + nothingWritten);
    if (!temporary.empty())
        checkPartName(own);
    const auto replaced = d.exists ? replace(own, last) : Replaced::gone;
    if (replaced == Replaced::gone)
        create(own);
    if (replaced == Replaced::later)
        return false;
    // The way to the name again, now that the file has it: a folder moved
    // meanwhile takes the file away from the name given.
    if (const auto why = movedSince(d, *folder); !why.empty()) {
        const auto left = unpublish();
        fail(why + "; " + (left.empty() ? nothingWritten : left));
    }
    return true;
}

// Swapping the finished file with the one at the target's name keeps the old
// one under the part name until every file of the group is in place, and
// shows what was replaced: when it is not the file checked, the swap is
// undone.
PendingFile::Replaced PendingFile::replace(const struct stat& own, bool last)
{
    const auto& d = destination;
    const int folderFd = folderDescriptor();
    struct stat there {};
    const auto standing = standingAt(folderFd, d.at.name, &there);
    if (standing == Kind::nothing)
        return Replaced::gone; // the name is given as a new one
    if (!sameObject(there, d.checked))
        anotherAtName();
    if (nameless && temporary.empty())
        givePartName(own);
    if (::renameat2(folderFd, temporary.c_str(), folderFd, d.at.name.c_str(), RENAME_EXCHANGE) == 0) {
        way = Way::swapped;
        aside = temporary;
        struct stat now {};
        const auto atName = standingAt(folderFd, d.at.name, &now);
        const bool published = atName != Kind::nothing && sameObject(now, own);
        if (published && holds(folderFd, aside, d.checked))
            return Replaced::yes;
        // Where the name holds another object, it was put at the part name
        // in the moment before the swap, or at the name right after: the two
        // cannot be told apart, and the swap is undone as for the first.
        const auto what = published   ? std::string("another file took its name during the render")
            : atName == Kind::nothing ? "another program took the file away from its name right after it was published there"
                                      : "another program put " + described(atName) + " at the name of its part file " + at(temporary)
                + " during the render (or at its name right after it was published there)";
        const auto left = unpublish();
        fail(what + "; "
            + (!left.empty()                  ? left
                    : atName == Kind::nothing ? "the file it replaced was put back, and " + nothingWritten
                    : published               ? "that file was left as it is, and " + nothingWritten
                                              : "that stands at the part file's name now, and " + nothingWritten));
    }
    const int error = errno;
    if (error == ENOENT) {
        checkPartName(own);
        return Replaced::gone;
    }
    if (!renameUnsupported(error))
        fail(reasonText(error) + "; " + nothingWritten);
    return replaceWithoutSwap(own, last);
}

// Without the swap the old file is kept under a second name of this run's,
// where a second name can be checked, and put back on failure; where it
// cannot, a plain rename follows a last check, which cannot be undone.
PendingFile::Replaced PendingFile::replaceWithoutSwap(const struct stat& own, bool last)
{
    const auto& d = destination;
    const int folderFd = folderDescriptor();
    const char* name = d.at.name.c_str();
    FreshName second;
    if (checkedLinks)
        second = makeAtFreshName(folderFd, partName(),
            [&](const std::string& free) { return ::linkat(folderFd, name, folderFd, free.c_str(), 0) == 0 ? 0 : errno; });
    if (second.name.empty() && !last)
        return Replaced::later;
    // The second name goes again where the replacing stops: the file kept
    // has its own name still. Only while it holds what the run linked: the
    // file checked, or what stood at the name when the link was made (and
    // stands there still); what another program put at it stays.
    const auto dropSecond = [&](const std::string& why) {
        struct stat linked {
        }, atName{};
        const bool known = !second.name.empty() && standingAt(folderFd, second.name, &linked) != Kind::nothing;
        const bool ours = known
            && (sameObject(linked, d.checked) || (standingAt(folderFd, d.at.name, &atName) != Kind::nothing && sameObject(atName, linked)));
        if (ours) {
            const auto removal = removeChecked(*folder, second.name, linked, partName());
            if (!removal.done || !removal.moved.empty())
                fail(why + "; " + removal.said("the second name it gave the file it would replace", *folder));
        }
        fail(why);
    };
    // Both names again, right before the plain rename: the second name is
    // made while another program may act on both.
    if ((!second.name.empty() && !holds(folderFd, second.name, d.checked)) || !holds(folderFd, d.at.name, d.checked))
        dropSecond("another file took its name during the render; that file was left as it is, and " + nothingWritten);
    struct stat part {};
    const auto onPart = standingAt(folderFd, temporary, &part);
    if (onPart == Kind::nothing || !sameObject(part, own)) {
        dropSecond(onPart == Kind::nothing ? "its part file " + at(temporary) + " was removed during the render; " + nothingWritten
                                           : "another program put " + described(onPart) + " at the name of its part file " + at(temporary)
                    + " during the render; that was left as it is, and " + nothingWritten);
    }
    if (::renameat(folderFd, temporary.c_str(), folderFd, name) != 0)
        dropSecond(reasonText(errno) + "; " + nothingWritten);
    way = second.name.empty() ? Way::irreversibly : Way::keptAside;
    aside = second.name;
    struct stat now {};
    const auto atName = standingAt(folderFd, d.at.name, &now);
    if (atName != Kind::nothing && sameObject(now, own))
        return Replaced::yes;
    if (atName == Kind::nothing) {
        // Taken away right after it was published: the file replaced goes
        // back where it can.
        const auto left = unpublish();
        fail("another program took the file away from its name right after it was published there; "
            + (left.empty() ? "the file it replaced was put back, and " + nothingWritten : left));
    }
    // Another program put something at the name right after the rename, or
    // at the part name in the moment before it (which a plain rename leaves
    // open): the two cannot be told apart, and what stands there stays.
    fail("another program put " + described(atName) + " at its name as it was published (or at the name of its part file " + at(temporary)
        + " just before); that was left as it is, the file written is gone, and "
        + (aside.empty() ? "the file it replaced exists nowhere" : "the file it replaced is at " + at(aside)));
}

// Where nothing was, the name is given only while nothing is there.
void PendingFile::create(const struct stat& own)
{
    const auto& d = destination;
    const int folderFd = folderDescriptor();
    int error = 0;
    // A nameless file given a part name to replace a file that went away
    // meanwhile is published from that part name, as a named one is.
    const bool fromPartName = !temporary.empty();
    bool linked = false; // the part name still holds the file
    bool plain = false;  // renamed by a plain rename, after a check
    if (!fromPartName)
        error = linkName(fd, folderFd, d.at.name);
    else if (::renameat2(folderFd, temporary.c_str(), folderFd, d.at.name.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        if (renameUnsupported(error)) {
            // A link never replaces a name either, where it can be checked.
            error = checkedLinks ? (::linkat(folderFd, temporary.c_str(), folderFd, d.at.name.c_str(), 0) == 0 ? 0 : errno) : EPERM;
            linked = error == 0;
            plain = error != 0 && error != EEXIST;
            if (plain)
                error = renameWithoutReplacing(folderFd, temporary, d.at.name, &own);
        }
    }
    if (error == ENOENT)
        checkPartName(own);
    if (error == EEXIST || error == ENOTEMPTY || error == EISDIR)
        fail("another program made " + described(standingAt(folderFd, d.at.name))
            + " at its name during the render; that was left as it is, and " + nothingWritten);
    if (error != 0)
        fail(reasonText(error) + "; " + nothingWritten);
    if (holds(folderFd, d.at.name, own)) {
        way = Way::created;
        if (linked) {
            // The part name, a second name of the file published, goes.
            const auto removal = removeChecked(*folder, temporary, own, partName());
            note(removal.said("its part file, a second name of " + d.role + " " + d.shown + ",", *folder));
            if (removal.done)
                temporary.clear();
        }
        return;
    }
    // Another file took the name in the moment between: over the nameless
    // file's new name, or at the part name before it was renamed or linked,
    // or at the name right after. A link tells the two last apart (the part
    // name holds what was linked); a rename does not: after a rename with
    // the flag the object is taken for one put at the part name and given
    // that name back, after a plain one (whose moment before is open
    // anyway) it is left where it stands.
    struct stat there {};
    std::string left;
    bool afterwards = false; // taken from the name once the file was published there
    const auto standing = standingAt(folderFd, d.at.name, &there);
    if (standing == Kind::nothing)
        fail("another program took the file away from its name right after it was given it; " + nothingWritten);
    if (fromPartName && standing != Kind::nothing) {
        if (linked && !holds(folderFd, temporary, there))
            afterwards = true;
        else if (linked) {
            const auto removal = removeChecked(*folder, d.at.name, there, partName());
            left = removal.done ? std::string() : removal.stays;
        } else if (plain)
            fail("another program put " + described(standing) + " at its name as it was published (or at the name of its part file "
                + at(temporary) + " just before); that was left as it is, and the file written is gone");
        else if (renameWithoutReplacing(folderFd, d.at.name, temporary) != 0)
            left = d.at.name;
    }
    if (afterwards)
        fail("another program put " + described(standing)
            + " at its name right after the file was published there; that was left as it is, and " + "the file written was taken back");
    const auto what = !fromPartName ? "another program put " + described(standing) + " at its name as it was given"
                                    : "another program put " + described(standingAt(folderFd, left.empty() ? temporary : left))
            + " at the name of its part file " + at(temporary) + " during the render";
    if (!left.empty())
        fail(what + ", and that was published under its name " + at(left) + " and stays there");
    fail(what + "; that was left as it is, and " + nothingWritten);
}

std::string PendingFile::unpublish()
{
    const auto& d = destination;
    const int folderFd = folderDescriptor();
    struct stat own {};
    ::fstat(fd, &own);
    std::string left;
    switch (way) {
    case Way::none:
        break;
    case Way::created: {
        const auto removal = removeChecked(*folder, d.at.name, own, partName());
        if (!removal.done)
            left = "the new file could not be taken back from " + at(removal.stays) + " (" + reasonText(removal.error) + ")";
        break;
    }
    case Way::swapped: {
        // What the swap displaced goes back to the name; where the name was
        // emptied meanwhile, it is given the name back.
        struct stat displaced {};
        const bool known = standingAt(folderFd, aside, &displaced) != Kind::nothing;
        const bool swapped = ::renameat2(folderFd, aside.c_str(), folderFd, d.at.name.c_str(), RENAME_EXCHANGE) == 0;
        const int error = errno;
        const bool renamed = !swapped && error == ENOENT && known && renameWithoutReplacing(folderFd, aside, d.at.name, &displaced) == 0;
        if (!swapped && !renamed)
            left = "the swap could not be undone (" + reasonText(error) + "): " + at(d.at.name) + " holds " + whatStandsAt(d.at.name, own)
                + " and " + at(aside) + " " + whatStandsAt(aside, own);
        else if (!known || !holds(folderFd, d.at.name, displaced))
            left = "another program moved the files while the swap was undone: " + at(d.at.name) + " holds " + whatStandsAt(d.at.name, own);
        break;
    }
    case Way::keptAside: {
        // Whatever took the new file's place goes back to the part name first.
        struct stat there {};
        if (standingAt(folderFd, d.at.name, &there) != Kind::nothing && !sameObject(there, own)
            && renameWithoutReplacing(folderFd, d.at.name, temporary) != 0) {
            left = at(d.at.name) + " holds " + whatStandsAt(d.at.name, own) + ", and the file it replaced is at " + at(aside);
            break;
        }
        if (::renameat(folderFd, aside.c_str(), folderFd, d.at.name.c_str()) != 0)
            left = d.role + " " + d.shown + " was replaced, and its old file is at " + at(aside)
                + " (it could not be put back: " + reasonText(errno) + ")";
        else if (!holds(folderFd, d.at.name, d.checked))
            left = d.role + " " + d.shown + " holds " + whatStandsAt(d.at.name, own)
                + ", which another program put where its old file was kept";
        break;
    }
    case Way::irreversibly:
        left = d.role + " " + d.shown
            + " was replaced already, and its old file exists nowhere: this file system can neither swap two names nor keep a file under a "
              "second one";
        break;
    }
    if (left.empty())
        way = Way::none;
    return left;
}

void PendingFile::settle()
{
    const auto& d = destination;
    if ((way == Way::swapped || way == Way::keptAside) && !aside.empty()) {
        const auto removal = removeChecked(*folder, aside, d.checked, partName());
        note(removal.said("the file " + d.role + " " + d.shown + " replaced", *folder));
    }
    // Checked in place: no part file any more.
    if (marked && unmarkPartFile(fd))
        marked = false;
    if (marked)
        note(d.role + " " + d.shown + " still carries the mark of a part file (" + partMark + "), which could not be taken off ("
            + reasonText(errno) + ")");
}

void PendingFile::publishTogether(std::initializer_list<PendingFile*> files)
{
    std::vector<PendingFile*> done, last;
    const auto undo = [&] {
        std::string left;
        for (auto f = done.rbegin(); f != done.rend(); ++f)
            if (const auto stays = (*f)->unpublish(); !stays.empty())
                left += (left.empty() ? "" : "; ") + stays;
        return left;
    };
    try {
        for (auto* file : files)
            (file->publish(false) ? done : last).push_back(file);
        for (auto* file : last) {
            file->publish(true);
            done.push_back(file);
        }
    } catch (const HostError& e) {
        const auto left = undo();
        if (left.empty())
            throw;
        std::string message = e.what();
        const bool endsSo = message.size() >= nothingWritten.size()
            && message.compare(message.size() - nothingWritten.size(), nothingWritten.size(), nothingWritten) == 0;
        throw HostError(endsSo ? message.substr(0, message.size() - nothingWritten.size()) + left : message + "; " + left);
    } catch (...) {
        note(undo());
        throw;
    }
    std::set<std::pair<dev_t, ino_t>> synced;
    for (auto* file : files) {
        file->settle();
        // Its folder's entries on disk, so that the file keeps its name after
        // a power cut. Best effort: the file itself is on disk already.
        if (synced.insert({file->folder->device(), file->folder->inode()}).second) {
            const int handle = ::openat(file->folderDescriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (handle >= 0) {
                ::fsync(handle);
                ::close(handle);
            }
        }
    }
}

} // namespace vantide::host
