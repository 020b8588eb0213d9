#include "host/files/Claims.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>

namespace vantide::host {

bool claimPartFile(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 && ::fsetxattr(fd, partMark, "1", 1, 0) == 0;
}

bool unmarkPartFile(int fd) { return ::fremovexattr(fd, partMark) == 0 || ::fgetxattr(fd, partMark, nullptr, 0) < 0; }

PartFile partFileState(int fd)
{
    // The mark first: a writer locks its file before it marks it, so a
    // marked file that this run can lock is no running render's.
    if (::fgetxattr(fd, partMark, nullptr, 0) < 0)
        return PartFile::unmarked;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? PartFile::left : PartFile::running;
}

bool idle(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
}

bool claimFolder(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

} // namespace vantide::host
