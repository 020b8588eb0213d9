// A file written beside its target and published under the target's name
// only once it is complete: the renderer's output and saved state. Files
// published together appear together or not at all. A pending file dropped
// unpublished removes what it made: its part file and the folders it
// created.
//
// Everything is done on the folder opened when the target was checked (see
// Destination), relative to it, and no name is trusted: after each step on
// a name (a link, a rename, a swap, a removal) the name is checked to hold
// the object this run holds open (device, inode and type), and the step is
// undone, or the run stops and says what stands where. What can be known
// before the work is checked when the pending file is made: a target that is
// immutable or append-only (read with statx, without opening it), in an
// append-only folder, or another user's in a sticky folder where this user
// may not replace it, is refused, and so is one whose attributes cannot be
// read (see KeptAttributes).
//
// Where the file system links nameless files, the file is written without a
// name (O_TMPFILE), so that a run killed at any point leaves nothing, and is
// given one only when published. Elsewhere it is written under a part name
// beside the target (see PartNames.h), locked and marked while it is written
// (see Claims.h), and unmarked through its descriptor once published. How it
// is published is decided by what the file system does, each way with its
// own undoing:
//   created      where nothing stood, the name is given only while nothing
//                is there (a link, or a rename that never replaces);
//   swapped      the file replaced is swapped with the new one
//                (RENAME_EXCHANGE) and stays under the part name until the
//                group is in place;
//   keptAside    without the swap, the file replaced is kept under a second
//                name of the run's (a link, where a second name shows the
//                file's own number) and put back on failure;
//   irreversibly without either, a plain rename after a last check, done
//                last in a group; a message never says nothing was written
//                when something was.
// A file replaced keeps what KeptAttributes says, given to the new file
// before it is put on disk, and is removed once the group is in place.
// Every removal is checked (see removeChecked); what could not be removed is
// said in the run's error, or noted (see Notes.h). One thread uses a pending
// file; nothing here is for the audio thread.
#pragma once

#include "host/Destination.h"

#include <sys/stat.h>

#include <cstddef>
#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vantide::host {

class PendingFile {
public:
    // Makes the temporary for `target`, creating its missing folders, and
    // cleans up what killed runs left beside it (see cleanUp), leaving every
    // file in `keep` alone. Throws HostError when the target cannot be
    // written or the temporary cannot be made.
    explicit PendingFile(Destination target, std::vector<FileIdentity> keep = {});
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The open temporary, for writers that take a descriptor.
    int descriptor() const { return fd; }
    const Destination& target() const { return destination; }

    // Writes all of `data` at the end, or at `offset` from the start, or
    // throws HostError (a short write is an error).
    void write(const void* data, std::size_t size);
    void writeAt(std::int64_t offset, const void* data, std::size_t size);
    // Gives the file what the file it replaces keeps, and puts it on disk;
    // throws HostError when either fails.
    void finish();
    // The error for `reason` in the one form all of this file's messages take.
    [[noreturn]] void fail(const std::string& reason) const;

    // Whether `other` would be published as this file, or may be: the same
    // target, by any name the file system takes for it (see relate).
    bool sameTargetAs(const PendingFile& other) const;

    // Gives every file in `files` (each finished) its target's name, in
    // order, but one that could not be taken back last; when one fails,
    // those before it are put back as they were (a replaced file returns)
    // and the error, which says what could not be put back, is thrown.
    static void publishTogether(std::initializer_list<PendingFile*> files);

    // Part files of earlier runs left beside the target that could not be
    // told for this program's: on a file system that keeps no mark, the idle
    // files of this user under the target's part names, shown for the user
    // to judge.
    const std::vector<std::string>& unclaimedTemporaries() const { return unclaimed; }

private:
    // How the file was published (see above), which decides how it is
    // undone and settled.
    enum class Way { none, created, swapped, keptAside, irreversibly };
    // Whether the file checked was replaced, is gone (the name is then given
    // as a new one), or is left for later: replacing it could not be undone
    // and `last` is false. Nothing is published but in the first case.
    enum class Replaced { yes, gone, later };

    void makeFolders();
    void makeTemporary();
    // Publishes the file, or leaves it unpublished and returns false when
    // that could not be undone and `last` is false.
    bool publish(bool last);
    Replaced replace(const struct stat& own, bool last);
    // Without the swap: kept aside, or replaced irreversibly when `last`.
    Replaced replaceWithoutSwap(const struct stat& own, bool last);
    void create(const struct stat& own);
    // Gives the nameless file a part name, to be swapped in from.
    void givePartName(const struct stat& own);
    // Undoes the publishing: an empty text, or what could not be undone.
    std::string unpublish();
    // Once the whole group is in place: removes the file replaced, and the
    // mark.
    void settle();
    // Stops with `why` when the part file's name no longer holds `own`.
    void checkPartName(const struct stat& own) const;
    // Stops: another file stands at the target's name.
    [[noreturn]] void anotherAtName() const;
    // Closes the temporary and, unless published, removes what was made.
    void discard();
    // What stands at `name` in the target's folder, for a message: "nothing",
    // "the new file" (`own`), "the file it replaced", or another program's.
    std::string whatStandsAt(const std::string& name, const struct stat& own) const;
    // Makes fresh part names of the target (see partNameOf).
    std::function<std::string()> partName() const;
    // `name` in the target's folder, shown for a message.
    std::string at(const std::string& name) const;
    int folderDescriptor() const { return folder->descriptor(); }

    Destination destination;
    std::vector<FileIdentity> keep;
    std::shared_ptr<const Folder> folder; // where the target is, its folders made
    struct Made {
        std::shared_ptr<const Folder> in; // where it was made
        std::string name;
        std::shared_ptr<const Folder> made; // held open since
    };
    std::vector<Made> createdFolders; // outermost first
    long longest = NAME_MAX;          // the longest name the folder takes
    bool nameless = false;            // written without a name (O_TMPFILE)
    bool checkedLinks = false;        // a link made here can be checked (it shows the file's number)
    std::string temporary;            // its part name in the folder, while it has one
    std::string aside;                // where the file replaced stands once published
    std::vector<std::string> unclaimed;
    int fd = -1;
    bool marked = false;
    Way way = Way::none;
};

} // namespace vantide::host
