// A file written under a hidden temporary name beside its target, which
// appears under the target's name only once it is complete: the renderer's
// output and saved state. Files published together appear together or not at
// all. A pending file dropped unpublished removes what it made: its temporary
// and the folders it created.
//
// Everything is done on the folder opened when the target was checked (see
// Destination), relative to it. What can be known before the work is checked
// when the pending file is made: a target that is immutable or append-only,
// in an append-only folder, or another user's in a sticky folder where this
// user may not replace it, is refused. Publishing gives the target's name
// only where the name still reaches what was checked: nothing where nothing
// was (a name never replaces a file made since), the file that was there (a
// swap of the two names, undone when what it displaced is another file), and
// only while the name given still leads there; otherwise nothing appears and
// the error says why. A file replaced keeps its mode.
//
// A temporary that a run killed before it ended left beside the target is
// removed by the next pending file of the same target: one this program made
// (it marks its temporaries), which no process is writing (it holds a lock on
// them while it runs), and which is not a file the run reads (see `keep`).
// A temporary is locked and marked before it gets its name, so no other run
// ever sees one of a running render unlocked. One thread uses a pending file;
// nothing here is for the audio thread.
#pragma once

#include "host/NamedFiles.h"

#include <cstddef>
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

    // Gives every file in `files` (each finished) its target's name, in order;
    // when one fails, those before it are put back as they were (a replaced
    // file returns) and the error is thrown.
    static void publishTogether(std::initializer_list<PendingFile*> files);

    // Temporaries of earlier runs left beside the target that could not be
    // told for this program's: on a file system that keeps no mark, the idle
    // files of this user under the temporary's names, shown for the user to
    // judge.
    const std::vector<std::string>& unclaimedTemporaries() const { return unclaimed; }

private:
    enum class Published { no, replacing, created, irreversibly };
    // Refuses what cannot be written before any work (see above).
    void checkWritable() const;
    void makeFolders();
    void makeTemporary(long longest);
    void publish();
    void unpublish();
    // Removes the temporaries of this target that killed runs left (see
    // above); `longest` is the longest name the folder takes.
    void sweep(long longest);
    // Closes the temporary and, unless published, removes what was made.
    void discard();
    int folderDescriptor() const { return folder->descriptor(); }

    Destination destination;
    std::vector<FileIdentity> keep;
    std::shared_ptr<const Folder> folder; // where the target is, its folders made
    struct Made {
        std::shared_ptr<const Folder> in;
        std::string name;
    };
    std::vector<Made> createdFolders; // outermost first
    std::string temporary;            // its name in the folder, once it has one
    int attempt = 0;                  // the number in the temporary's name
    std::vector<std::string> unclaimed;
    int fd = -1;
    bool marked = false;
    Published published = Published::no;
};

} // namespace vantide::host
