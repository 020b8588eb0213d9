// The run's claim on what it makes beside a file it writes, so that a later
// run tells what a killed run left from what a running one holds: a lock held
// while the run lasts, which the system lets go when the run ends however it
// ends, and a mark.
//
// A part file is locked for writing (an open file description's lock, which
// only a descriptor open for writing takes) and then marked (an extended
// attribute): unlocked, it is never marked, so that a marked file another run
// can lock is a killed run's. The mark comes off before the file is given
// what the file it replaces keeps (so that it takes no room those attributes
// need) and before it is published (no published file keeps it); a file
// written without a name is locked and never marked. The file replaced, once
// it may stand under a part name, is held by a read lock. A probe folder,
// which can be opened only to read, is locked with flock, and its name and
// mode are its mark (see NameProbe): it carries it from the moment it is
// made. A folder the run made and removes is locked with flock and then
// marked before it is renamed to a part name on its way out (see
// removeChecked), and unmarked where it stays. What cannot be locked (a file system without locks) is never taken
// for a killed run's, and where a lock may not be seen by every render that
// reaches the file (see locksSeenByEveryRender) nothing is.
#pragma once

namespace vantide::host {

// The mark of a part file this program is writing.
constexpr const char* partMark = "user.vantide-render.part";

// Locks the part file open for writing as `fd` for this run; true when it
// holds the lock.
bool lockPartFile(int fd);

// Locks and marks the part file open for writing as `fd`; true when it holds
// both.
bool claimPartFile(int fd);

// Takes the mark off the file or folder open as `fd`; true when it carries
// none.
bool unmark(int fd);

// Whether the file or folder open as `fd` carries the mark, asked without
// taking anything.
enum class Mark {
    carried,
    none,
    notKept, // its file system keeps no marks
};
Mark markOn(int fd);

// Holds a read lock on the file open to read as `fd` until the descriptor is
// closed: under a part name it is a running render's to a later run's
// clean-up. Taken on the file the run replaces, and by the clean-up on a
// part file a killed run left (see partFileState) before it removes it, so
// that no run starts on that file meanwhile. True when it holds it (false
// where a run took a write lock on it since).
bool holdFile(int fd);

// What a part file, open to read as `fd`, is to a later run, asked without
// taking anything: nothing is locked or written.
enum class PartFile {
    left,     // marked, and no run holds a lock on it: a killed run's (the clean-up holds it before it removes it, see holdFile)
    running,  // a run holds a lock on it: a running render's
    unmarked, // no mark, and no run holds a lock on it
};
PartFile partFileState(int fd);

// Whether a lock on the file or folder open as `fd` is seen by every render
// that reaches it: its file system is one of the system's own on a disk or in
// memory, whose files are one object however they are mounted (or an overlay
// of such, whose layers one mount reaches). Not on a user-space (FUSE) or
// network file system, where another mount of the same folder, or another
// machine, keeps its locks apart.
bool locksSeenByEveryRender(int fd);

// Locks the folder open to read as `fd` for this run, or for the clean-up of
// another's: true when it holds the lock, false while another holds it
// (EWOULDBLOCK) or where the file system has no locks.
bool claimFolder(int fd);

// Locks and marks the folder open to read as `fd`, one the run made and is
// about to remove through a part name: true when it holds both.
bool claimLeavingFolder(int fd);

} // namespace vantide::host
