/*
 * Each step is a system call on names relative to an open folder and ends in 0 or the errno value.
 * A rename tries the kernel's no-replace flag first and goes on to check-then-rename only where
 * that flag is unsupported.
 */
#include "host/files/NamingSteps.h"

#include "host/files/WhatStands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vantide::host {

bool renameUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

int renameNeverReplacing(int folder, const std::string& from, const std::string& to)
{
    return ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int renameWithoutReplacing(int folder, const std::string& from, const std::string& to, const struct stat* object)
{
    const int error = renameNeverReplacing(folder, from, to);
    return renameUnsupported(error) ? renameAfterCheck(folder, from, to, object) : error;
}

int renameAfterCheck(int folder, const std::string& from, const std::string& to, const struct stat* object)
{
    // A plain renameat replaces what has the new name, so both checks come before it.
    if (standing(folder, to).kind != Kind::nothing)
        return EEXIST;
    if (object != nullptr && !holds(folder, from, *object))
        return ENOENT;
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

int linkName(int fd, int folder, const std::string& name)
{
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    // ENOENT and EPERM lead on to /proc; another error, such as EEXIST for a taken name, is final.
    if (errno != ENOENT && errno != EPERM)
        return errno;
    // Without the capability to link a descriptor: through its name in /proc.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // AT_SYMLINK_FOLLOW links the open file itself, not the symlink in /proc.
    return ::linkat(AT_FDCWD, path, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

} // namespace vantide::host
