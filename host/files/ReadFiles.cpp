#include "host/files/ReadFiles.h"

#include "host/files/Names.h"
#include "host/files/Objects.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantide::host {

OpenedFile::OpenedFile(OpenedFile&& other) noexcept { *this = std::move(other); }

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept
{
    if (this != &other) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
        Unreached::operator=(std::move(other));
        notAFile = std::move(other.notAFile);
        size = other.size;
        identity = std::move(other.identity);
        path = std::move(other.path);
    }
    return *this;
}

OpenedFile::~OpenedFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

int OpenedFile::release() { return std::exchange(descriptor, -1); }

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
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        opened.error = errno;
        return opened;
    }
    // Whatever took the name since is judged by what was opened.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        opened.notAFile = whatIsNotAFile(info.st_mode);
        ::close(fd);
        return opened;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    opened.descriptor = fd;
    opened.size = info.st_size;
    opened.identity = identify(located, info);
    return opened;
}

} // namespace vantide::host
