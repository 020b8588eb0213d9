// A file written beside its target and published under the target's name
// only once it is complete: the renderer's output and saved state. Files
// published together appear together or not at all. A pending file dropped
// unpublished removes what it made: its part file and the folders it
// created.
//
// Everything is done on the folder opened when the target was checked (see
// Destination), relative to it, and no name is trusted: after each step on
// a name (a link, a rename, a swap, a removal) the name is checked to hold
// the object this run holds open (device and inode), and the step is undone,
// or the run stops and says what stands where. What can be known before the
// work is checked when the pending file is made: a target that is immutable
// or append-only (read with statx, without opening it), in an append-only
// folder, or another user's in a sticky folder where this user may not
// replace it, is refused.
//
// Where the file system links nameless files, the file is written without a
// name (O_TMPFILE), so that a run killed at any point leaves nothing, and is
// given one only when published: linked straight to the target's name where
// nothing stood (a link never replaces), or linked to a part name and
// swapped with the file that stood there (RENAME_EXCHANGE), both names then
// checked. Elsewhere it is written under a hidden part name beside the
// target, locked and marked (an extended attribute) while it is written, and
// unmarked through its descriptor once published. Without the rename flags
// the file replaced is kept under a second name of this run's until the
// group is in place (put back when one fails), and a publishing that cannot
// be undone (no links either) is done last; a message never says nothing
// was written when something was. A file replaced keeps its owner and group
// where this user may set them, its mode (the setgid bit too), its ACL and
// its extended attributes.
//
// Removal by name is done the same careful way: the object is renamed to a
// fresh part name of this run's (never replacing), checked there, and only
// then removed; anything else is put back. That removes the file replaced,
// the part files of runs killed before they ended (found beside the target:
// regular files of this user's this program marked, which no process has
// locked and which are not among the files the run reads, see `keep`), and
// the folders made, each checked against the folder held open since it was
// made. One thread uses a pending file; nothing here is for the audio
// thread.
#pragma once

#include "host/Destination.h"

#include <cstddef>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vantide::host {

class PendingFile {
public:
    // Makes the temporary for `target`, creating its missing folders; the
    // temporaries of killed runs removed beside it leave every file in
    // `keep` alone. Throws HostError when the target cannot be written or
    // the temporary cannot be made.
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
    // Puts what was written on disk; throws HostError when that fails.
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

    // Temporaries of earlier runs left beside the target that could not be
    // told for this program's: on a file system that keeps no mark, the idle
    // files of this user under the temporary's names, shown for the user to
    // judge.
    const std::vector<std::string>& unclaimedTemporaries() const { return unclaimed; }

private:
    // How the file was published: given a name where none was, swapped with
    // the file replaced (which stands at `aside`), put in place of the file
    // replaced while that is kept at `aside`, or in a way that cannot be
    // undone.
    enum class Published { no, created, swapped, keptAside, irreversibly };
    // Refuses what cannot be written before any work (see above).
    void checkWritable() const;
    void makeFolders();
    void makeTemporary();
    // Gives the file being written the owner, group, mode, ACL and extended
    // attributes of the file it replaces, where this user may.
    void takeOverAttributes();
    // Publishes the file, or leaves it unpublished and returns false when
    // that could not be undone and `last` is false.
    bool publish(bool last);
    // Whether the file checked was replaced, is gone (the name is then given
    // as a new one), or is left for later: replacing it could not be undone
    // and `last` is false. Nothing is published but in the first case.
    enum class Replaced { yes, gone, later };
    Replaced replace(const struct stat& own, bool last);
    void create(const struct stat& own);
    // Undoes the publishing: an empty text, or what could not be undone.
    std::string unpublish();
    // Once the whole group is in place: removes the file replaced, and the
    // mark.
    void settle();
    // Stops with `why` when the part file's name no longer holds `own`.
    void checkPartName(const struct stat& own) const;
    // Removes the part files of this target that killed runs left (see
    // above).
    void sweep();
    // Closes the temporary and, unless published, removes what was made.
    void discard();
    int folderDescriptor() const { return folder->descriptor(); }

    Destination destination;
    std::vector<FileIdentity> keep;
    std::shared_ptr<const Folder> folder; // where the target is, its folders made
    struct Made {
        std::shared_ptr<const Folder> in;   // where it was made
        std::string name;
        std::shared_ptr<const Folder> made; // held open since
    };
    std::vector<Made> createdFolders; // outermost first
    long longest = NAME_MAX;          // the longest name the folder takes
    bool nameless = false;            // written without a name (O_TMPFILE)
    std::string temporary;            // its part name in the folder, while it has one
    int attempt = 0;                  // the number in the part name
    std::string aside;                // where the file replaced stands once published
    std::vector<std::string> unclaimed;
    int fd = -1;
    bool marked = false;
    Published published = Published::no;
};

} // namespace vantide::host
