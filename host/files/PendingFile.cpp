#include "host/files/PendingFile.h"

#include "host/files/Claims.h"
#include "host/files/CleanUp.h"
#include "host/files/Moves.h"
#include "host/files/NameProbe.h"
#include "host/files/Names.h"
#include "host/files/Objects.h"
#include "host/files/PartNames.h"
#include "host/files/HostError.h"
#include "host/files/Removal.h"
#include "host/files/Sameness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

namespace vantide::host {

namespace {

// Whether a nameless file made in `folder` can be given a name there, and the
// name then holds it: an empty file of the run's own, claimed as part files
// are, linked to a fresh part name of `target` and removed at once.
bool namelessFilesGetNames(const Folder& folder, const std::string& target, long longest, Notes& notes)
{
    const int at = folder.descriptor();
    const int fd = ::openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    struct stat status {};
    if (fd < 0 || !claimPartFile(fd) || ::fstat(fd, &status) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const auto linked = makeAtFreshName(at, partNamesOf(target, longest), [&](const std::string& name) { return linkName(fd, at, name); });
    const bool named = !linked.name.empty() && holds(at, linked.name, status);
    if (named)
        notes.add(removeChecked(folder, linked.name, status, partNamesOf(target, longest)).left(Object::namelessTrial, folder));
    ::close(fd);
    return named;
}

} // namespace

PendingFile::PendingFile(Destination target, Notes& notes_, std::vector<FileIdentity> keep_)
    : destination(std::move(target)), notes(notes_), keep(std::move(keep_)), folder(destination.at.folder)
{
    try {
        makeFolders();
        checkWritable(destination, *folder);
        longest = longestName(folderDescriptor());
        makeTemporary();
        unclaimed = cleanUp(*folder, destination.at.name, temporary, keep, marksKept, notes);
        publication = std::make_unique<Publication>(Site{destination, folder, fd, temporary, longest, nameless, checkedLinks, {}, &notes});
    } catch (...) {
        discard();
        throw;
    }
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
                throw HostError("cannot create the folder " + shownIn(*folder, name) + ": another program took its name as it was made ("
                    + reasonText(errno) + ")");
            auto next = Folder::held(fd);
            createdFolders.push_back({folder, name, next});
            folder = std::move(next);
            continue;
        }
        if (destination.mayMakeFolders && error != EEXIST)
            throw HostError("cannot create the folder " + shownIn(*folder, name) + ": " + reasonText(error));
        // Made for another file since the check, or by another program: the
        // way into it as any way is followed.
        auto through = locate(name + "/.", false, folderDescriptor());
        if (through.error != 0 || !through.toMake.empty()) {
            if (through.error == ENOENT || !through.toMake.empty())
                fail("the folder " + shownIn(*folder, name) + " does not exist");
            fail(through.why());
        }
        folder = std::move(through.folder);
    }
}

void PendingFile::makeTemporary()
{
    // A file that replaces another is made for this user alone (no access
    // for its group or others, nor for the entries of an ACL its folder
    // passes on, which the mode masks), and gets what the old file keeps
    // only when it is finished: nobody the old file kept out can open it
    // at any moment, whatever its name. A new file is made as any other.
    const auto& d = destination;
    const mode_t mode = d.exists ? 0600 : 0666;

    // Nameless, where the file system gives a nameless file a name later
    // (a probe, claimed as part files are, shows it): nothing of it is left
    // where the run is killed. Locked, so that the part name it is given to
    // be published is a running render's; the mark would only take room.
    fd = ::openat(folderDescriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0 && namelessFilesGetNames(*folder, d.at.name, longest, notes)) {
        nameless = true;
        checkedLinks = true;
        marksKept = true;
        lockPartFile(fd);
        takeGroup();
        return;
    }
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    // Elsewhere under a fresh part name made here and nowhere else, locked
    // and marked at once.
    const auto made = makeAtFreshName(folderDescriptor(), partNamesOf(destination.at.name, longest), [&](const std::string& name) {
        fd = ::openat(folderDescriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return fd >= 0 ? 0 : errno;
    });
    if (made.name.empty())
        fail(made.error == ENOENT ? "the folder " + shown(folder->path()) + " does not exist" : whyNoFreshName(made, folder->path()));
    temporary = made.name;
    marked = marksKept = claimPartFile(fd);
    takeGroup();
    // Where a file system numbers each name of a file apart, no link the run
    // makes can be checked; a probe of its own shows it, where another
    // program can change nothing.
    const auto probe = NameProbe::in(folder, notes);
    checkedLinks = !probe || !probe->numbersEachName();
}

void PendingFile::takeGroup() const
{
    if (const auto& kept = destination.kept) {
        if (const auto why = kept->giveGroupTo(fd); !why.empty()) {
            checkPartName();
            throw NothingWritten(destination, {why, Untouched::wouldReplace});
        }
    }
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard()
{
    struct stat own {};
    const bool known = fd >= 0 && ::fstat(fd, &own) == 0;
    const bool published = publication && publication->inPlace();
    // Its part name now: publishing gives a nameless file one, and takes it.
    if (publication)
        temporary = publication->partName();
    // Only the file made here, whatever took its name since; still locked,
    // so that no other run's clean-up takes it for a stopped render's.
    if (known && !published && !temporary.empty())
        notes.add(removeChecked(*folder, temporary, own, partNamesOf(destination.at.name, longest)).left(Object::partFile, *folder));
    temporary.clear();
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (published)
        return;
    // Only the folders made here, each still the one made, and only while
    // empty: one that holds another program's files stays, as it should.
    for (auto f = createdFolders.rbegin(); f != createdFolders.rend(); ++f) {
        const auto removal = removeChecked(*f->in, f->name, f->made->status(), partNamesOf(f->name, longestName(f->in->descriptor())));
        if (removal.error != ENOTEMPTY)
            notes.add(removal.left(Object::folderMade, *f->in));
    }
    createdFolders.clear();
}

void PendingFile::fail(const std::string& why) const { destination.fail(why); }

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
    checkPartName();
    // The mark off first: it would take room that what the file replaced
    // keeps needs, and no published file keeps it. Where it cannot be taken
    // off, it is tried again once published, and said.
    if (marked && unmarkPartFile(fd))
        marked = false;
    // What the file replaced keeps, before the file is put on disk.
    if (const auto& kept = destination.kept) {
        if (const auto why = kept->giveTo(fd); !why.empty()) {
            checkPartName();
            throw NothingWritten(destination, {why, Untouched::wouldReplace});
        }
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        checkPartName();
        fail(reasonText(error));
    }
}

void PendingFile::checkPartName() const
{
    // Its part name now, as publishing sees it. Where the file system forgets
    // a file with its name (a user-space file system), its status goes too:
    // the loss, not that, is the reason.
    Site now{destination, folder, fd, publication ? publication->partName() : temporary, longest, nameless, checkedLinks, {}, &notes};
    if (now.partName.empty())
        return;
    if (::fstat(fd, &now.own) != 0)
        now.own = {};
    if (const auto lost = now.partNameLost())
        throw NothingWritten(destination, *lost);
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
    const auto first = target(other), second = target(*this);
    const auto probe = probeToRelate(first, second, notes);
    return relate(first, second, probe.get()) != Relation::apart;
}

void PendingFile::settle()
{
    publication->settle();
    if (marked && unmarkPartFile(fd))
        marked = false;
    if (marked) {
        const int error = errno;
        notes.add(MarkKept{named(destination), error});
    }
}

void PendingFile::syncFolder() const
{
    const int handle = ::openat(folderDescriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        ::fsync(handle);
        ::close(handle);
    }
}

void PendingFile::publishTogether(std::initializer_list<PendingFile*> files)
{
    std::vector<PendingFile*> done, last;
    const auto undo = [&] {
        std::vector<NotPutBack> left;
        for (auto f = done.rbegin(); f != done.rend(); ++f)
            if (auto stays = (*f)->publication->undo())
                left.push_back(std::move(*stays));
        return left;
    };
    try {
        for (auto* file : files)
            (file->publication->publish(false) ? done : last).push_back(file);
        for (auto* file : last) {
            file->publication->publish(true);
            done.push_back(file);
        }
    } catch (const NothingWritten& e) {
        // What stays where is said in place of "nothing was written".
        if (auto left = undo(); !left.empty()) {
            auto stopped = e.stopped();
            stopped.left = std::move(left);
            throw HostError(worded(stopped));
        }
        throw;
    } catch (const HostError& e) {
        if (const auto left = undo(); !left.empty())
            throw HostError(std::string(e.what()) + "; " + worded(left));
        throw;
    } catch (...) {
        // Every PendingFile in a group is given the run's one Notes.
        (*files.begin())->notes.add(undo());
        throw;
    }
    std::set<std::pair<dev_t, ino_t>> synced;
    for (auto* file : files) {
        file->settle();
        if (synced.insert({file->folder->device(), file->folder->inode()}).second)
            file->syncFolder();
    }
}

} // namespace vantide::host
