// A library the tests preload into the render program to make one folder
// behave as on a file system that ignores case (as FAT does), where no such
// file system can be mounted: every name in the folder VANTIDE_FOLDED_FOLDER
// reaches the file of its name in small letters. Only the calls the program
// makes on names in a folder are folded; the folder's own name is not.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The path of the folder `folder` (a descriptor or AT_FDCWD).
std::string folderPath(int folder)
{
    char link[64], path[4096];
    if (folder == AT_FDCWD)
        std::snprintf(link, sizeof link, "/proc/self/cwd");
    else
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    const auto length = ::readlink(link, path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// `name` from `folder`, its last name in small letters when it lies in the
// folded folder.
std::string folded(int folder, const char* name)
{
    const char* wanted = std::getenv("VANTIDE_FOLDED_FOLDER");
    if (wanted == nullptr || name == nullptr)
        return name != nullptr ? name : "";
    std::string path = name;
    const auto slash = path.rfind('/');
    const auto parent = slash == std::string::npos ? folderPath(folder)
        : slash == 0                               ? std::string("/")
        : path[0] == '/'                           ? path.substr(0, slash)
                                                   : folderPath(folder) + "/" + path.substr(0, slash);
    if (parent != wanted)
        return path;
    for (auto i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); ++i)
        if (path[i] >= 'A' && path[i] <= 'Z')
            path[i] = static_cast<char>(path[i] - 'A' + 'a');
    return path;
}

} // namespace

// Each stands in for the C library's function of the same name (the name
// given to the linker), and calls it with the name folded.
extern "C" {
int foldingOpen(const char* path, int flags, ...) __asm__("open");
int foldingOpenat(int folder, const char* path, int flags, ...) __asm__("openat");
int foldingStat(const char* path, struct stat* info) __asm__("stat");
int foldingLstat(const char* path, struct stat* info) __asm__("lstat");
int foldingFstatat(int folder, const char* path, struct stat* info, int flags) __asm__("fstatat");
int foldingLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) __asm__("linkat");
int foldingRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) __asm__("renameat2");
int foldingRename(const char* from, const char* to) __asm__("rename");
int foldingUnlinkat(int folder, const char* path, int flags) __asm__("unlinkat");
int foldingUnlink(const char* path) __asm__("unlink");
}

int foldingOpen(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const auto mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
    return next<int (*)(const char*, int, ...)>("open")(folded(AT_FDCWD, path).c_str(), flags, mode);
}

int foldingOpenat(int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const auto mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
    return next<int (*)(int, const char*, int, ...)>("openat")(folder, folded(folder, path).c_str(), flags, mode);
}

int foldingStat(const char* path, struct stat* info) { return next<int (*)(const char*, struct stat*)>("stat")(folded(AT_FDCWD, path).c_str(), info); }

int foldingLstat(const char* path, struct stat* info)
{
    return next<int (*)(const char*, struct stat*)>("lstat")(folded(AT_FDCWD, path).c_str(), info);
}

int foldingFstatat(int folder, const char* path, struct stat* info, int flags)
{
    return next<int (*)(int, const char*, struct stat*, int)>("fstatat")(folder, folded(folder, path).c_str(), info, flags);
}

int foldingLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    return next<int (*)(int, const char*, int, const char*, int)>("linkat")(
        fromFolder, folded(fromFolder, from).c_str(), toFolder, folded(toFolder, to).c_str(), flags);
}

int foldingRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
        fromFolder, folded(fromFolder, from).c_str(), toFolder, folded(toFolder, to).c_str(), flags);
}

int foldingRename(const char* from, const char* to)
{
    return next<int (*)(const char*, const char*)>("rename")(folded(AT_FDCWD, from).c_str(), folded(AT_FDCWD, to).c_str());
}

int foldingUnlinkat(int folder, const char* path, int flags)
{
    return next<int (*)(int, const char*, int)>("unlinkat")(folder, folded(folder, path).c_str(), flags);
}

int foldingUnlink(const char* path) { return next<int (*)(const char*)>("unlink")(folded(AT_FDCWD, path).c_str()); }
