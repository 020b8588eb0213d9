// A library the tests preload into the render program to make one folder
// behave as on a file system that ignores case (as FAT does), where no such
// file system can be mounted: every name in the folder VANTIDE_FOLDED_FOLDER
// (or in each of the folders it lists, apart by colons: where a folder is
// moved on such a file system, it ignores case where it goes too), and in
// the folders below it, reaches the file of its name in small letters. With VANTIDE_FOLDED_INODES=each-name the folder also numbers
// inodes as a user-space (FUSE) file system that numbers them by name does:
// each spelling of a name, and each link, shows a number of its own, which
// goes with the name when it is renamed; and it makes no nameless files
// (O_TMPFILE). What is opened there is shown (in /proc/self/fd) by the name
// it was opened by. Only the calls the program makes on names are folded;
// the folder's own name is not.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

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

// Where a name given from a folder leads.
struct Place {
    std::string path;   // what the system is given: folded below the folded folder
    bool below = false; // in the folded folder, or in a folder below it
    std::string spelt; // below: the path as given, made absolute
    bool here = false; // below: the name is "." (the folder it is given from)
};

Place place(int folder, const char* name)
{
    Place p;
    p.path = name != nullptr ? name : "";
    const char* wanted = std::getenv("VANTIDE_FOLDED_FOLDER");
    if (wanted == nullptr || p.path.empty())
        return p;
    const auto absolute = p.path[0] == '/' ? p.path : folderPath(folder) + "/" + p.path;
    std::string within;
    for (const char* at = wanted; within.empty() && *at != '\0';) {
        const char* end = std::strchr(at, ':');
        const auto length = end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
        const auto candidate = std::string(at, length) + "/";
        if (absolute.compare(0, candidate.size(), candidate) == 0)
            within = candidate;
        at += length + (end != nullptr ? 1 : 0);
    }
    if (within.empty())
        return p;
    auto rest = absolute.substr(within.size());
    for (auto& c : rest)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    p.below = true;
    p.here = p.path == ".";
    p.path = within + rest;
    p.spelt = absolute;
    return p;
}

bool numbersEachName()
{
    const char* inodes = std::getenv("VANTIDE_FOLDED_INODES");
    return inodes != nullptr && std::strcmp(inodes, "each-name") == 0;
}

// A name as the file system shows it: its path as spelt, and its number
// where it numbers each name (0 where its own stands).
struct Shown {
    std::string spelt;
    ino_t number = 0;
};

// The numbers shown: each spelling's, and each descriptor's (the name it
// was opened by).
std::mutex guard;
std::map<std::string, ino_t> numbers;
std::map<int, Shown> opened;
ino_t unused = ino_t{1} << 40; // the next number given, past the file system's own

ino_t numberOf(const std::string& spelt)
{
    const std::lock_guard<std::mutex> lock(guard);
    const auto [entry, added] = numbers.try_emplace(spelt, unused);
    unused += added ? 1 : 0;
    return entry->second;
}

// What `place`, given from `folder`, shows: its spelling, or where it is "."
// the folder's.
Shown shownAt(int folder, const Place& at)
{
    if (!at.below)
        return {};
    if (!at.here)
        return {at.spelt, numbersEachName() ? numberOf(at.spelt) : 0};
    const std::lock_guard<std::mutex> lock(guard);
    const auto found = opened.find(folder);
    return found != opened.end() ? found->second : Shown{};
}

void show(struct stat* info, ino_t number)
{
    if (number != 0)
        info->st_ino = number;
}

void openedAs(int fd, const Shown& name)
{
    const std::lock_guard<std::mutex> lock(guard);
    if (!name.spelt.empty() && fd >= 0)
        opened[fd] = name;
    else
        opened.erase(fd);
}

// After a rename: the number goes with the name (both ways when the two
// were exchanged).
void renamed(const Place& from, const Place& to, bool exchanged)
{
    if (!numbersEachName() || !from.below || !to.below)
        return;
    const std::lock_guard<std::mutex> lock(guard);
    const auto take = [](const std::string& spelt) {
        const auto found = numbers.find(spelt);
        std::pair<bool, ino_t> taken{found != numbers.end(), found != numbers.end() ? found->second : 0};
        if (taken.first)
            numbers.erase(found);
        return taken;
    };
    const auto moved = take(from.spelt), displaced = take(to.spelt);
    if (moved.first)
        numbers[to.spelt] = moved.second;
    if (exchanged && displaced.first)
        numbers[from.spelt] = displaced.second;
}

void removed(const Place& at)
{
    const std::lock_guard<std::mutex> lock(guard);
    numbers.erase(at.spelt);
}

int openFolded(int folder, const char* name, int flags, mode_t mode)
{
    const auto at = place(folder, name);
    if (numbersEachName() && at.below && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = next<int (*)(int, const char*, int, ...)>("openat")(folder, at.path.c_str(), flags, mode);
    openedAs(fd, shownAt(folder, at));
    return fd;
}

} // namespace

// Each stands in for the C library's function of the same name (the name
// given to the linker), and calls it with the name folded.
extern "C" {
int foldingOpen(const char* path, int flags, ...) __asm__("open");
int foldingOpenat(int folder, const char* path, int flags, ...) __asm__("openat");
int foldingClose(int fd) __asm__("close");
ssize_t foldingReadlink(const char* path, char* into, size_t size) __asm__("readlink");
int foldingStat(const char* path, struct stat* info) __asm__("stat");
int foldingLstat(const char* path, struct stat* info) __asm__("lstat");
int foldingFstat(int fd, struct stat* info) __asm__("fstat");
int foldingFstatat(int folder, const char* path, struct stat* info, int flags) __asm__("fstatat");
int foldingMkdir(const char* path, mode_t mode) __asm__("mkdir");
int foldingMkdirat(int folder, const char* path, mode_t mode) __asm__("mkdirat");
int foldingLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) __asm__("linkat");
int foldingRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) __asm__("renameat2");
int foldingRename(const char* from, const char* to) __asm__("rename");
int foldingRenameat(int fromFolder, const char* from, int toFolder, const char* to) __asm__("renameat");
int foldingUnlinkat(int folder, const char* path, int flags) __asm__("unlinkat");
int foldingUnlink(const char* path) __asm__("unlink");
}

int foldingOpen(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const auto mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
    return openFolded(AT_FDCWD, path, flags, mode);
}

int foldingOpenat(int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const auto mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
    return openFolded(folder, path, flags, mode);
}

int foldingClose(int fd)
{
    openedAs(fd, {});
    return next<int (*)(int)>("close")(fd);
}

ssize_t foldingReadlink(const char* path, char* into, size_t size)
{
    int fd = -1;
    char end = 0;
    if (std::sscanf(path, "/proc/self/fd/%d%c", &fd, &end) == 1) {
        const std::lock_guard<std::mutex> lock(guard);
        if (const auto found = opened.find(fd); found != opened.end()) {
            const auto length = std::min(size, found->second.spelt.size());
            std::memcpy(into, found->second.spelt.data(), length);
            return static_cast<ssize_t>(length);
        }
    }
    return next<ssize_t (*)(const char*, char*, size_t)>("readlink")(path, into, size);
}

int foldingStat(const char* path, struct stat* info) { return foldingFstatat(AT_FDCWD, path, info, 0); }

int foldingLstat(const char* path, struct stat* info) { return foldingFstatat(AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW); }

int foldingFstat(int fd, struct stat* info)
{
    const int result = next<int (*)(int, struct stat*)>("fstat")(fd, info);
    if (result == 0) {
        const std::lock_guard<std::mutex> lock(guard);
        if (const auto found = opened.find(fd); found != opened.end())
            show(info, found->second.number);
    }
    return result;
}

int foldingFstatat(int folder, const char* path, struct stat* info, int flags)
{
    if (path != nullptr && path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0)
        return foldingFstat(folder, info);
    const auto at = place(folder, path);
    const int result = next<int (*)(int, const char*, struct stat*, int)>("fstatat")(folder, at.path.c_str(), info, flags);
    if (result == 0)
        show(info, shownAt(folder, at).number);
    return result;
}

int foldingMkdir(const char* path, mode_t mode) { return foldingMkdirat(AT_FDCWD, path, mode); }

int foldingMkdirat(int folder, const char* path, mode_t mode)
{
    return next<int (*)(int, const char*, mode_t)>("mkdirat")(folder, place(folder, path).path.c_str(), mode);
}

int foldingLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    return next<int (*)(int, const char*, int, const char*, int)>("linkat")(
        fromFolder, place(fromFolder, from).path.c_str(), toFolder, place(toFolder, to).path.c_str(), flags);
}

int foldingRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    const auto source = place(fromFolder, from), target = place(toFolder, to);
    const int result = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
        fromFolder, source.path.c_str(), toFolder, target.path.c_str(), flags);
    if (result == 0)
        renamed(source, target, (flags & RENAME_EXCHANGE) != 0);
    return result;
}

int foldingRename(const char* from, const char* to) { return foldingRenameat2(AT_FDCWD, from, AT_FDCWD, to, 0); }

int foldingRenameat(int fromFolder, const char* from, int toFolder, const char* to) { return foldingRenameat2(fromFolder, from, toFolder, to, 0); }

int foldingUnlinkat(int folder, const char* path, int flags)
{
    const auto at = place(folder, path);
    const int result = next<int (*)(int, const char*, int)>("unlinkat")(folder, at.path.c_str(), flags);
    if (result == 0)
        removed(at);
    return result;
}

int foldingUnlink(const char* path) { return foldingUnlinkat(AT_FDCWD, path, 0); }
