#include "host/files/CleanUp.h"

#include "host/files/Claims.h"
#include "host/files/NameProbe.h"
#include "host/files/Names.h"
#include "host/files/Objects.h"
#include "host/files/PartNames.h"
#include "host/files/Removal.h"

#include <dirent.h>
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
    const std::string& target;             // the name whose part files are looked at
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
    bool remove = false;               // a killed run's of this user's
    std::optional<Leftover::Is> name;  // left, and named as this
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
    const int fd = openAsSeen(around.folder.descriptor(), name, seen, O_RDONLY);
    if (fd < 0)
        return;
    const bool kept = std::find(around.keep.begin(), around.keep.end(), identify(seen)) != around.keep.end();
    const auto deed = deedFor(around, partFileState(fd), seen.st_uid == ::geteuid(), kept, seen.st_nlink);
    if (deed.remove)
        around.notes.add(removeChecked(around.folder, name, seen, partNamesOf(around.target, around.longest))
                             .left(Object::killedRunsPartFile, around.folder));
    if (deed.name)
        around.leave(*deed.name, name, seen);
    ::close(fd);
}

// The folder at the probe's name `name`, seen as `seen`: removed where a
// killed run left it, named where it cannot be told so.
void cleanProbe(const Around& around, const std::string& name, const struct stat& seen)
{
    // Only a folder that carries the mark, judged on the folder held; held
    // locked while it is emptied and removed: its run, had it just made it,
    // finds it gone or taken and makes another.
    const int fd = openAsSeen(around.folder.descriptor(), name, seen, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    if (NameProbe::isMarkedProbe(fd, around.folder) && claimFolder(fd)) {
        if (!NameProbe::probeFiles(fd))
            around.leave(Leftover::Is::probeHoldsMore, name, seen);
        else if (!around.locksSeen)
            around.leave(Leftover::Is::probeLocksUnseen, name, seen);
        else if (NameProbe::emptyProbe(fd))
            around.notes.add(removeChecked(around.folder, name, seen, NameProbe::freshName).left(Object::killedRunsProbe, around.folder));
    }
    ::close(fd);
}

} // namespace

std::vector<Leftover> cleanUp(const Folder& folder, const std::string& target, const std::string& own,
    const std::vector<FileIdentity>& keep, bool marksKept, Notes& notes)
{
    std::vector<Leftover> leftovers;
    const int at = folder.descriptor();
    const int listing = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return leftovers;
    }
    const Around around{folder, target, longestName(at), marksKept, locksSeenByEveryRender(at), keep, notes, leftovers};
    const auto user = ::geteuid();
    // Another user's part file can be a run's of this user's only where the
    // run may give files away (the owner of the file it replaces).
    const bool givesAway = hasCapability(CAP_CHOWN);
    while (const auto* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        const bool part = name != own && isPartNameOf(name, target, around.longest);
        const bool probe = NameProbe::isProbeName(name);
        if (!part && !probe)
            continue;
        // Only through its entry first.
        struct stat seen {};
        const auto kind = standingAt(at, name, &seen);
        if (part && kind == Kind::file && (seen.st_uid == user || givesAway))
            cleanPartFile(around, name, seen);
        else if (probe && kind == Kind::folder && seen.st_uid == user)
            cleanProbe(around, name, seen);
    }
    ::closedir(entries);
    return leftovers;
}

} // namespace vantide::host
