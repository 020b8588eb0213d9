// A library the tests preload into the render program to make the calls it
// publishes its files with fail as on a file system (or a system) that lacks
// the feature, so that every fallback runs here. VANTIDE_FS_LACKS is a comma
// list of:
//   tmpfile     an open with O_TMPFILE fails with EOPNOTSUPP (no nameless
//               files);
//   renameflags renameat2 with any flag fails with EINVAL (no exchange, no
//               rename that refuses to replace);
//   links       linkat fails with EPERM (no hard links);
//   fdlinks     linkat of a descriptor (AT_EMPTY_PATH) fails with ENOENT, as
//               for a user without the capability on systems before
//               Linux 6.10;
//   proclinks   linkat through /proc/self/fd fails with ENOENT;
//   proc        every name under /proc is missing (ENOENT), as in a mount
//               namespace without /proc: its opens, links, status and
//               attributes, and where its links lead;
//   randomness  the system's random source gives zeros every time, so that
//               names a program makes unpredictable are the same in every
//               run (a test can take them in advance);
//   removedfiles the status of a regular file whose last name is gone fails
//               with ENOENT through a descriptor too, as on a user-space
//               (FUSE) or network file system, where a file that another
//               program replaced or removed through another mount is
//               forgotten by this one (with tmpfile: a nameless file has no
//               name either).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Whether VANTIDE_FS_LACKS names `feature`.
bool lacks(const char* feature)
{
    const char* list = std::getenv("VANTIDE_FS_LACKS");
    if (list == nullptr)
        return false;
    const std::string padded = "," + std::string(list) + ",";
    return padded.find("," + std::string(feature) + ",") != std::string::npos;
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Whether `path` is under /proc where the file system lacks it (errno set).
bool refusedProc(const char* path)
{
    if (path == nullptr || std::strncmp(path, "/proc", 5) != 0 || (path[5] != '/' && path[5] != '\0') || !lacks("proc"))
        return false;
    errno = ENOENT;
    return true;
}

// Whether a file of `links` names and mode `mode` is a regular file whose
// last name is gone, where the file system forgets such files (errno set).
bool forgotten(nlink_t links, mode_t mode)
{
    if (links != 0 || !S_ISREG(mode) || !lacks("removedfiles"))
        return false;
    errno = ENOENT;
    return true;
}

bool refusedTmpfile(int flags)
{
    if ((flags & O_TMPFILE) != O_TMPFILE || !lacks("tmpfile"))
        return false;
    errno = EOPNOTSUPP;
    return true;
}

} // namespace

// Each stands in for the C library's function of the same name (the name
// given to the linker), and calls it unless the feature is missing.
extern "C" {
int limitedOpen(const char* path, int flags, ...) __asm__("open");
int limitedOpen64(const char* path, int flags, ...) __asm__("open64");
int limitedOpenat(int folder, const char* path, int flags, ...) __asm__("openat");
int limitedOpenat64(int folder, const char* path, int flags, ...) __asm__("openat64");
int limitedRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) __asm__("renameat2");
int limitedLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) __asm__("linkat");
ssize_t limitedReadlink(const char* path, char* into, size_t size) __asm__("readlink");
int limitedStat(const char* path, struct stat* info) __asm__("stat");
int limitedLstat(const char* path, struct stat* info) __asm__("lstat");
int limitedFstatat(int folder, const char* path, struct stat* info, int flags) __asm__("fstatat");
ssize_t limitedGetxattr(const char* path, const char* name, void* value, size_t size) __asm__("getxattr");
ssize_t limitedLgetxattr(const char* path, const char* name, void* value, size_t size) __asm__("lgetxattr");
ssize_t limitedListxattr(const char* path, char* list, size_t size) __asm__("listxattr");
ssize_t limitedLlistxattr(const char* path, char* list, size_t size) __asm__("llistxattr");
ssize_t limitedGetrandom(void* into, size_t size, unsigned flags) __asm__("getrandom");
int limitedFstat(int fd, struct stat* info) __asm__("fstat");
int limitedFstat64(int fd, struct stat64* info) __asm__("fstat64");
}

#define OPEN_WITH_MODE(CALL)                                                                                                    \
    va_list rest;                                                                                                                          \
    va_start(rest, flags);                                                                                                                 \
    const auto mode = static_cast<mode_t>(va_arg(rest, int));                                                                              \
    va_end(rest);                                                                                                                          \
    return refusedTmpfile(flags) || refusedProc(path) ? -1 : CALL

int limitedOpen(const char* path, int flags, ...) { OPEN_WITH_MODE(next<int (*)(const char*, int, ...)>("open")(path, flags, mode)); }

int limitedOpen64(const char* path, int flags, ...) { OPEN_WITH_MODE(next<int (*)(const char*, int, ...)>("open64")(path, flags, mode)); }

int limitedOpenat(int folder, const char* path, int flags, ...)
{
    OPEN_WITH_MODE(next<int (*)(int, const char*, int, ...)>("openat")(folder, path, flags, mode));
}

int limitedOpenat64(int folder, const char* path, int flags, ...)
{
    OPEN_WITH_MODE(next<int (*)(int, const char*, int, ...)>("openat64")(folder, path, flags, mode));
}

int limitedRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (flags != 0 && lacks("renameflags")) {
        errno = EINVAL;
        return -1;
    }
    return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromFolder, from, toFolder, to, flags);
}

int limitedLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    if (lacks("links")) {
        errno = EPERM;
        return -1;
    }
    if (((flags & AT_EMPTY_PATH) != 0 && lacks("fdlinks"))
        || (from != nullptr && std::strncmp(from, "/proc/self/fd/", 14) == 0 && lacks("proclinks"))) {
        errno = ENOENT;
        return -1;
    }
    if (refusedProc(from) || refusedProc(to))
        return -1;
    return next<int (*)(int, const char*, int, const char*, int)>("linkat")(fromFolder, from, toFolder, to, flags);
}

ssize_t limitedReadlink(const char* path, char* into, size_t size)
{
    return refusedProc(path) ? -1 : next<ssize_t (*)(const char*, char*, size_t)>("readlink")(path, into, size);
}

int limitedStat(const char* path, struct stat* info) { return refusedProc(path) ? -1 : next<int (*)(const char*, struct stat*)>("stat")(path, info); }

int limitedLstat(const char* path, struct stat* info) { return refusedProc(path) ? -1 : next<int (*)(const char*, struct stat*)>("lstat")(path, info); }

int limitedFstatat(int folder, const char* path, struct stat* info, int flags)
{
    return refusedProc(path) ? -1 : next<int (*)(int, const char*, struct stat*, int)>("fstatat")(folder, path, info, flags);
}

ssize_t limitedGetxattr(const char* path, const char* name, void* value, size_t size)
{
    return refusedProc(path) ? -1 : next<ssize_t (*)(const char*, const char*, void*, size_t)>("getxattr")(path, name, value, size);
}

ssize_t limitedLgetxattr(const char* path, const char* name, void* value, size_t size)
{
    return refusedProc(path) ? -1 : next<ssize_t (*)(const char*, const char*, void*, size_t)>("lgetxattr")(path, name, value, size);
}

ssize_t limitedListxattr(const char* path, char* list, size_t size)
{
    return refusedProc(path) ? -1 : next<ssize_t (*)(const char*, char*, size_t)>("listxattr")(path, list, size);
}

ssize_t limitedLlistxattr(const char* path, char* list, size_t size)
{
    return refusedProc(path) ? -1 : next<ssize_t (*)(const char*, char*, size_t)>("llistxattr")(path, list, size);
}

ssize_t limitedGetrandom(void* into, size_t size, unsigned flags)
{
    if (!lacks("randomness"))
        return next<ssize_t (*)(void*, size_t, unsigned)>("getrandom")(into, size, flags);
    std::memset(into, 0, size);
    return static_cast<ssize_t>(size);
}

int limitedFstat(int fd, struct stat* info)
{
    const int result = next<int (*)(int, struct stat*)>("fstat")(fd, info);
    return result == 0 && forgotten(info->st_nlink, info->st_mode) ? -1 : result;
}

int limitedFstat64(int fd, struct stat64* info)
{
    const int result = next<int (*)(int, struct stat64*)>("fstat64")(fd, info);
    return result == 0 && forgotten(info->st_nlink, info->st_mode) ? -1 : result;
}
