#include "host/files/Removal.h"

#include "host/files/Names.h"
#include "host/files/NamingSteps.h"
#include "host/files/PartNames.h"
#include "host/files/WhatStands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantide::host {

std::optional<Unremoved> Removal::left(Object object, const Folder& folder, const std::string& target) const
{
    if (done && moved.empty())
        return std::nullopt;
    return Unremoved{object, target, !done, done ? std::string() : shownIn(folder, stays), error,
        moved.empty() ? std::string() : shownIn(folder, moved)};
}

Removal removeChecked(const Folder& folder, const std::string& name, const struct stat& object,
    const std::function<std::string()>& freshName)
{
    const int at = folder.descriptor();
    Removal removal;
    if (!holds(at, name, object))
        return removal;
    const auto spare
        = makeAtFreshName(at, freshName, [&](const std::string& free) { return renameWithoutReplacing(at, name, free, &object); });
    if (spare.name.empty()) {
        // Another object took the name meanwhile (ENOENT): not the run's.
        if (spare.error == ENOENT && !holds(at, name, object))
            return removal;
        return {false, name, spare.error, {}};
    }
    const bool own = holds(at, spare.name, object);
    const int flags = S_ISDIR(object.st_mode) ? AT_REMOVEDIR : 0;
    if (own && ::unlinkat(at, spare.name.c_str(), flags) == 0)
        return removal;
    // Another object took the name between the check and the rename, or the
    // removal failed (a folder that is not empty among the reasons): the
    // name back.
    const int error = own ? errno : 0;
    if (renameWithoutReplacing(at, spare.name, name) != 0)
        return own ? Removal{false, spare.name, error, {}} : Removal{true, {}, 0, spare.name};
    return own ? Removal{false, name, error, {}} : removal;
}

} // namespace vantide::host
