// The rule by which the system follows a link that stands in a folder every
// user may write in (fs.protected_symlinks): in a sticky folder that others
// may write in (/tmp), a link is followed only for its owner or for the
// owner of the folder, so that no user leads another's writes, or reads,
// through a link of their own to a file of their choosing. The run applies
// it to every link it follows, whatever the system's setting.
#pragma once

#include <sys/stat.h>

#include <string>

namespace vantide::host {

// Why this user does not follow the link `name` of status `link` that holds
// `content`, standing in the folder of status `folder` whose path is
// `folderPath` (its real path, shown here), or an empty text where it does.
std::string linkRefused(const struct stat& folder, const std::string& folderPath, const std::string& name, const struct stat& link,
    const std::string& content);

} // namespace vantide::host
