// A file to write, as checked before any work: where its name leads, and the
// file that stands there, held open from the check on.
#pragma once

#include "host/base/Descriptor.h"
#include "host/files/FileIdentity.h"
#include "host/files/KeptAttributes.h"
#include "host/files/Names.h"
#include "host/files/Reasons.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vantide::host {

// A file held open from a check until the run is done with it (O_PATH, a
// link at its name not followed, so that nothing is read or locked): while
// it is held, its inode number is its own and goes to no file made after
// it, so that a name found to hold that number (and that type) holds this
// very file. Shared by the copies of what checked it; closed with the last.
// Made and used by one thread.
class HeldFile {
public:
    // What stands at `name` in `folder` now, or nullptr with `error` (an
    // errno value).
    static std::shared_ptr<const HeldFile> open(int folder, const std::string& name, int& error);

    // Its device, inode, type and mode, as fstat gives them when opened.
    const struct stat& status() const { return info; }

private:
    HeldFile(Descriptor descriptor, const struct stat& status) : fd(std::move(descriptor)), info(status) {}
    Descriptor fd;
    struct stat info {};
};

// A file to write, as checked before the work: the name as given and where
// it leads (a link at its name followed to the file it leads to, which is
// the one replaced), whether a file stood there and which.
struct Destination {
    std::string given;
    std::string followedAgain;                  // the name followed again when published (see movedSince)
    std::shared_ptr<const Folder> from;         // the working folder it was given in
    std::string role;                           // "the output", "the saved state"
    std::string shown;                          // the name's path for messages (its link not followed)
    Located at;                                 // where the file is written
    bool mayMakeFolders = false;                // or they must exist by the time it is written
    bool exists = false;                        // at the check
    struct stat checked {};                     // the file there at the check
    std::shared_ptr<const HeldFile> held;       // that file, held until publishing is over
    std::shared_ptr<const KeptAttributes> kept; // and what a file replacing it keeps, read by checkWritable
    FileIdentity identity() const;
    // The last name as given (its link not followed).
    Name givenName() const { return Name(given).last(); }
    // Its role and name as a message names the file ("the output PATH").
    std::string named() const;
    // Throws HostError, saying "cannot write ROLE PATH: `why`" (see
    // cannotWrite), the form of every message about writing it.
    [[noreturn]] void fail(const Reason& why) const;
    // The same, for a reason the render side words (its encoder's).
    [[noreturn]] void fail(const std::string& why) const;
};

// The file to write for `given` in `role`, its missing folders to be made
// when `foldersToMake` (otherwise they must exist by the time it is
// written: made for another file): where the name leads and what stands
// there, looked at and not opened. Refuses a name that names a folder, a
// folder on the way that cannot be reached, a name longer than the file
// system takes, and anything at the name but a regular file or a link to one
// (a folder, a named pipe, a device, a socket, a link that leads nowhere, a
// link in /proc to what has no name). Whether the file may be replaced is
// checkWritable's, asked once the names were compared. Throws HostError.
Destination destination(const std::string& given, const std::string& role, bool foldersToMake);

// Refuses, before any work, a `target` that cannot be written where it is to
// be written, in `folder` (its folder, or the deepest one on its way that
// exists), and reads what a file replacing the one there keeps into
// `target.kept` (see KeptAttributes): a file that is immutable or
// append-only (read with statx, without opening it), one whose attributes
// cannot be read, an immutable or append-only folder, one in which the
// system would not let this process make a file or folder (its permissions,
// a read-only file system), another user's file in a sticky folder that this
// user may not replace, and a file whose owner or group this process could
// not give the new file (see KeptAttributes::whyNotGivable). Writes nothing.
// Throws HostError.
void checkWritable(Destination& target, const Folder& folder);

// How `then.followedAgain` no longer leads to the name `then.at.name` in
// `folder` (where the file is written, its folders made), found as
// `destination` finds it; nothing when it still does. That is the name
// given, or, where it led through a link in /proc (a process's descriptor,
// which leads to one file wherever it goes, the one replaced too), the name
// that file had. Files are checked again so when they are published.
std::optional<WayChanged> movedSince(const Destination& then, const Folder& folder);

} // namespace vantide::host
