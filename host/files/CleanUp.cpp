#include "host/files/CleanUp.h"

#include "host/files/Claims.h"
#include "host/files/NameProbe.h"
#include "host/files/Names.h"
#include "host/files/Objects.h"
#include "host/files/PartNames.h"
#include "host/files/Removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace vantide::host {

std::vector<std::string> cleanUp(const Folder& folder, const std::string& target, const std::string& own,
    const std::vector<FileIdentity>& keep, bool marksKept, Notes& notes)
{
    std::vector<std::string> unclaimed;
    const int at = folder.descriptor();
    const int listing = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return unclaimed;
    }
    const long longest = longestName(at);
    const auto user = ::geteuid();
    while (const auto* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        const bool part = name != own && isPartNameOf(name, target, longest);
        const bool probe = NameProbe::isProbeName(name);
        if (!part && !probe)
            continue;
        // Only what this user made and the run does not read is looked at,
        // and only through its entry first.
        struct stat seen {};
        const auto kind = standingAt(at, name, &seen);
        if (seen.st_uid != user || std::find(keep.begin(), keep.end(), identify(seen)) != keep.end())
            continue;
        if (part && kind == Kind::file) {
            const int fd = openAsSeen(at, name, seen, O_RDONLY);
            if (fd < 0)
                continue;
            const auto state = partFileState(fd);
            if (state == PartFile::left)
                notes.add(removeChecked(folder, name, seen, partNamesOf(target, longest)).left(Object::killedRunsPartFile, folder));
            else if (state == PartFile::unmarked && !marksKept && idle(fd))
                unclaimed.push_back(shownIn(folder, name));
            ::close(fd);
        } else if (probe && kind == Kind::folder) {
            // Only a folder that carries the mark, judged on the folder
            // held; held locked while it is emptied and removed: its run, had
            // it just made it, finds it gone or taken and makes another.
            const int fd = openAsSeen(at, name, seen, O_RDONLY | O_DIRECTORY);
            if (fd < 0)
                continue;
            if (NameProbe::isMarkedProbe(fd, folder) && claimFolder(fd) && NameProbe::emptyProbe(fd)) {
                notes.add(removeChecked(folder, name, seen, NameProbe::freshName).left(Object::killedRunsProbe, folder));
            }
            ::close(fd);
        }
    }
    ::closedir(entries);
    return unclaimed;
}

} // namespace vantide::host
