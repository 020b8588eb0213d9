// A library the tests preload into the render program to stop it (SIGSTOP)
// at known points between two of its steps on its files, whatever code
// takes them, so that a test can drive a race step by step, to make a chosen
// step fail, and to tell the test which steps the program took and which
// descriptors it left open.
// VANTIDE_STOP_AT names the points, apart by commas, each POINT or
// POINT=NAME:
//   named    after this process gives a part file (".NAME.part...") its
//            name, by creating it or by linking a nameless file to it;
//   looked   after this process first asks about the lock or the mark of a
//            part file it did not make (the clean-up of another run's);
//   opened   after this process opens, to read, the file whose last name is
//            NAME (or VANTIDE_STOP_NAME), by that name or through a link;
//   examined after this process looks at the entry whose last name is NAME
//            (or VANTIDE_STOP_NAME) without following a link there;
//   flags    after this process reads the inode flags (statx) of the entry
//            whose last name is NAME (or VANTIDE_STOP_NAME);
//   before:STEP@N, after:STEP@N
//            just before or just after the Nth step STEP (the first without
//            "@N") among those the process takes on names and files under
//            the folder VANTIDE_STEPS_UNDER (anywhere when it is not set).
// The steps, each a call to the C library that touches a name or the file
// behind one: folder (mkdir, mkdirat), create (an open that may make a
// file), link (link, linkat), lock and unlock (fcntl's F_SETLK kinds,
// flock), mark and unmark (fsetxattr, fremovexattr of a part file's mark),
// attribute (fsetxattr, fremovexattr of any other attribute), attributes
// (the attributes read: the *getxattr and *listxattr calls), sync (fsync,
// fdatasync), rename, rename-noreplace and rename-exchange (rename,
// renameat, renameat2 by its flag), remove and remove-folder (unlink,
// unlinkat, rmdir).
// VANTIDE_FAIL_AT names steps that fail without being taken, apart by
// commas, each STEP@N=ERRNO (the errno value as a number).
// VANTIDE_STEP_LOG names a file to which each such step adds a line as it
// begins: the step and the paths it touches ("rename-exchange PATH PATH").
// VANTIDE_DESCRIPTOR_LOG names a file in which the process lists, as it
// exits, the descriptors it opened and left open ("N PATH" each line; empty
// when it closed them all).
// The process stops once at each point; the test sees it stopped and
// continues it (SIGCONT).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

std::mutex guard;
std::set<int> othersParts;          // descriptors of part files this process did not make
std::map<std::string, int> taken;   // how many of each step the process has taken
std::set<std::string> reached;      // the points stopped at

// The descriptors the process was started with: made before this file's
// objects are, and never destroyed, since it is read after they are.
std::set<int>& openAtStart()
{
    static auto* descriptors = new std::set<int>;
    return *descriptors;
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// A point or a failing step: its name, its step's number and its file (the
// last name a point is about, or the errno value a step fails with).
struct Point {
    std::string text; // as given
    std::string name;
    int number = 1;
    std::string file;
};

// The points or steps the environment variable `variable` lists.
std::vector<Point> parsed(const char* variable)
{
    std::vector<Point> points;
    const char* list = std::getenv(variable);
    for (std::string rest = list != nullptr ? list : ""; !rest.empty();) {
        const auto comma = rest.find(',');
        Point point;
        point.text = rest.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        point.name = point.text;
        if (const auto equals = point.name.find('='); equals != std::string::npos) {
            point.file = point.name.substr(equals + 1);
            point.name.resize(equals);
        }
        if (const auto at = point.name.rfind('@'); at != std::string::npos) {
            point.number = std::atoi(point.name.c_str() + at + 1);
            point.name.resize(at);
        }
        if (!point.name.empty())
            points.push_back(point);
    }
    return points;
}

// The points to stop at and the steps to fail, read once.
const std::vector<Point>& listed(const char* variable)
{
    static const auto* stops = new std::vector<Point>(parsed("VANTIDE_STOP_AT"));
    static const auto* failures = new std::vector<Point>(parsed("VANTIDE_FAIL_AT"));
    return std::strcmp(variable, "VANTIDE_STOP_AT") == 0 ? *stops : *failures;
}

// Stops the process at `point`, the `number`th of its kind (about the file
// whose last name is `file`), once.
void stopOnce(const std::string& point, int number = 1, const char* file = nullptr)
{
    if (listed("VANTIDE_STOP_AT").empty())
        return;
    bool stop = false;
    {
        std::lock_guard<std::mutex> lock(guard);
        const char* named = std::getenv("VANTIDE_STOP_NAME");
        for (const auto& wanted : listed("VANTIDE_STOP_AT")) {
            const auto about = !wanted.file.empty() ? wanted.file : named != nullptr ? std::string(named) : std::string();
            if (wanted.name != point || wanted.number != number || reached.count(wanted.text) != 0
                || (file != nullptr && (about.empty() || about != file)))
                continue;
            reached.insert(wanted.text);
            stop = true;
        }
    }
    if (stop)
        ::raise(SIGSTOP);
}

// The errno value the `number`th step `step` fails with, or 0.
int failureOf(const char* step, int number)
{
    for (const auto& failing : listed("VANTIDE_FAIL_AT"))
        if (failing.name == step && failing.number == number)
            return std::atoi(failing.file.c_str());
    return 0;
}

const char* lastName(const char* path)
{
    const char* name = std::strrchr(path, '/');
    return name != nullptr ? name + 1 : path;
}

bool isPartName(const char* path)
{
    if (path == nullptr)
        return false;
    const char* name = lastName(path);
    return name[0] == '.' && std::strstr(name, ".part") != nullptr;
}

// Where the link `link` in /proc leads, or an empty text.
std::string linkTarget(const char* link)
{
    char path[4096];
    const auto length = ::readlink(link, path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::string descriptorPath(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return linkTarget(link);
}

// The path of `name` reached from `folder` (a descriptor or AT_FDCWD).
std::string pathOf(int folder, const char* name)
{
    if (name == nullptr)
        return {};
    if (name[0] == '/')
        return name;
    return (folder == AT_FDCWD ? linkTarget("/proc/self/cwd") : descriptorPath(folder)) + "/" + name;
}

// Appends `line` to the file the environment variable `variable` names.
void appendTo(const char* variable, const std::string& line)
{
    const char* file = std::getenv(variable);
    if (file == nullptr || *file == '\0')
        return;
    const int fd = next<int (*)(const char*, int, ...)>("open")(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    next<int (*)(int)>("close")(fd);
}

// The number of this step of its kind, counted and logged; 0 for a step on
// a path outside the folder watched.
int counted(const char* step, const std::string& path, const std::string& other = {})
{
    const char* under = std::getenv("VANTIDE_STEPS_UNDER");
    const auto inside = [&](const std::string& p) {
        if (under == nullptr)
            return true;
        const auto length = std::strlen(under);
        return p.compare(0, length, under) == 0 && (p.size() == length || p[length] == '/');
    };
    if (!inside(path) && (other.empty() || !inside(other)))
        return 0;
    int number = 0;
    {
        std::lock_guard<std::mutex> lock(guard);
        number = ++taken[step];
    }
    appendTo("VANTIDE_STEP_LOG", std::string(step) + " " + path + (other.empty() ? "" : " " + other) + "\n");
    return number;
}

// `call`, one step `step` on `path` (and `other`), with its stop points
// around it, or its failure instead.
template <typename Call>
auto stepped(const char* step, const std::string& path, const std::string& other, Call call)
{
    const int number = counted(step, path, other);
    if (number > 0)
        stopOnce(std::string("before:") + step, number);
    const int failure = number > 0 ? failureOf(step, number) : 0;
    const auto result = failure != 0 ? decltype(call())(-1) : call();
    const int error = failure != 0 ? failure : errno;
    if (number > 0)
        stopOnce(std::string("after:") + step, number);
    errno = error;
    return result;
}

// What an open did: a part file made here is named; one opened is another's.
int opened(int fd, const char* path, int flags)
{
    if (fd >= 0 && path != nullptr && (flags & (O_CREAT | O_WRONLY | O_RDWR)) == 0) {
        // By the name given, and by the name of what was opened (a link
        // followed).
        stopOnce("opened", 1, lastName(path));
        const auto opened = descriptorPath(fd);
        stopOnce("opened", 1, lastName(opened.c_str()));
    }
    if (fd >= 0 && isPartName(path)) {
        if ((flags & O_CREAT) != 0)
            stopOnce("named");
        else {
            std::lock_guard<std::mutex> lock(guard);
            othersParts.insert(fd);
        }
    }
    return fd;
}

// An open from `folder`: a step when it may make a file.
template <typename Call>
int openStep(int folder, const char* path, int flags, Call call)
{
    if ((flags & O_CREAT) == 0)
        return opened(call(), path, flags);
    return opened(stepped("create", pathOf(folder, path), {}, call), path, flags);
}

bool isOthersPart(int fd)
{
    std::lock_guard<std::mutex> lock(guard);
    return othersParts.count(fd) != 0;
}

bool asksAboutLocks(int command)
{
    return command == F_OFD_GETLK || command == F_OFD_SETLK || command == F_GETLK || command == F_SETLK;
}

bool setsLock(int command)
{
    return command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_SETLK || command == F_SETLKW;
}

const char* renameStep(unsigned flags)
{
    return flags == 0 ? "rename" : flags == RENAME_NOREPLACE ? "rename-noreplace" : flags == RENAME_EXCHANGE ? "rename-exchange" : "rename-other";
}

// The descriptors open now, but the one that lists them, each with its path.
std::map<int, std::string> openDescriptors()
{
    std::map<int, std::string> open;
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr)
        return open;
    while (const auto* entry = ::readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(listing))
            open[fd] = descriptorPath(fd);
    }
    ::closedir(listing);
    return open;
}

__attribute__((constructor)) void noteDescriptorsAtStart()
{
    for (const auto& [fd, path] : openDescriptors())
        openAtStart().insert(fd);
}

// Runs after the program's own exit handlers and its objects' destructors.
__attribute__((destructor)) void listDescriptorsLeftOpen()
{
    if (std::getenv("VANTIDE_DESCRIPTOR_LOG") == nullptr)
        return;
    std::string left;
    for (const auto& [fd, path] : openDescriptors())
        if (openAtStart().count(fd) == 0)
            left += std::to_string(fd) + " " + path + "\n";
    appendTo("VANTIDE_DESCRIPTOR_LOG", left);
}

} // namespace

// Each stands in for the C library's function of the same name (the name
// given to the linker), and calls it.
extern "C" {
int stoppingOpen(const char* path, int flags, ...) __asm__("open");
int stoppingOpen64(const char* path, int flags, ...) __asm__("open64");
int stoppingOpenat(int folder, const char* path, int flags, ...) __asm__("openat");
int stoppingOpenat64(int folder, const char* path, int flags, ...) __asm__("openat64");
int stoppingMkdir(const char* path, mode_t mode) __asm__("mkdir");
int stoppingMkdirat(int folder, const char* path, mode_t mode) __asm__("mkdirat");
int stoppingLink(const char* from, const char* to) __asm__("link");
int stoppingLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) __asm__("linkat");
int stoppingClose(int fd) __asm__("close");
int stoppingFcntl(int fd, int command, ...) __asm__("fcntl");
int stoppingFcntl64(int fd, int command, ...) __asm__("fcntl64");
ssize_t stoppingFgetxattr(int fd, const char* name, void* value, size_t size) __asm__("fgetxattr");
ssize_t stoppingFlistxattr(int fd, char* list, size_t size) __asm__("flistxattr");
ssize_t stoppingGetxattr(const char* path, const char* name, void* value, size_t size) __asm__("getxattr");
ssize_t stoppingLgetxattr(const char* path, const char* name, void* value, size_t size) __asm__("lgetxattr");
ssize_t stoppingListxattr(const char* path, char* list, size_t size) __asm__("listxattr");
ssize_t stoppingLlistxattr(const char* path, char* list, size_t size) __asm__("llistxattr");
int stoppingFlock(int fd, int operation) __asm__("flock");
int stoppingFstatat(int folder, const char* path, struct stat* info, int flags) __asm__("fstatat");
int stoppingStatx(int folder, const char* path, int flags, unsigned mask, struct statx* info) __asm__("statx");
int stoppingFsetxattr(int fd, const char* name, const void* value, size_t size, int flags) __asm__("fsetxattr");
int stoppingFremovexattr(int fd, const char* name) __asm__("fremovexattr");
int stoppingFsync(int fd) __asm__("fsync");
int stoppingFdatasync(int fd) __asm__("fdatasync");
int stoppingRename(const char* from, const char* to) __asm__("rename");
int stoppingRenameat(int fromFolder, const char* from, int toFolder, const char* to) __asm__("renameat");
int stoppingRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) __asm__("renameat2");
int stoppingUnlink(const char* path) __asm__("unlink");
int stoppingUnlinkat(int folder, const char* path, int flags) __asm__("unlinkat");
int stoppingRmdir(const char* path) __asm__("rmdir");
}

#define OPEN_WITH_MODE(FOLDER, CALL)                                                                                                       \
    va_list rest;                                                                                                                          \
    va_start(rest, flags);                                                                                                                 \
    const auto mode = static_cast<mode_t>(va_arg(rest, int));                                                                              \
    va_end(rest);                                                                                                                          \
    return openStep(FOLDER, path, flags, [&] { return CALL; })

int stoppingOpen(const char* path, int flags, ...)
{
    OPEN_WITH_MODE(AT_FDCWD, next<int (*)(const char*, int, ...)>("open")(path, flags, mode));
}

int stoppingOpen64(const char* path, int flags, ...)
{
    OPEN_WITH_MODE(AT_FDCWD, next<int (*)(const char*, int, ...)>("open64")(path, flags, mode));
}

int stoppingOpenat(int folder, const char* path, int flags, ...)
{
    OPEN_WITH_MODE(folder, next<int (*)(int, const char*, int, ...)>("openat")(folder, path, flags, mode));
}

int stoppingOpenat64(int folder, const char* path, int flags, ...)
{
    OPEN_WITH_MODE(folder, next<int (*)(int, const char*, int, ...)>("openat64")(folder, path, flags, mode));
}

int stoppingMkdir(const char* path, mode_t mode)
{
    return stepped("folder", pathOf(AT_FDCWD, path), {}, [&] { return next<int (*)(const char*, mode_t)>("mkdir")(path, mode); });
}

int stoppingMkdirat(int folder, const char* path, mode_t mode)
{
    return stepped("folder", pathOf(folder, path), {}, [&] { return next<int (*)(int, const char*, mode_t)>("mkdirat")(folder, path, mode); });
}

int stoppingLink(const char* from, const char* to)
{
    return stepped("link", pathOf(AT_FDCWD, from), pathOf(AT_FDCWD, to), [&] { return next<int (*)(const char*, const char*)>("link")(from, to); });
}

int stoppingLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    // A nameless file linked by its descriptor is known by the descriptor's path.
    const auto source = (flags & AT_EMPTY_PATH) != 0 && from != nullptr && from[0] == '\0' ? descriptorPath(fromFolder) : pathOf(fromFolder, from);
    const int result = stepped("link", source, pathOf(toFolder, to),
        [&] { return next<int (*)(int, const char*, int, const char*, int)>("linkat")(fromFolder, from, toFolder, to, flags); });
    if (result == 0 && isPartName(to))
        stopOnce("named");
    return result;
}

int stoppingClose(int fd)
{
    {
        std::lock_guard<std::mutex> lock(guard);
        othersParts.erase(fd);
    }
    return next<int (*)(int)>("close")(fd);
}

// A lock set is a step; a lock asked about or set on another's part file is
// a look.
#define FCNTL(NAME)                                                                                                                        \
    va_list rest;                                                                                                                          \
    va_start(rest, command);                                                                                                               \
    void* argument = va_arg(rest, void*);                                                                                                  \
    va_end(rest);                                                                                                                          \
    const auto call = [&] { return next<int (*)(int, int, ...)>(NAME)(fd, command, argument); };                                          \
    const bool unlocks = setsLock(command) && static_cast<const struct flock*>(argument)->l_type == F_UNLCK;                               \
    const int result = setsLock(command) ? stepped(unlocks ? "unlock" : "lock", descriptorPath(fd), {}, call) : call();                    \
    if (asksAboutLocks(command) && isOthersPart(fd))                                                                                       \
        stopOnce("looked");                                                                                                                \
    return result

int stoppingFcntl(int fd, int command, ...) { FCNTL("fcntl"); }

int stoppingFcntl64(int fd, int command, ...) { FCNTL("fcntl64"); }

// The program's mark of a part file, and every other attribute.
bool isMark(const char* name) { return name != nullptr && std::strcmp(name, "user.vantide-render.part") == 0; }

ssize_t stoppingFgetxattr(int fd, const char* name, void* value, size_t size)
{
    const auto result = stepped("attributes", descriptorPath(fd), {},
        [&] { return next<ssize_t (*)(int, const char*, void*, size_t)>("fgetxattr")(fd, name, value, size); });
    if (isOthersPart(fd))
        stopOnce("looked");
    return result;
}

ssize_t stoppingFlistxattr(int fd, char* list, size_t size)
{
    return stepped("attributes", descriptorPath(fd), {}, [&] { return next<ssize_t (*)(int, char*, size_t)>("flistxattr")(fd, list, size); });
}

ssize_t stoppingGetxattr(const char* path, const char* name, void* value, size_t size)
{
    return stepped("attributes", pathOf(AT_FDCWD, path), {},
        [&] { return next<ssize_t (*)(const char*, const char*, void*, size_t)>("getxattr")(path, name, value, size); });
}

ssize_t stoppingLgetxattr(const char* path, const char* name, void* value, size_t size)
{
    return stepped("attributes", pathOf(AT_FDCWD, path), {},
        [&] { return next<ssize_t (*)(const char*, const char*, void*, size_t)>("lgetxattr")(path, name, value, size); });
}

ssize_t stoppingListxattr(const char* path, char* list, size_t size)
{
    return stepped("attributes", pathOf(AT_FDCWD, path), {},
        [&] { return next<ssize_t (*)(const char*, char*, size_t)>("listxattr")(path, list, size); });
}

ssize_t stoppingLlistxattr(const char* path, char* list, size_t size)
{
    return stepped("attributes", pathOf(AT_FDCWD, path), {},
        [&] { return next<ssize_t (*)(const char*, char*, size_t)>("llistxattr")(path, list, size); });
}

int stoppingFsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    return stepped(isMark(name) ? "mark" : "attribute", descriptorPath(fd), {},
        [&] { return next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(fd, name, value, size, flags); });
}

int stoppingFremovexattr(int fd, const char* name)
{
    return stepped(isMark(name) ? "unmark" : "attribute", descriptorPath(fd), {},
        [&] { return next<int (*)(int, const char*)>("fremovexattr")(fd, name); });
}

int stoppingFlock(int fd, int operation)
{
    return stepped((operation & LOCK_UN) != 0 ? "unlock" : "lock", descriptorPath(fd), {},
        [&] { return next<int (*)(int, int)>("flock")(fd, operation); });
}

int stoppingFstatat(int folder, const char* path, struct stat* info, int flags)
{
    const int result = next<int (*)(int, const char*, struct stat*, int)>("fstatat")(folder, path, info, flags);
    if (path != nullptr && (flags & AT_SYMLINK_NOFOLLOW) != 0)
        stopOnce("examined", 1, lastName(path));
    return result;
}

int stoppingStatx(int folder, const char* path, int flags, unsigned mask, struct statx* info)
{
    const int result = next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx")(folder, path, flags, mask, info);
    if (path != nullptr && *path != '\0')
        stopOnce("flags", 1, lastName(path));
    return result;
}

int stoppingFsync(int fd)
{
    return stepped("sync", descriptorPath(fd), {}, [&] { return next<int (*)(int)>("fsync")(fd); });
}

int stoppingFdatasync(int fd)
{
    return stepped("sync", descriptorPath(fd), {}, [&] { return next<int (*)(int)>("fdatasync")(fd); });
}

int stoppingRename(const char* from, const char* to)
{
    return stepped("rename", pathOf(AT_FDCWD, from), pathOf(AT_FDCWD, to), [&] { return next<int (*)(const char*, const char*)>("rename")(from, to); });
}

int stoppingRenameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    return stepped("rename", pathOf(fromFolder, from), pathOf(toFolder, to),
        [&] { return next<int (*)(int, const char*, int, const char*)>("renameat")(fromFolder, from, toFolder, to); });
}

int stoppingRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    return stepped(renameStep(flags), pathOf(fromFolder, from), pathOf(toFolder, to),
        [&] { return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromFolder, from, toFolder, to, flags); });
}

int stoppingUnlink(const char* path)
{
    return stepped("remove", pathOf(AT_FDCWD, path), {}, [&] { return next<int (*)(const char*)>("unlink")(path); });
}

int stoppingUnlinkat(int folder, const char* path, int flags)
{
    return stepped((flags & AT_REMOVEDIR) != 0 ? "remove-folder" : "remove", pathOf(folder, path), {},
        [&] { return next<int (*)(int, const char*, int)>("unlinkat")(folder, path, flags); });
}

int stoppingRmdir(const char* path)
{
    return stepped("remove-folder", pathOf(AT_FDCWD, path), {}, [&] { return next<int (*)(const char*)>("rmdir")(path); });
}
