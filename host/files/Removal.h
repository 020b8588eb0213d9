// The removal of an object of the run's own from a name another program can
// reach: never trusted by the name, and its result said.
#pragma once

#include "host/files/FollowingNames.h"
#include "host/files/Outcomes.h"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

namespace vantide::host {

// What a removal left.
struct Removal {
    // No name of the run's holds the object any more: it was removed, or the
    // name held another object, which was left as it was.
    bool done = true;
    std::string stays; // otherwise where the object stands: the name, or the second name it was given
    int error = 0;     // and why it was not removed
    // Another program's object, put at the name in the moment before the
    // run moved it, that could not be given the name back: where it stands.
    std::string moved;
    // What it left of `object` (tied to the file `target`, where it is one
    // of a file's), removed from `folder`: nothing where it left nothing.
    std::optional<Unremoved> left(Object object, const Folder& folder, const std::string& target = {}) const;
};

// Removes `object` (a file, or an empty folder) from `name` in `folder`: it is
// renamed to a fresh name of the run's from `freshName` first (never
// replacing), checked there, and only then removed; anything else is given
// its name back. A name that does not hold `object` is left alone. The fresh
// name is one a later run's clean-up knows (a part name of the file written,
// a probe's name), so that what a run killed in the middle leaves is found.
Removal removeChecked(const Folder& folder, const std::string& name, const struct stat& object,
    const std::function<std::string()>& freshName);

} // namespace vantide::host
