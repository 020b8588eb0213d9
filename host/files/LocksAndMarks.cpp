#include "host/files/LocksAndMarks.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <sys/xattr.h>

#include <cerrno>

namespace vantide::host {

namespace {

// Takes the lock `type` on the whole file open as `fd`, or only asks
// (`ask`): true when it could be taken (with `ask`, when no run holds one in
// its way).
bool lockWhole(int fd, short type, bool ask = false)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (!ask)
        return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
}

} // namespace

bool lockPartFile(int fd) { return lockWhole(fd, F_WRLCK); }

bool claimPartFile(int fd) { return lockPartFile(fd) && ::fsetxattr(fd, partMark, "1", 1, 0) == 0; }

bool unmark(int fd) { return ::fremovexattr(fd, partMark) == 0 || ::fgetxattr(fd, partMark, nullptr, 0) < 0; }

Mark markOn(int fd)
{
    if (::fgetxattr(fd, partMark, nullptr, 0) >= 0)
        return Mark::carried;
    return errno == ENOTSUP ? Mark::notKept : Mark::none;
}

bool holdFile(int fd) { return lockWhole(fd, F_RDLCK); }

PartFile partFileState(int fd)
{
    // Any lock, a writer's or the read lock on a file replaced, is a running
    // render's. The mark then: a writer locks its file before it marks it,
    // so a marked file that no run holds a lock on is no running render's.
    if (!lockWhole(fd, F_WRLCK, true))
        return PartFile::running;
    return ::fgetxattr(fd, partMark, nullptr, 0) < 0 ? PartFile::unmarked : PartFile::left;
}

bool locksSeenByEveryRender(int fd)
{
    struct statfs about {};
    if (::fstatfs(fd, &about) != 0)
        return false;
    // The file systems of the system's own on a disk or in memory (their
    // numbers from linux/magic.h, and those it does not list).
    switch (static_cast<unsigned long>(about.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC: // vfat
    case EXFAT_SUPER_MAGIC:
    case 0x5346544eUL:      // NTFS
    case 0xca451a4eUL:      // bcachefs
    case 0x2fc12fc1UL:      // ZFS
    case 0x3153464aUL:      // JFS
    case REISERFS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case 0x482bUL:          // HFS+
    case UDF_SUPER_MAGIC:
    // Overlays too: their layers are reached through one mount only.
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

bool claimFolder(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool claimLeavingFolder(int fd) { return claimFolder(fd) && ::fsetxattr(fd, partMark, "1", 1, 0) == 0; }

} // namespace vantide::host
