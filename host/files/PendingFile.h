// A file written beside its target and published under the target's name
// only once it is complete: the renderer's output and saved state. Files
// published together appear together or not at all. A pending file dropped
// unpublished removes what it made: its part file and the folders it
// created, each held locked while it stands at the part name it is removed
// from (see cleanUp). A pending file that makes a folder cleans up what
// killed runs left in the folder it makes it in (see cleanUpAround).
//
// Where the file system links nameless files, the file is written without a
// name (O_TMPFILE), so that a run killed at any point leaves nothing, and is
// given one only when published; it is locked, never marked. Elsewhere it is
// written under a part name beside the target (see PartNames.h), locked and
// marked while it is written (see LocksAndMarks.h), and unmarked through its
// descriptor once finished, before it is given what the file it replaces
// keeps (the mark takes no room those attributes need) and before it is
// published (no published file keeps it). How it
// is published, checked and undone is Publication's (see Publishing.h). What
// can be known before the work is checked when the pending file is made: a
// target that is immutable or append-only (read with statx, without opening
// it), in an append-only folder, or another user's in a sticky folder where
// this user may not replace it, is refused, and so is one whose attributes
// cannot be read (see KeptAttributes), and so is one whose owner or group
// this user may not give. A file that replaces another is made for this user
// alone, and given what KeptAttributes says the file replaced keeps (its mode
// last) before it is put on disk and published; the file replaced is
// removed once the group is in place. Every removal is checked (see
// removeChecked); what could not be removed is said in the run's error, or
// noted in the Notes given (see Notes.h). One thread uses a pending file;
// nothing here is for the audio thread.
#pragma once

#include "host/base/Descriptor.h"
#include "host/files/Destination.h"
#include "host/files/Publishing.h"

#include <sys/stat.h>

#include <cstddef>
#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantide::host {

class PendingFile {
public:
    // Makes the part file for `target`, creating its missing folders, and
    // cleans up what killed runs left beside it and where it makes a folder
    // (see cleanUp, cleanUpAround), leaving every file in `keep` alone. What
    // it could not tidy, then or later, is noted in `notes`, which outlives
    // it. Throws HostError when the target cannot be written or the part
    // file cannot be made.
    PendingFile(Destination target, Notes& notes, std::vector<FileIdentity> keep = {});
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The open part file, for writers that take a descriptor.
    int descriptor() const { return fd.get(); }
    const Destination& target() const { return destination; }

    // Writes all of `data` at the end, or at `offset` from the start, or
    // throws HostError (a short write is an error).
    void write(const void* data, std::size_t size);
    void writeAt(std::int64_t offset, const void* data, std::size_t size);
    // Gives the file what the file it replaces keeps, and puts it on disk;
    // throws HostError when either fails.
    void finish();
    // The error for `why` in the one form all of this file's messages take.
    [[noreturn]] void fail(const Reason& why) const;
    // The same, for a reason the render side words (its encoder's).
    [[noreturn]] void fail(const std::string& why) const;

    // Learns, with a probe of the run's own in this file's folder, how its
    // file system takes the names of this file's target and `other`'s (see
    // compareByProbe): a step that writes there, and notes what it could not
    // tidy. Nothing where the numbers settle it or no probe can be made.
    std::optional<NameComparison> compareTargets(const PendingFile& other);
    // Whether `other` would be published as this file, or may be: the same
    // target, by any name the file system takes for it, as `learnt` (see
    // compareTargets) tells. Writes nothing.
    bool sameTargetAs(const PendingFile& other, const std::optional<NameComparison>& learnt) const;

    // Gives every file in `files` (each finished) its target's name, in
    // order, but one that could not be taken back last; when one fails,
    // those before it are put back as they were (a replaced file returns)
    // and the error, which says what could not be put back, is thrown.
    static void publishTogether(std::initializer_list<PendingFile*> files);

    // What earlier runs left beside the target that the clean-up could not
    // tell for a killed run's, for the user to judge (see cleanUp).
    const std::vector<Leftover>& leftoversToJudge() const { return leftovers; }

private:
    void makeFolders();
    // Makes the part file, nameless where it can, and gives it the group of
    // the file it replaces.
    void makePartFile();
    // Gives the part file the group of the file it replaces, or refuses the
    // file where its owner or group cannot be given (see
    // KeptAttributes::giveGroupTo). Throws NothingWritten.
    void takeGroup() const;
    // Stops where another program removed the part file: whatever fails for
    // it then is said so. Throws NothingWritten.
    void checkPartName() const;
    // Once the whole group is in place: removes the file replaced, and the
    // mark where it could not be taken off before.
    void settle();
    // Puts the folder's entries on disk, so that the file keeps its name
    // after a power cut. Best effort: the file itself is on disk already.
    void syncFolder() const;
    // Closes the part file and, unless published, removes what was made.
    void discard();
    // The target as it stands now, its folders made.
    FileIdentity targetNow() const;
    int folderDescriptor() const { return folder->descriptor(); }

    Destination destination;
    Notes& notes;
    std::vector<FileIdentity> keep;
    std::shared_ptr<const Folder> folder; // where the target is, its folders made
    struct Made {
        std::shared_ptr<const Folder> in; // where it was made
        std::string name;
        std::shared_ptr<const Folder> made; // held open since
    };
    std::vector<Made> createdFolders;         // outermost first
    long longest = NAME_MAX;                  // the longest name the folder takes
    bool nameless = false;                    // written without a name (O_TMPFILE)
    bool checkedLinks = false;                // a link made here can be checked (it shows the file's number)
    std::string partName;                     // until the publication keeps it
    std::vector<Leftover> leftovers;          // see leftoversToJudge
    Descriptor fd;                            // the part file, open for writing
    bool marked = false;                      // it carries the mark
    bool marksKept = false;                   // its file system keeps marks
    std::unique_ptr<Publication> publication; // how it is published, made last
};

} // namespace vantide::host
