// A library the tests preload into the render program to make objects of the
// test's own look another user's to it, so that what the program decides by
// an owner (a link in a shared folder, what the clean-up may remove) is tried
// where the tests cannot give a file another owner (they do not run as root).
// VANTIDE_OWNED_BY holds lines "UID PATH": the object at PATH (a link there
// not followed), as it stands when the program looks, is reported by every
// status call (stat, lstat, fstat, fstatat, statx) as owned by UID. The
// object is told by its device and inode, whatever name or descriptor the
// program reaches it by; what a link leads to keeps its own owner.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The owner VANTIDE_OWNED_BY gives the object of device `device` and inode
// `inode`, or -1 where it names none.
long ownerOf(dev_t device, ino_t inode)
{
    const char* list = std::getenv("VANTIDE_OWNED_BY");
    if (list == nullptr)
        return -1;
    static const auto lstatReal = next<int (*)(const char*, struct stat*)>("lstat");
    const std::string lines = list;
    for (std::size_t at = 0; at < lines.size();) {
        const auto end = std::min(lines.find('\n', at), lines.size());
        const auto line = lines.substr(at, end - at);
        at = end + 1;
        const auto space = line.find(' ');
        if (space == std::string::npos)
            continue;
        struct stat there {};
        if (lstatReal(line.c_str() + space + 1, &there) == 0 && there.st_dev == device && there.st_ino == inode)
            return std::strtol(line.c_str(), nullptr, 10);
    }
    return -1;
}

// `info`, as a call that succeeded (`result` 0) filled it, with the owner
// given to it.
int owned(int result, struct stat* info)
{
    if (result == 0 && info != nullptr)
        if (const auto owner = ownerOf(info->st_dev, info->st_ino); owner >= 0)
            info->st_uid = static_cast<uid_t>(owner);
    return result;
}

} // namespace

// Each stands in for the C library's function of the same name (the name
// given to the linker), and calls it.
extern "C" {
int ownedStat(const char* path, struct stat* info) __asm__("stat");
int ownedStat64(const char* path, struct stat* info) __asm__("stat64");
int ownedLstat(const char* path, struct stat* info) __asm__("lstat");
int ownedLstat64(const char* path, struct stat* info) __asm__("lstat64");
int ownedFstat(int fd, struct stat* info) __asm__("fstat");
int ownedFstat64(int fd, struct stat* info) __asm__("fstat64");
int ownedFstatat(int folder, const char* path, struct stat* info, int flags) __asm__("fstatat");
int ownedFstatat64(int folder, const char* path, struct stat* info, int flags) __asm__("fstatat64");
int ownedStatx(int folder, const char* path, int flags, unsigned mask, struct statx* info) __asm__("statx");
}

int ownedStat(const char* path, struct stat* info) { return owned(next<int (*)(const char*, struct stat*)>("stat")(path, info), info); }
int ownedStat64(const char* path, struct stat* info) { return owned(next<int (*)(const char*, struct stat*)>("stat64")(path, info), info); }
int ownedLstat(const char* path, struct stat* info) { return owned(next<int (*)(const char*, struct stat*)>("lstat")(path, info), info); }
int ownedLstat64(const char* path, struct stat* info)
{
    return owned(next<int (*)(const char*, struct stat*)>("lstat64")(path, info), info);
}
int ownedFstat(int fd, struct stat* info) { return owned(next<int (*)(int, struct stat*)>("fstat")(fd, info), info); }
int ownedFstat64(int fd, struct stat* info) { return owned(next<int (*)(int, struct stat*)>("fstat64")(fd, info), info); }
int ownedFstatat(int folder, const char* path, struct stat* info, int flags)
{
    return owned(next<int (*)(int, const char*, struct stat*, int)>("fstatat")(folder, path, info, flags), info);
}
int ownedFstatat64(int folder, const char* path, struct stat* info, int flags)
{
    return owned(next<int (*)(int, const char*, struct stat*, int)>("fstatat64")(folder, path, info, flags), info);
}
int ownedStatx(int folder, const char* path, int flags, unsigned mask, struct statx* info)
{
    const int result = next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx")(folder, path, flags, mask, info);
    if (result == 0 && info != nullptr)
        if (const auto owner = ownerOf(makedev(info->stx_dev_major, info->stx_dev_minor), info->stx_ino); owner >= 0)
            info->stx_uid = static_cast<uint32_t>(owner);
    return result;
}
