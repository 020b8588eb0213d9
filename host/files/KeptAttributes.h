// What a replaced file keeps, as an editor that saves by renaming a new file
// over the old one keeps it: its owner and group, its mode, its ACL, its user attributes (user.*) and its security
// label. Never what the new content has not earned: the setuid bit, the
// setgid bit where the group may execute the file, file capabilities
// (security.capability) and signatures of the old content (security.ima,
// security.evm), nor any other attribute.
//
// Everything is read from the file the run checked and holds (see HeldFile):
// opened once to read, and checked to be that very file, so that no name is
// looked up again; it needs no /proc. What is kept is given to the new file
// in full or not at all: an owner, group or attribute that cannot be read
// or given stops the run, so that access is never wider or narrower than before without a
// word. Made and used by one thread.
#pragma once

#include "host/base/Descriptor.h"
#include "host/files/Reasons.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vantide::host {

class KeptAttributes {
public:
    // What the file `name` in the folder open as `folder` keeps, the file
    // checked as `checked` and held since, opened to be read when the new
    // file is finished; nullptr with `why` when it cannot be opened, or
    // another file has taken its name since it was checked.
    static std::shared_ptr<const KeptAttributes> of(int folder, const std::string& name, const struct stat& checked, NotKept& why);

    // Before any work, gives the new file open for writing as `fd` (made
    // for this user alone, so that its group gains nothing by it) the group
    // of the file replaced, and learns whether its owner can be given too
    // (it is this user's, or this process may give files away), so that a
    // file whose owner or group this user may not set is refused at once.
    // Nothing, or which could not be given (see NotKept). Where the file
    // replaced is gone from under its descriptor (another mount of a
    // user-space or network file system replaced or removed it), that.
    std::optional<NotKept> giveGroupTo(int fd) const;
    // Before any work, why this process could not give a new file of its
    // own, made in the folder of status `folder`, the owner or group of the
    // file of status `old` (the giving would stop the run): its owner
    // another user's, without the capabilities to give it and then the mode,
    // ACL and attributes of a file no longer this user's; or its group one
    // the user is not a member of and the new file is not in already.
    // Nothing where it could, or where only the giving can tell (the
    // folder's own group, which a setgid bit or the mount may pass on); what
    // it gives is what giveGroupTo would.
    static std::optional<NotKept> whyNotGivable(const struct stat& old, const struct stat& folder);
    // Gives the new file open for writing as `fd` what the file replaced
    // keeps, as it stands now (its attributes read now): its owner and
    // group, then its ACL (in place of one inherited from its folder), then
    // its other attributes, and its mode last, so that the new file admits
    // nobody the old one kept out at any moment; and takes from it what the
    // file replaced does not have of those. A part file's mark is neither
    // given nor taken (the run takes its own off before). Nothing, or what
    // could not be kept (see NotKept; the file replaced gone from under its
    // descriptor as for giveGroupTo).
    std::optional<NotKept> giveTo(int fd) const;

    // Holds a read lock on the file replaced until this is dropped, so that
    // a later run's clean-up that finds it under a part name as it is
    // replaced takes it for a running render's (see LocksAndMarks.h).
    void holdWhileReplaced() const;

private:
    explicit KeptAttributes(Descriptor descriptor) : readable(std::move(descriptor)) {}
    Descriptor readable; // the file replaced, open to read
};

} // namespace vantide::host
