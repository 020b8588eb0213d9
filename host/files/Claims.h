// The run's claim on what it makes beside a file it writes, so that a later
// run tells what a killed run left from what a running one holds: a lock held
// while the run lasts, which the system lets go when the run ends however it
// ends, and a mark.
//
// A part file is locked for writing (an open file description's lock, which
// only a descriptor open for writing takes) and then marked (an extended
// attribute): unlocked, it is never marked, so that a marked file another run
// can lock is a killed run's. A probe folder, which can be opened only to
// read, is locked with flock, and its name is its mark (see NameProbe): it
// carries it from the moment it is made. What cannot be locked (a file system
// without locks) is never taken for a killed run's.
#pragma once

namespace vantide::host {

// The mark of a part file this program is writing.
constexpr const char* partMark = "user.vantide-render.part";

// Locks and marks the part file open for writing as `fd`; true when it holds
// both.
bool claimPartFile(int fd);

// Takes the mark off the file open as `fd`; true when it carries none.
bool unmarkPartFile(int fd);

// What a part file of this user's, open to read as `fd`, is to a later run.
enum class PartFile {
    left,     // marked, and no run holds its lock: a killed run's (locked now until `fd` is closed)
    running,  // marked and locked: a running render's
    unmarked, // no mark: another program's, or on a file system that keeps none
};
PartFile partFileState(int fd);

// Whether no run holds the lock of the part file open as `fd` (unmarked ones
// are judged so, for the user to be told of them).
bool idle(int fd);

// Locks the folder open to read as `fd` for this run, or for the clean-up of
// another's: true when it holds the lock, false while another holds it or
// where the file system has no locks.
bool claimFolder(int fd);

} // namespace vantide::host
