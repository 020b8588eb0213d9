/*
 * Implements the runtime's basic services on the C library and builds the one object that provides
 * them. Callers go through Platform::instance(), whose static pointer is set on the first call,
 * and reach the functions by virtual dispatch. Many forward directly; others settle cases such as
 * null text or zero sizes first. Failures raised through error and assertTrue leave as C++
 * exceptions, so callers must be ready to unwind.
 */
#include "runtime/foundation/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace DSPR {

PlatformInterface::~PlatformInterface() = default;

// PlatformInterfaceStdLib does not override this, so its error messages go to stdout as well.
void PlatformInterface::printErrorMessage(const char* text) { printMessage(text); }

PlatformInterfaceStdLib::~PlatformInterfaceStdLib() = default;

void PlatformInterfaceStdLib::printMessage(const char* text)
{
    std::fputs(text != nullptr ? text : "", stdout);
    std::fputc('\n', stdout);
    // Flushed after each message, so that the text is not left in the stdio buffer if the process
    // ends abnormally.
    std::fflush(stdout);
}

void* PlatformInterfaceStdLib::malloc(std::size_t size) { return std::malloc(size); }
void* PlatformInterfaceStdLib::calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

void* PlatformInterfaceStdLib::realloc(void* ptr, std::size_t size)
{
    // What std::realloc does for size 0 depends on the C library. Here the block is freed and null
    // returned, so null means failure only for a size above 0.
    if (size == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, size);
}

void PlatformInterfaceStdLib::free(void* ptr) { std::free(ptr); }

// Null pointers passed to the C function can be undefined behaviour even for 0 bytes, so an empty
// copy returns before the call; memmove and memset below do the same.
void* PlatformInterfaceStdLib::memcpy(void* dest, const void* src, std::size_t n) { return n == 0 ? dest : std::memcpy(dest, src, n); }

void* PlatformInterfaceStdLib::memmove(void* dest, const void* src, std::size_t n) { return n == 0 ? dest : std::memmove(dest, src, n); }

void* PlatformInterfaceStdLib::memset(void* dest, int value, std::size_t n) { return n == 0 ? dest : std::memset(dest, value, n); }

std::size_t PlatformInterfaceStdLib::strlen(const char* text) { return std::strlen(text); }
int PlatformInterfaceStdLib::strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
char* PlatformInterfaceStdLib::strcpy(char* dest, const char* src) { return std::strcpy(dest, src); }

// "%f" gives six decimals: 0.5 becomes "0.500000". With n = 4 the buffer holds "0.5" and its
// terminator, while the result is still 8.
int PlatformInterfaceStdLib::toString(char* b, std::size_t n, double v) { return std::snprintf(b, n, "%f", v); }
int PlatformInterfaceStdLib::toString(char* b, std::size_t n, int v) { return std::snprintf(b, n, "%d", v); }
int PlatformInterfaceStdLib::toString(char* b, std::size_t n, unsigned int v) { return std::snprintf(b, n, "%u", v); }
int PlatformInterfaceStdLib::toString(char* b, std::size_t n, long v) { return std::snprintf(b, n, "%ld", v); }
int PlatformInterfaceStdLib::toString(char* b, std::size_t n, long long v) { return std::snprintf(b, n, "%lld", v); }
int PlatformInterfaceStdLib::toString(char* b, std::size_t n, unsigned long v) { return std::snprintf(b, n, "%lu", v); }
int PlatformInterfaceStdLib::toString(char* b, std::size_t n, unsigned long long v) { return std::snprintf(b, n, "%llu", v); }
int PlatformInterfaceStdLib::toString(char* b, std::size_t n, const void* v) { return std::snprintf(b, n, "%p", v); }

void PlatformInterfaceStdLib::abort() { std::abort(); }

void PlatformInterfaceStdLib::error(RuntimeError kind, const char* text)
{
    const char* message = text != nullptr ? text : "";
    if (kind == OutOfRange)
        throw std::out_of_range(message);
    throw std::runtime_error(message);
}

void PlatformInterfaceStdLib::assertTrue(bool condition, const char* text)
{
    if (!condition)
        throw std::runtime_error(text != nullptr ? text : "");
}

PlatformInterface& Platform::instance() noexcept
{
    // Built in static storage on first use, which is at the latest the
    // load-time initialiser below; never replaced and never destroyed, so that
    // code running during the process's shutdown can still use it.
    alignas(PlatformInterfaceStdLib) static unsigned char storage[sizeof(PlatformInterfaceStdLib)];
    static PlatformInterface* const platform = new (storage) PlatformInterfaceStdLib();
    return *platform;
}

namespace {
// Installs the platform when the library is loaded, before anything else of
// the runtime starts.
struct InstallPlatformAtLoad {
    InstallPlatformAtLoad() { Platform::instance(); }
} installPlatformAtLoad;
} // namespace

} // namespace DSPR
