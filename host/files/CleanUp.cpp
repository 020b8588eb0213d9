#include "host/files/CleanUp.h"

#include "host/files/Capabilities.h"
#include "host/files/FolderListing.h"
#include "host/files/LocksAndMarks.h"
#include "host/files/NameProbe.h"
#include "host/files/Names.h"
#include "host/files/PartNames.h"
#include "host/files/Removal.h"
#include "host/files/WhatStands.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <optional>

namespace vantide::host {

namespace {

// What the clean-up sees around it, the same for every entry of a folder.
struct Around {
    const Folder& folder;                  // the folder cleaned
    const std::string* target;             // the name whose part files are looked at, or none
    long longest;                          // the longest name the folder takes
    bool marksKept;                        // its file system keeps marks
    bool locksSeen;                        // see locksSeenByEveryRender
    const std::vector<FileIdentity>& keep; // the files the run reads or replaces
    Notes& notes;                          // what could not be removed
    std::vector<Leftover>& leftovers;      // what is named instead

    // `name`, seen as `seen`, left for the user as `is`.
    void leave(Leftover::Is is, const std::string& name, const struct stat& seen) const
    {
        Leftover leftover;
        leftover.is = is;
        leftover.at = shownIn(folder, name);
        if (seen.st_uid != ::geteuid())
            leftover.owner = userText(seen.st_uid);
        leftover.age = static_cast<long long>(std::time(nullptr) - seen.st_mtim.tv_sec);
        leftovers.push_back(std::move(leftover));
    }
};

// What the clean-up does with a part file: removes it, names it, or neither.
struct Deed {
    bool remove = false;              // a killed run's of this user's
    std::optional<Leftover::Is> name; // left, and named as this
};

// The deed for a part file in `state`, of this user's (`mine`) or not, that
// the run reads or replaces (`kept`) or not, with `links` names.
Deed deedFor(const Around& around, PartFile state, bool mine, bool kept, nlink_t links)
{
    // A running render's, or a file the run uses: that one is named only as
    // a second name of its own left under a part name, unmarked.
    if (state == PartFile::running || (kept && (links < 2 || state != PartFile::unmarked)))
        return {};
    if (!around.locksSeen)
        return {false, Leftover::Is::locksUnseen};
    // Another user's killed run's is for their runs to remove.
    if (state == PartFile::left)
        return {mine, std::nullopt};
    if (!mine)
        return {false, Leftover::Is::othersPartFile};
    return {false, around.marksKept ? Leftover::Is::unmarked : Leftover::Is::noMarks};
}

// The file at the part name `name`, seen as `seen`: removed where a killed
// run of this user's left it, named where it cannot be told so.
void cleanPartFile(const Around& around, const std::string& name, const struct stat& seen)
{
    const auto fd = openAsSeen(around.folder.descriptor(), name, seen, O_RDONLY);
    if (!fd)
        return;
    const bool kept = std::find(around.keep.begin(), around.keep.end(), identify(seen)) != around.keep.end();
    auto state = partFileState(fd.get());
    // A killed run's is held before it is judged further: a run that locks
    // it now has just made it.
    if (state == PartFile::left && !holdFile(fd.get()))
        state = PartFile::running;
    const auto deed = deedFor(around, state, seen.st_uid == ::geteuid(), kept, seen.st_nlink);
    if (deed.remove)
        around.notes.add(removeChecked(around.folder, name, seen, partNamesOf(*around.target, around.longest))
                             .left(Object::killedRunsPartFile, around.folder));
    if (deed.name)
        around.leave(*deed.name, name, seen);
}

// The folder at the probe's name `name`, seen as `seen`: removed where a
// killed run left it, named where it cannot be told so.
void cleanProbe(const Around& around, const std::string& name, const struct stat& seen)
{
    // Only a folder that carries the mark, judged on the folder held; held
    // locked while it is emptied and removed: its run, had it just made it,
    // finds it gone or taken and makes another.
    const auto fd = openAsSeen(around.folder.descriptor(), name, seen, O_RDONLY | O_DIRECTORY);
    if (!fd || !NameProbe::isMarkedProbe(fd.get(), around.folder) || !claimFolder(fd.get()))
        return;
    if (!NameProbe::probeFiles(fd.get()))
        around.leave(Leftover::Is::probeHoldsMore, name, seen);
    else if (!around.locksSeen)
        around.leave(Leftover::Is::probeLocksUnseen, name, seen);
    else if (NameProbe::emptyProbe(fd.get()))
        around.notes.add(removeChecked(around.folder, name, seen, NameProbe::freshName).left(Object::killedRunsProbe, around.folder));
}

// The folder at the part name `name`, seen as `seen`: one a killed run was
// removing (a run renames a folder it made to a part name before it removes
// it, and holds it locked and marked meanwhile), removed where it is empty,
// marked and no run holds it, named where that cannot be told. A folder that
// holds anything, or lacks the mark where marks are kept, is no such run's,
// and is left as it is.
void cleanFolderLeft(const Around& around, const std::string& name, const struct stat& seen)
{
    const auto fd = openAsSeen(around.folder.descriptor(), name, seen, O_RDONLY | O_DIRECTORY);
    if (!fd || !onOneMount(fd.get(), around.folder.descriptor()))
        return;
    bool empty = true;
    const auto anything = [&](const std::string&) {
        empty = false;
        return false;
    };
    const auto mark = markOn(fd.get());
    if (!listFolder(fd.get(), anything) || !empty || mark == Mark::none)
        return;
    // Held before it is judged further: a run that holds it is running.
    if (!claimFolder(fd.get())) {
        if (errno != EWOULDBLOCK)
            around.leave(Leftover::Is::folderUntold, name, seen);
        return;
    }
    if (mark == Mark::notKept)
        around.leave(Leftover::Is::folderUntold, name, seen);
    else if (!around.locksSeen)
        around.leave(Leftover::Is::folderLocksUnseen, name, seen);
    else
        around.notes.add(removeChecked(around.folder, name, seen, partNamesOf(nameOfPart(name), around.longest))
                             .left(Object::killedRunsFolder, around.folder));
}

// Cleans up in `folder` what killed runs left: part files of `*target`
// (where given, the run's own `own` aside), probes, and folders at part names.
std::vector<Leftover> cleanUpIn(const Folder& folder, const std::string* target, const std::string& own,
    const std::vector<FileIdentity>& keep, bool marksKept, Notes& notes)
{
    std::vector<Leftover> leftovers;
    const int at = folder.descriptor();
    const Around around{folder, target, longestName(at), marksKept, locksSeenByEveryRender(at), keep, notes, leftovers};
    const auto user = ::geteuid();
    // Another user's part file can be a run's of this user's only where the
    // run may give files away (the owner of the file it replaces).
    const bool givesAway = hasCapability(CAP_CHOWN);
    listFolder(at, [&](const std::string& name) {
        const bool part = target != nullptr && name != own && isPartNameOf(name, *target, around.longest);
        const bool probe = NameProbe::isProbeName(name);
        const bool folderPart = isPartName(name);
        if (!part && !probe && !folderPart)
            return true;
        // Only through its entry first.
        const auto seen = standing(at, name);
        const bool mine = seen.status.st_uid == user;
        if (part && seen.kind == Kind::file && (mine || givesAway))
            cleanPartFile(around, name, seen.status);
        else if (probe && seen.kind == Kind::folder && mine)
            cleanProbe(around, name, seen.status);
        else if (folderPart && seen.kind == Kind::folder && mine)
            cleanFolderLeft(around, name, seen.status);
        return true;
    });
    return leftovers;
}

} // namespace

std::vector<Leftover> cleanUp(const Folder& folder, const std::string& target, const std::string& own,
    const std::vector<FileIdentity>& keep, bool marksKept, Notes& notes)
{
    return cleanUpIn(folder, &target, own, keep, marksKept, notes);
}

std::vector<Leftover> cleanUpAround(const Folder& folder, Notes& notes) { return cleanUpIn(folder, nullptr, {}, {}, false, notes); }

} // namespace vantide::host
