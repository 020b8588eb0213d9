/*
 * Learns how a file system treats names by experiment: it makes a directory, creates empty files
 * in it and looks them up again with stat calls. Probes come from in(), which hands the private
 * constructor an open descriptor that the file-making tests work through. Those tests unlink what
 * they made before returning, because the destructor's AT_REMOVEDIR removes only an empty
 * directory.
 */
#include "host/NameProbe.h"

#include "host/Objects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

namespace vantide::host {

std::unique_ptr<NameProbe> NameProbe::in(std::shared_ptr<const Folder> folder)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".vantide-render-probe-";
        for (int i = 0; i < 12; ++i)
            name += static_cast<char>('a' + random() % 26);
        if (::mkdirat(folder->descriptor(), name.c_str(), 0700) == 0) {
            const int fd = ::openat(folder->descriptor(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                ::unlinkat(folder->descriptor(), name.c_str(), AT_REMOVEDIR);
                return nullptr;
            }
            return std::unique_ptr<NameProbe>(new NameProbe(std::move(folder), name, fd));
        }
        // Only a name already taken is worth another random draw; a read-only or forbidden folder
        // would refuse the next one too.
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

NameProbe::NameProbe(std::shared_ptr<const Folder> in, std::string name_, int descriptor)
    : parent(std::move(in)), name(std::move(name_)), fd(descriptor)
{
}

NameProbe::~NameProbe()
{
    ::close(fd);
    ::unlinkat(parent->descriptor(), name.c_str(), AT_REMOVEDIR);
}

bool NameProbe::numbersEachName()
{
    if (!made("n"))
        return false;
    struct stat first {
    }, second{};
    bool apart = false;
    if (::fstatat(fd, "n", &first, AT_SYMLINK_NOFOLLOW) == 0) {
        // Where case is ignored, "N" reaches the file made as "n" and the two numbers can be
        // compared at once; elsewhere a hard link "m" supplies the second name.
        if (::fstatat(fd, "N", &second, AT_SYMLINK_NOFOLLOW) == 0)
            apart = !sameObject(first, second);
        else if (::linkat(fd, "n", fd, "m", 0) == 0) {
            apart = ::fstatat(fd, "m", &second, AT_SYMLINK_NOFOLLOW) == 0 && !sameObject(first, second);
            ::unlinkat(fd, "m", 0);
        }
        // Where a file can have no second name, it shows no second number.
    }
    ::unlinkat(fd, "n", 0);
    return apart;
}

bool NameProbe::oneName(const std::string& name_, const std::string& other)
{
    // If the file cannot be made, the bytes are already known to differ, so this gives false.
    if (name_ == other || !made(name_))
        return name_ == other;
    struct stat info {};
    // The probe holds just this one file, so a hit means `other` led to it: with "Take" made,
    // "take" is found only where case is ignored.
    const bool reached = ::fstatat(fd, other.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    ::unlinkat(fd, name_.c_str(), 0);
    return reached;
}

bool NameProbe::isIn(const Folder& folder) const
{
    // Looking for the probe's random name, not comparing inode numbers, recognises the folder even
    // where each of its names shows its own number.
    struct stat info {};
    return ::fstatat(folder.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

bool NameProbe::made(const std::string& file) const
{
    // O_EXCL makes success mean that this call created the file, so the caller may unlink it.
    const int made = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0)
        return false;
    ::close(made);
    return true;
}

} // namespace vantide::host
