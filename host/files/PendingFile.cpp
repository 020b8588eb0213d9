#include "host/files/PendingFile.h"

#include "host/base/HostError.h"
#include "host/files/CleanUp.h"
#include "host/files/FileIdentity.h"
#include "host/files/LocksAndMarks.h"
#include "host/files/NameProbe.h"
#include "host/files/Names.h"
#include "host/files/NamingSteps.h"
#include "host/files/PartNames.h"
#include "host/files/Removal.h"
#include "host/files/WhatStands.h"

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
    const Descriptor fd(::openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    struct stat status {};
    if (!fd || !claimPartFile(fd.get()) || ::fstat(fd.get(), &status) != 0)
        return false;
    const auto linked
        = makeAtFreshName(at, partNamesOf(target, longest), [&](const std::string& name) { return linkName(fd.get(), at, name); });
    const bool named = !linked.name.empty() && holds(at, linked.name, status);
    if (named)
        notes.add(removeChecked(folder, linked.name, status, partNamesOf(target, longest)).left(Object::namelessTrial, folder));
    return named;
}

// What stops the run where what the file replaced keeps cannot be kept: the
// file it would replace was left as it is, unless another program replaced
// or removed it meanwhile.
Mishap mishapOf(const NotKept& why)
{
    return {why, why.is == NotKept::Is::replacedMeanwhile ? Untouched::onlyItsFile : Untouched::wouldReplace};
}

} // namespace

PendingFile::PendingFile(Destination target, Notes& notes_, std::vector<FileIdentity> keep_)
    : destination(std::move(target)), notes(notes_), keep(std::move(keep_)), folder(destination.at.folder)
{
    try {
        makeFolders();
        checkWritable(destination, *folder);
        longest = longestName(folderDescriptor());
        makePartFile();
        for (auto& leftover : cleanUp(*folder, destination.at.name, partName, keep, marksKept, notes))
            leftovers.push_back(std::move(leftover));
        publication
            = std::make_unique<Publication>(Site{destination, folder, fd.get(), partName, longest, nameless, checkedLinks, {}, &notes});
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
            Descriptor opened(::openat(folderDescriptor(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!opened)
                throw HostError(cannotCreateFolder(shownIn(*folder, name), Unwritable{Unwritable::Is::folderTakenAsMade, errno}));
            // The run writes in the folder it made it in: what killed runs
            // left there is cleaned up as beside a file.
            if (createdFolders.empty())
                for (auto& leftover : cleanUpAround(*folder, notes))
                    leftovers.push_back(std::move(leftover));
            auto next = Folder::held(std::move(opened));
            createdFolders.push_back({folder, name, next});
            folder = std::move(next);
            continue;
        }
        if (destination.mayMakeFolders && error != EEXIST)
            throw HostError(cannotCreateFolder(shownIn(*folder, name), SystemError{error}));
        // Made for another file since the check, or by another program: the
        // way into it as any way is followed.
        auto through = locate(name + "/.", false, folderDescriptor());
        if (through.error != 0 || !through.toMake.empty()) {
            if (through.error == ENOENT || !through.toMake.empty())
                fail(Unwritable{Unwritable::Is::folderMissing, 0, {}, {}, shownIn(*folder, name)});
            fail(Unwritable{Unwritable::Is::wayUnreached, 0, through.why()});
        }
        folder = std::move(through.folder);
    }
}

void PendingFile::makePartFile()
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
    fd.reset(::openat(folderDescriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd && namelessFilesGetNames(*folder, d.at.name, longest, notes)) {
        nameless = true;
        checkedLinks = true;
        marksKept = true;
        lockPartFile(fd.get());
        takeGroup();
        return;
    }
    fd.reset();
    // Elsewhere under a fresh part name made here and nowhere else, locked
    // and marked at once.
    const auto made = makeAtFreshName(folderDescriptor(), partNamesOf(destination.at.name, longest), [&](const std::string& name) {
        fd.reset(::openat(folderDescriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        return fd ? 0 : errno;
    });
    if (made.name.empty()) {
        if (made.error == ENOENT)
            fail(Unwritable{Unwritable::Is::folderMissing, 0, {}, {}, shown(folder->path())});
        fail(whyNoFreshName(made, folder->path()));
    }
    partName = made.name;
    marked = marksKept = claimPartFile(fd.get());
    takeGroup();
    // Where a file system numbers each name of a file apart, no link the run
    // makes can be checked; a probe of its own shows it, where another
    // program can change nothing.
    const auto probe = NameProbe::in(folder, notes);
    checkedLinks = !probe || !probe->learnNumbersEachName();
}

void PendingFile::takeGroup() const
{
    if (const auto& kept = destination.kept) {
        if (const auto why = kept->giveGroupTo(fd.get())) {
            checkPartName();
            throw NothingWritten(destination, mishapOf(*why));
        }
    }
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard()
{
    struct stat own {};
    const bool known = fd && ::fstat(fd.get(), &own) == 0;
    const bool published = publication && publication->inPlace();
    // Its part name now: publishing gives a nameless file one, and takes it.
    if (publication)
        partName = publication->partName();
    // Only the file made here, whatever took its name since; still locked,
    // so that no other run's clean-up takes it for a stopped render's.
    if (known && !published && !partName.empty())
        notes.add(removeChecked(*folder, partName, own, partNamesOf(destination.at.name, longest)).left(Object::partFile, *folder));
    partName.clear();
    fd.reset();
    if (published)
        return;
    // Only the folders made here, each still the one made, and only while
    // empty: one that holds another program's files stays, as it should.
    for (auto f = createdFolders.rbegin(); f != createdFolders.rend(); ++f) {
        // Held locked and marked while it stands at a part name on its way
        // out: another run's clean-up takes it for a running render's, and
        // once this run is killed, for a killed run's (see cleanUp). Where it
        // stays, the mark comes off.
        const auto held = openAsSeen(f->in->descriptor(), f->name, f->made->status(), O_RDONLY | O_DIRECTORY);
        if (held)
            claimLeavingFolder(held.get());
        const auto removal = removeChecked(*f->in, f->name, f->made->status(), partNamesOf(f->name, longestName(f->in->descriptor())));
        struct stat stays {};
        if (held && ::fstat(held.get(), &stays) == 0 && stays.st_nlink > 0)
            unmark(held.get());
        if (removal.error != ENOTEMPTY)
            notes.add(removal.left(Object::folderMade, *f->in));
    }
    createdFolders.clear();
}

void PendingFile::fail(const Reason& why) const { destination.fail(why); }

void PendingFile::fail(const std::string& why) const { destination.fail(why); }

void PendingFile::write(const void* data, std::size_t size) { writeAt(-1, data, size); }

void PendingFile::writeAt(std::int64_t offset, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const auto written = offset < 0 ? ::write(fd.get(), bytes, size) : ::pwrite(fd.get(), bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            fail(SystemError{errno});
        if (written == 0)
            fail(Unwritable{Unwritable::Is::diskTookNothing});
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
    if (marked && unmark(fd.get()))
        marked = false;
    // What the file replaced keeps, before the file is put on disk.
    if (const auto& kept = destination.kept) {
        if (const auto why = kept->giveTo(fd.get())) {
            checkPartName();
            throw NothingWritten(destination, mishapOf(*why));
        }
    }
    if (::fsync(fd.get()) != 0) {
        const SystemError refused{errno};
        checkPartName();
        fail(refused);
    }
}

void PendingFile::checkPartName() const
{
    // Its part name now, as publishing sees it. Where the file system forgets
    // a file with its name (a user-space file system), its status goes too:
    // the loss, not that, is the reason.
    Site now{destination, folder, fd.get(), publication ? publication->partName() : partName, longest, nameless, checkedLinks, {}, &notes};
    if (now.partName.empty())
        return;
    if (::fstat(fd.get(), &now.own) != 0)
        now.own = {};
    if (const auto lost = now.partNameLost())
        throw NothingWritten(destination, *lost);
}

FileIdentity PendingFile::targetNow() const
{
    Located located;
    located.folder = folder;
    located.name = destination.at.name;
    return identify(located);
}

std::optional<NameComparison> PendingFile::compareTargets(const PendingFile& other)
{
    return compareByProbe(other.targetNow(), targetNow(), notes);
}

bool PendingFile::sameTargetAs(const PendingFile& other, const std::optional<NameComparison>& learnt) const
{
    return relate(other.targetNow(), targetNow(), learnt) != Relation::apart;
}

void PendingFile::settle()
{
    publication->settle();
    if (marked && unmark(fd.get()))
        marked = false;
    if (marked) {
        const int error = errno;
        notes.add(MarkKept{destination.named(), error});
    }
}

void PendingFile::syncFolder() const
{
    if (const Descriptor handle(::openat(folderDescriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); handle)
        ::fsync(handle.get());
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
