/*
 * Turns the system's stat results into answers about names: a mode becomes a kind, a kind becomes
 * words, and two stats are compared as one object. A look at a name and a later use of it are
 * separate moments, so holds looks afresh through standing, while openAsSeen opens first and then
 * compares the open descriptor with the earlier stat.
 */
#include "host/files/WhatStands.h"

#include <fcntl.h>

#include <cerrno>

namespace vantide::host {

bool sameObject(const struct stat& a, const struct stat& b)
{
    // Masking with S_IFMT leaves permission bits out, so a chmod between two looks doesn't make
    // another object.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::file;
    if (S_ISDIR(mode))
        return Kind::folder;
    if (S_ISLNK(mode))
        return Kind::link;
    if (S_ISFIFO(mode))
        return Kind::pipe;
    if (S_ISSOCK(mode))
        return Kind::socket;
    // Also takes any mode no test above matched, such as 0; whatIsNotAFile therefore tests for
    // real devices again.
    return Kind::device;
}

Standing standing(int folder, const std::string& name)
{
    Standing there;
    // Any failure, not just a missing name, reads as Kind::nothing with a zeroed status.
    if (!name.empty() && ::fstatat(folder, name.c_str(), &there.status, AT_SYMLINK_NOFOLLOW) == 0)
        there.kind = kindOf(there.status.st_mode);
    else
        there.status = {};
    return there;
}

std::string described(Kind kind)
{
    switch (kind) {
    case Kind::nothing:
        return "nothing";
    case Kind::file:
        return "a file";
    case Kind::folder:
        return "a folder";
    case Kind::link:
        return "a link";
    case Kind::pipe:
        return "a named pipe";
    case Kind::socket:
        return "a socket";
    case Kind::device:
        return "a device";
    }
    return "something";
}

std::string whatIsNotAFile(mode_t mode)
{
    switch (kindOf(mode)) {
    case Kind::file:
        return {};
    case Kind::folder:
        return "a folder";
    case Kind::pipe:
        return "a named pipe (fifo), not a file";
    case Kind::device:
        return S_ISCHR(mode) || S_ISBLK(mode) ? "a device, not a file" : "not a regular file";
    case Kind::socket:
        return "a socket, not a file";
    case Kind::link:
    case Kind::nothing:
        break;
    }
    return "not a regular file";
}

std::uint64_t inodeLocks(int folder, const std::string& name)
{
    struct statx about {};
    if (::statx(folder, name.c_str(), name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &about) != 0)
        return 0;
    // A bit counts only where the mask says the file system supports it.
    return about.stx_attributes & about.stx_attributes_mask & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND);
}

namespace {

// The mount the object open as `fd` is on, or 0 where the system does not say.
std::uint64_t mountOf(int fd)
{
    struct statx about {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &about) != 0 || (about.stx_mask & STATX_MNT_ID) == 0)
        return 0;
    return about.stx_mnt_id;
}

} // namespace

bool onOneMount(int fd, int other)
{
    struct stat first {
    }, second{};
    // Where neither mount is known, 0 equals 0 and the device alone decides.
    return ::fstat(fd, &first) == 0 && ::fstat(other, &second) == 0 && first.st_dev == second.st_dev && mountOf(fd) == mountOf(other);
}

bool holds(int folder, const std::string& name, const struct stat& object) { return standing(folder, name).is(object); }

Descriptor openAsSeen(int folder, const std::string& name, const struct stat& seen, int flags)
{
    Descriptor fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return fd;
    struct stat opened {};
    // Checking the descriptor, not the name, leaves no gap for a swap.
    const int error = ::fstat(fd.get(), &opened) != 0 ? errno : sameObject(opened, seen) ? 0 : ESTALE;
    if (error == 0)
        return fd;
    fd.reset();
    // Set after the reset, since closing may change errno.
    errno = error;
    return fd;
}

} // namespace vantide::host
