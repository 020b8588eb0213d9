#include "host/files/ReadFiles.h"

#include "host/files/Names.h"
#include "host/files/WhatStands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantide::host {

OpenedFile openToRead(const Located& given)
{
    OpenedFile opened;
    opened.path = given.shownPath();
    if (given.error != 0 || !given.toMake.empty()) {
        opened.error = given.error != 0 ? given.error : ENOENT;
        opened.refused = given.refused;
        return opened;
    }
    // A link at the name is followed where this user may follow it.
    const auto followed = follow(given);
    if (followed.error != 0 || followed.dangling) {
        opened.error = followed.dangling ? ENOENT : followed.error;
        opened.refused = followed.refused;
        return opened;
    }
    const auto& located = followed.at;
    const int folder = located.folder->descriptor();
    const char* name = located.name.c_str();
    // What stands there is known before the open: opening a socket fails
    // with a reason that names no socket.
    struct stat info {};
    if (::fstatat(folder, name, &info, 0) != 0) {
        opened.error = errno;
        return opened;
    }
    opened.identity = identify(located, info);
    opened.notAFile = whatIsNotAFile(info.st_mode);
    if (!opened.notAFile.empty())
        return opened;
    Descriptor fd(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        opened.error = errno;
        return opened;
    }
    // Whatever took the name since is judged by what was opened.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        opened.notAFile = whatIsNotAFile(info.st_mode);
        return opened;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    opened.descriptor = std::move(fd);
    opened.size = info.st_size;
    opened.identity = identify(located, info);
    return opened;
}

} // namespace vantide::host
