#include "host/files/SharedFolderLinks.h"

#include "host/files/Names.h"

#include <unistd.h>

namespace vantide::host {

std::string linkRefused(const struct stat& folder, const std::string& folderPath, const std::string& name, const struct stat& link,
    const std::string& content)
{
    const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    const auto user = ::geteuid();
    if (!shared || link.st_uid == user || link.st_uid == folder.st_uid)
        return {};
    return "the link " + shown(pathIn(folderPath, name)) + " belongs to " + userText(link.st_uid) + " and leads to " + shown(content)
        + "; in " + shown(folderPath) + ", a sticky folder every user may write in, a link is followed only for its owner or the folder's";
}

} // namespace vantide::host
