#include "host/files/FolderListing.h"

#include "host/base/Descriptor.h"

#include <dirent.h>
#include <fcntl.h>

#include <memory>

namespace vantide::host {

namespace {

struct CloseListing {
    void operator()(DIR* entries) const { ::closedir(entries); }
};

} // namespace

bool listFolder(int folder, const std::function<bool(const std::string&)>& each)
{
    // A descriptor of its own to read from: the folder's may be O_PATH, and
    // the listing closes the one it reads.
    Descriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::unique_ptr<DIR, CloseListing> entries(listing ? ::fdopendir(listing.get()) : nullptr);
    if (!entries)
        return false;
    listing.release();
    while (const auto* entry = ::readdir(entries.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !each(name))
            break;
    }
    return true;
}

} // namespace vantide::host
