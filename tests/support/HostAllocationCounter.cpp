#include "HostAllocationCounter.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <link.h>

namespace {

struct Range {
    std::uintptr_t begin = 0, end = 0;
    bool holds(const void* p) const
    {
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        return a >= begin && a < end;
    }
};

std::atomic<bool> counting{false};
std::atomic<std::size_t> total{0};
std::atomic<std::size_t> inModule{0};
Range program;
Range chosen;
thread_local bool inside = false;

// The extent of the loaded object's executable segments.
Range extentOf(const dl_phdr_info* info)
{
    Range r{UINTPTR_MAX, 0};
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || (h.p_flags & PF_X) == 0)
            continue;
        const auto begin = info->dlpi_addr + h.p_vaddr;
        r.begin = begin < r.begin ? begin : r.begin;
        r.end = begin + h.p_memsz > r.end ? begin + h.p_memsz : r.end;
    }
    return r;
}

void charge()
{
    total.fetch_add(1, std::memory_order_relaxed);
    if (chosen.end == 0 || inside)
        return;
    inside = true;
    void* frames[48];
    const int n = backtrace(frames, 48);
    // Frame 0 is this function, 1 the allocation function; the first caller
    // after them that is the program's or the module's own code is charged.
    for (int i = 2; i < n; ++i) {
        if (chosen.holds(frames[i])) {
            inModule.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        if (program.holds(frames[i]))
            break;
    }
    inside = false;
}

inline void count()
{
    if (counting.load(std::memory_order_relaxed))
        charge();
}

} // namespace

namespace testsupport {

bool chooseModule(const std::string& pathPrefix)
{
    struct Search {
        const std::string* prefix;
        Range found;
    } search{&pathPrefix, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
                program = extentOf(info);
                return 0;
            }
            if (std::strncmp(info->dlpi_name, s.prefix->c_str(), s.prefix->size()) == 0)
                s.found = extentOf(info);
            return 0;
        },
        &search);
    chosen = search.found;
    // The first backtrace loads the unwinder, which allocates: do it now.
    void* frames[4];
    backtrace(frames, 4);
    return chosen.end != 0;
}

void startCountingHostAllocations()
{
    total.store(0);
    inModule.store(0);
    counting.store(true);
}

HostAllocations stopCountingHostAllocations()
{
    counting.store(false);
    return {total.exchange(0), inModule.exchange(0)};
}

} // namespace testsupport

// The process's allocator: the C library's own, counted.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

__attribute__((visibility("default"))) void* malloc(std::size_t size)
{
    count();
    return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(std::size_t n, std::size_t size)
{
    count();
    return __libc_calloc(n, size);
}
__attribute__((visibility("default"))) void* realloc(void* p, std::size_t size)
{
    count();
    return __libc_realloc(p, size);
}
__attribute__((visibility("default"))) void free(void* p) { __libc_free(p); }
__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    count();
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}
