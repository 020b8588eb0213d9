// A library the tests preload into the render program to stop it (SIGSTOP)
// at a known point between two of its steps on a part file, whatever code
// takes them, so that a test can drive a race between two runs step by step.
// VANTIDE_STOP_AT names the point:
//   named  after this process gives a part file (".NAME.part...") its name,
//          by creating it or by linking a nameless file to it;
//   looked after this process first asks about the lock or the mark of a
//          part file it did not make (the clean-up of another run's);
//   opened after this process opens, to read, the file whose last name is
//          VANTIDE_STOP_NAME.
// The process stops once; the test sees it stopped and continues it (SIGCONT).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

std::mutex guard;
std::set<int> othersParts; // descriptors of part files this process did not make
bool done = false;

bool stopsAt(const char* point)
{
    const char* wanted = std::getenv("VANTIDE_STOP_AT");
    return wanted != nullptr && std::strcmp(wanted, point) == 0;
}

void stopOnce(const char* point)
{
    {
        std::lock_guard<std::mutex> lock(guard);
        if (done || !stopsAt(point))
            return;
        done = true;
    }
    ::raise(SIGSTOP);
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

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// What an open did: a part file made here is named; one opened is another's.
int opened(int fd, const char* path, int flags)
{
    const char* watched = std::getenv("VANTIDE_STOP_NAME");
    if (fd >= 0 && path != nullptr && watched != nullptr && (flags & (O_CREAT | O_WRONLY | O_RDWR)) == 0
        && std::strcmp(lastName(path), watched) == 0)
        stopOnce("opened");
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

bool isOthersPart(int fd)
{
    std::lock_guard<std::mutex> lock(guard);
    return othersParts.count(fd) != 0;
}

bool asksAboutLocks(int command)
{
    return command == F_OFD_GETLK || command == F_OFD_SETLK || command == F_GETLK || command == F_SETLK;
}

} // namespace

// Each stands in for the C library's function of the same name (the name
// given to the linker), and calls it.
extern "C" {
int stoppingOpen(const char* path, int flags, ...) __asm__("open");
int stoppingOpen64(const char* path, int flags, ...) __asm__("open64");
int stoppingOpenat(int folder, const char* path, int flags, ...) __asm__("openat");
int stoppingOpenat64(int folder, const char* path, int flags, ...) __asm__("openat64");
int stoppingLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) __asm__("linkat");
int stoppingClose(int fd) __asm__("close");
int stoppingFcntl(int fd, int command, ...) __asm__("fcntl");
int stoppingFcntl64(int fd, int command, ...) __asm__("fcntl64");
ssize_t stoppingFgetxattr(int fd, const char* name, void* value, size_t size) __asm__("fgetxattr");
}

#define OPEN_WITH_MODE(CALL)                                                                                                    \
    va_list rest;                                                                                                                          \
    va_start(rest, flags);                                                                                                                 \
    const auto mode = static_cast<mode_t>(va_arg(rest, int));                                                                              \
    va_end(rest);                                                                                                                          \
    return opened(CALL, path, flags)

int stoppingOpen(const char* path, int flags, ...)
{
    OPEN_WITH_MODE(next<int (*)(const char*, int, ...)>("open")(path, flags, mode));
}

int stoppingOpen64(const char* path, int flags, ...)
{
    OPEN_WITH_MODE(next<int (*)(const char*, int, ...)>("open64")(path, flags, mode));
}

int stoppingOpenat(int folder, const char* path, int flags, ...)
{
    OPEN_WITH_MODE(next<int (*)(int, const char*, int, ...)>("openat")(folder, path, flags, mode));
}

int stoppingOpenat64(int folder, const char* path, int flags, ...)
{
    OPEN_WITH_MODE(next<int (*)(int, const char*, int, ...)>("openat64")(folder, path, flags, mode));
}

int stoppingLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    const int result = next<int (*)(int, const char*, int, const char*, int)>("linkat")(fromFolder, from, toFolder, to, flags);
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

#define FCNTL(NAME)                                                                                                                        \
    va_list rest;                                                                                                                          \
    va_start(rest, command);                                                                                                               \
    void* argument = va_arg(rest, void*);                                                                                                  \
    va_end(rest);                                                                                                                          \
    const int result = next<int (*)(int, int, ...)>(NAME)(fd, command, argument);                                                          \
    if (asksAboutLocks(command) && isOthersPart(fd))                                                                                       \
        stopOnce("looked");                                                                                                                \
    return result

int stoppingFcntl(int fd, int command, ...) { FCNTL("fcntl"); }

int stoppingFcntl64(int fd, int command, ...) { FCNTL("fcntl64"); }

ssize_t stoppingFgetxattr(int fd, const char* name, void* value, size_t size)
{
    const auto result = next<ssize_t (*)(int, const char*, void*, size_t)>("fgetxattr")(fd, name, value, size);
    if (isOthersPart(fd))
        stopOnce("looked");
    return result;
}
