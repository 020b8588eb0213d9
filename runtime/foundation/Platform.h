#pragma once

#include <atomic>
#include <cstddef>

namespace DSPR {

// What kind of failure `PlatformInterface::error` raises. OutOfRange maps to
// std::out_of_range; every other kind to std::runtime_error.
enum RuntimeError : int {
    OutOfRange = 0,
    GenericError = 1,
};

// The one object through which the runtime and the patch code print, take and
// copy memory, format numbers and raise errors.
class PlatformInterface {
public:
    virtual ~PlatformInterface();

    virtual void printMessage(const char* text) = 0;
    virtual void printErrorMessage(const char* text);

    virtual void* malloc(std::size_t size) = 0;
    virtual void* calloc(std::size_t count, std::size_t size) = 0;
    virtual void* realloc(void* ptr, std::size_t size) = 0;
    virtual void free(void* ptr) = 0;

    virtual void* memcpy(void* dest, const void* src, std::size_t n) = 0;
    virtual void* memmove(void* dest, const void* src, std::size_t n) = 0;
    virtual void* memset(void* dest, int value, std::size_t n) = 0;

    virtual std::size_t strlen(const char* text) = 0;
    virtual int strcmp(const char* a, const char* b) = 0;
    virtual char* strcpy(char* dest, const char* src) = 0;

    // Each returns the length of the full text, even when the buffer cut it.
    virtual int toString(char* buffer, std::size_t bufferSize, double value) = 0;
    virtual int toString(char* buffer, std::size_t bufferSize, int value) = 0;
    virtual int toString(char* buffer, std::size_t bufferSize, unsigned int value) = 0;
    virtual int toString(char* buffer, std::size_t bufferSize, long value) = 0;
    virtual int toString(char* buffer, std::size_t bufferSize, long long value) = 0;
    virtual int toString(char* buffer, std::size_t bufferSize, unsigned long value) = 0;
    virtual int toString(char* buffer, std::size_t bufferSize, unsigned long long value) = 0;
    virtual int toString(char* buffer, std::size_t bufferSize, const void* value) = 0;

    [[noreturn]] virtual void abort() = 0;
    [[noreturn]] virtual void error(RuntimeError kind, const char* text) = 0;
    virtual void assertTrue(bool condition, const char* text) = 0;

    // The "list index out of range" report is given once per loaded library,
    // shared by every instance. Returns true for the one call that sets it.
    bool setListIndexReported() noexcept { return !listIndexReported_.exchange(true, std::memory_order_relaxed); }
    bool isListIndexReported() const noexcept { return listIndexReported_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> listIndexReported_{false};
};

// The implementation on the system's standard C library.
class PlatformInterfaceStdLib : public PlatformInterface {
public:
    ~PlatformInterfaceStdLib() override;

    void printMessage(const char* text) override;

    void* malloc(std::size_t size) override;
    void* calloc(std::size_t count, std::size_t size) override;
    void* realloc(void* ptr, std::size_t size) override;
    void free(void* ptr) override;

    void* memcpy(void* dest, const void* src, std::size_t n) override;
    void* memmove(void* dest, const void* src, std::size_t n) override;
    void* memset(void* dest, int value, std::size_t n) override;

    std::size_t strlen(const char* text) override;
    int strcmp(const char* a, const char* b) override;
    char* strcpy(char* dest, const char* src) override;

    int toString(char* buffer, std::size_t bufferSize, double value) override;
    int toString(char* buffer, std::size_t bufferSize, int value) override;
    int toString(char* buffer, std::size_t bufferSize, unsigned int value) override;
    int toString(char* buffer, std::size_t bufferSize, long value) override;
    int toString(char* buffer, std::size_t bufferSize, long long value) override;
    int toString(char* buffer, std::size_t bufferSize, unsigned long value) override;
    int toString(char* buffer, std::size_t bufferSize, unsigned long long value) override;
    int toString(char* buffer, std::size_t bufferSize, const void* value) override;

    [[noreturn]] void abort() override;
    [[noreturn]] void error(RuntimeError kind, const char* text) override;
    void assertTrue(bool condition, const char* text) override;
};

class Platform {
public:
    // The installed platform: one standard-library instance, created when
    // the library is loaded and kept until it is unloaded.
    static PlatformInterface& instance() noexcept;
};

} // namespace DSPR
