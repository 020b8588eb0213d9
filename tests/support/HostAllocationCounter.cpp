/*
 * Replaces the process's allocation functions with ones that count and then call the C library's
 * own. chooseModule comes first: it finds the address ranges of the program and of one loaded
 * library. Between startCountingHostAllocations and stopCountingHostAllocations, calls on the
 * starting thread are counted, and charge() walks the stack to see whether the library or the
 * program made them. The library's stacks go into fixed arrays, which moduleStacks and
 * moduleAllocationStacks read afterwards. symbolFileFor and sourceFramesOf help turn those
 * addresses into functions and source lines.
 */
#include "HostAllocationCounter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <dlfcn.h>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <execinfo.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <vector>

namespace {

// Half open: begin belongs to it, end does not. The default holds no address, and an end of 0
// serves as the sign that no module is chosen.
struct Range {
    std::uintptr_t begin = 0, end = 0;
    bool holds(const void* p) const
    {
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        return a >= begin && a < end;
    }
};

// The counts for the module are parts of the totals: a call charged to the module raises both.
std::atomic<bool> counting{false};
std::atomic<std::size_t> total{0};
std::atomic<std::size_t> inModule{0};
std::atomic<std::size_t> frees{0};
std::atomic<std::size_t> freesInModule{0};
// Not atomic: chooseModule sets these four, so call it before counting starts, not during.
Range program;
Range chosen;
std::uintptr_t chosenBase = 0;
std::string chosenFile;
// Set while charge() walks the stack, so that an allocation made by the walk does not start
// another walk.
thread_local bool inside = false;
// The module allocations' and frees' stacks, kept without allocating.
constexpr int stackDepth = 64;
// Stacks beyond this many are counted but not kept.
constexpr int stackCount = 256;
void* stacks[stackCount][stackDepth];
int stackSizes[stackCount];
bool stackIsFree[stackCount];
// Counts the slots asked for, so it may pass stackCount. Readers must limit it before using it as
// an index.
std::atomic<int> stacksTaken{0};

// The extent of the loaded object's executable segments.
Range extentOf(const dl_phdr_info* info)
{
    // Begins inside out, so the first executable segment sets both ends. An object without one
    // keeps an end of 0 and counts as not found.
    Range r{UINTPTR_MAX, 0};
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || (h.p_flags & PF_X) == 0)
            continue;
        // p_vaddr is the address within the file's own layout; dlpi_addr is how far the loader
        // moved it.
        const auto begin = info->dlpi_addr + h.p_vaddr;
        r.begin = begin < r.begin ? begin : r.begin;
        r.end = begin + h.p_memsz > r.end ? begin + h.p_memsz : r.end;
    }
    return r;
}

// What a shared library's file holds that names its code.
struct ElfFacts {
    bool symbolTable = false; // a symbol table beside the dynamic one
    std::string buildId;      // hex; empty when the link wrote none
};

// Returns what it has learned when reading fails. A file that is missing or not 64-bit ELF gives
// no symbol table and an empty id.
ElfFacts elfFactsOf(const std::string& file)
{
    ElfFacts facts;
    std::ifstream in(file, std::ios::binary);
    Elf64_Ehdr header{};
    // The entry size is compared because the section headers are read straight into an array of
    // Elf64_Shdr.
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return facts;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    in.seekg(static_cast<std::streamoff>(header.e_shoff));
    if (!in.read(reinterpret_cast<char*>(sections.data()), static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))))
        return facts;
    for (const auto& section : sections) {
        facts.symbolTable = facts.symbolTable || (section.sh_type == SHT_SYMTAB && section.sh_size > 0);
        // The limit keeps an odd size field from asking for a huge buffer.
        if (section.sh_type != SHT_NOTE || section.sh_size > 4096)
            continue;
        std::vector<unsigned char> notes(section.sh_size);
        in.seekg(static_cast<std::streamoff>(section.sh_offset));
        if (!in.read(reinterpret_cast<char*>(notes.data()), static_cast<std::streamsize>(notes.size())))
            return facts;
        // Each note: its header, then its name and its contents, each padded
        // to the section's alignment.
        const std::size_t align = section.sh_addralign == 8 ? 8 : 4;
        // Rounds up to the alignment: with 4, a size of 5 becomes 8 and 4 stays 4.
        const auto padded = [align](std::size_t n) { return (n + align - 1) / align * align; };
        for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            Elf64_Nhdr note;
            std::memcpy(&note, notes.data() + at, sizeof note);
            // For a note at 0 with the name "GNU", the 12-byte header puts the name at 12 and the
            // contents at 16; an id of 20 bytes then ends at 36.
            const std::size_t name = at + sizeof note, contents = name + padded(note.n_namesz);
            if (contents + note.n_descsz > notes.size())
                break;
            // The name's size includes its closing NUL, hence 4.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes.data() + name, "GNU", 4) == 0)
                for (std::size_t i = 0; i < note.n_descsz; ++i) {
                    // Two digits and the NUL; the leading zero matters, so that 0x0a becomes "0a"
                    // and ids compare as equal text.
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02x", notes[contents + i]);
                    facts.buildId += hex;
                }
            at = contents + padded(note.n_descsz);
        }
    }
    return facts;
}

void charge(std::atomic<std::size_t>& all, std::atomic<std::size_t>& module, bool isFree)
{
    all.fetch_add(1, std::memory_order_relaxed);
    // The total is already raised, so it also counts when no module is chosen.
    if (chosen.end == 0 || inside)
        return;
    inside = true;
    // Two more than a kept stack, for the two frames skipped below.
    void* frames[stackDepth + 2];
    const int n = backtrace(frames, stackDepth + 2);
    // Frame 0 is this function, 1 the allocation function; the first caller
    // after them that is the program's or the module's own code is charged.
    for (int i = 2; i < n; ++i) {
        // Frames run from the innermost outwards, and the first one in either range decides. If
        // the module calls the C++ library and that allocates, the library's frames are in neither
        // range and the module is charged. If the module calls back into the program and the
        // program allocates, the program is met first and the module is not charged.
        if (chosen.holds(frames[i])) {
            module.fetch_add(1, std::memory_order_relaxed);
            // fetch_add hands out each slot once, so no two stacks share one.
            if (const int slot = stacksTaken.fetch_add(1); slot < stackCount) {
                const int depth = n - 2;
                // Keeps the stack from the allocation's caller outwards, frames outside the module
                // included; n is at most 66, so depth fits in 64.
                std::memcpy(stacks[slot], frames + 2, sizeof(void*) * static_cast<std::size_t>(depth));
                stackSizes[slot] = depth;
                stackIsFree[slot] = isFree;
            }
            break;
        }
        if (program.holds(frames[i]))
            break;
    }
    inside = false;
}

// Only the thread that started counting counts: the audio callback's own
// allocations, not those of the framework's timer or worker threads.
thread_local bool countingThread = false;

// Has to be inlined into the allocation function, and countFree likewise. With a frame of its own,
// the allocation function would become frame 2, and as it is the program's code the walk would
// stop there without charging the module.
inline void count()
{
    if (countingThread && counting.load(std::memory_order_relaxed))
        charge(total, inModule, false);
}

inline void countFree(const void* p)
{
    // Freeing null gives nothing back, so it is not counted.
    if (p != nullptr && countingThread && counting.load(std::memory_order_relaxed))
        charge(frees, freesInModule, true);
}

} // namespace

namespace testsupport {

// Looks among the objects loaded now, so the module has to be loaded already. If several paths
// begin with the prefix, the last one reported is chosen. Returns false, with the choice cleared,
// when none does.
bool chooseModule(const std::string& pathPrefix)
{
    // Both paths as the file system resolves them: a bundle may be named
    // through "..", a link or a relative path, and a loader resolves some.
    const auto resolved = [](const char* path) {
        std::error_code error;
        // The weak form accepts a path whose last parts do not exist, such as a prefix that ends
        // partway through a file name.
        const auto canonical = std::filesystem::weakly_canonical(path, error);
        return error ? std::string(path) : canonical.string();
    };
    const std::string prefix = resolved(pathPrefix.c_str());
    // dl_iterate_phdr takes a plain function pointer, so its lambda can capture nothing; what it
    // needs and what it finds travel in this struct.
    struct Search {
        const std::string* prefix;
        decltype(resolved)* resolve;
        Range found;
        std::uintptr_t base;
        std::string file;
    } search{&prefix, &resolved, {}, 0, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            // The main program is reported with an empty name.
            if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
                program = extentOf(info);
                return 0;
            }
            // rfind from position 0 can match only at the start, which makes it a prefix test.
            if ((*s.resolve)(info->dlpi_name).rfind(*s.prefix, 0) == 0) {
                s.found = extentOf(info);
                s.base = info->dlpi_addr;
                s.file = info->dlpi_name;
            }
            return 0;
        },
        &search);
    chosen = search.found;
    chosenBase = search.base;
    chosenFile = search.file;
    // The first backtrace loads the unwinder, which allocates: do it now.
    void* frames[4];
    backtrace(frames, 4);
    return chosen.end != 0;
}

void startCountingHostAllocations()
{
    stacksTaken.store(0);
    total.store(0);
    inModule.store(0);
    frees.store(0);
    freesInModule.store(0);
    // Marks the calling thread, so start and stop belong on the thread whose allocations are
    // wanted. The counts are cleared before the switch goes on.
    countingThread = true;
    counting.store(true);
}

HostAllocations stopCountingHostAllocations()
{
    counting.store(false);
    countingThread = false;
    // Reading resets the counts, so a second stop returns zeros. The stacks stay until the next
    // start.
    return {total.exchange(0), inModule.exchange(0), frees.exchange(0), freesInModule.exchange(0)};
}

// Call it after counting has stopped, since its vectors allocate. Frames outside the module are
// left out, and the rest become addresses relative to where the module was loaded, as its symbol
// file uses them.
std::vector<ModuleStack> moduleStacks()
{
    std::vector<ModuleStack> taken;
    const int count = stacksTaken.load() < stackCount ? stacksTaken.load() : stackCount;
    for (int k = 0; k < count; ++k) {
        ModuleStack stack;
        stack.isFree = stackIsFree[k];
        for (int i = 0; i < stackSizes[k]; ++i)
            if (chosen.holds(stacks[k][i]))
                stack.frames.push_back(reinterpret_cast<std::uintptr_t>(stacks[k][i]) - chosenBase);
        // A stack is incomplete when it fills the array and its outermost kept frame is still in
        // the module: more of the module's callers may have been cut off.
        stack.whole = stackSizes[k] < stackDepth || !chosen.holds(stacks[k][stackSizes[k] - 1]);
        taken.push_back(std::move(stack));
    }
    return taken;
}

std::size_t lostModuleStacks()
{
    // With 300 stacks asked for and 256 kept, 44 are lost.
    const int taken = stacksTaken.load();
    return taken > stackCount ? static_cast<std::size_t>(taken - stackCount) : 0;
}

std::string chosenModuleFile() { return chosenFile; }

// The result is keyed by the return addresses as they were passed in. An address is missing from
// it if its run of addr2line could not be started.
std::map<std::uintptr_t, std::vector<SourceFrame>> sourceFramesOf(const std::string& symbolFile,
    const std::vector<std::uintptr_t>& addresses)
{
    std::map<std::uintptr_t, std::vector<SourceFrame>> frames;
    // A few hundred addresses per run keep the command line short.
    for (std::size_t from = 0; from < addresses.size(); from += 256) {
        // -a prints each address before its result, -f adds the function, -i the inlined levels,
        // and -C makes C++ names readable.
        std::string command = "addr2line -a -f -i -C -e '" + symbolFile + "'";
        for (std::size_t i = from; i < addresses.size() && i < from + 256; ++i) {
            // A return address: the call lies just before it.
            char hex[32];
            std::snprintf(hex, sizeof hex, " 0x%zx", static_cast<std::size_t>(addresses[i] - 1));
            command += hex;
        }
        FILE* out = popen(command.c_str(), "r");
        if (out == nullptr)
            continue;
        // Each address: its own line ("0x..."), then a function line and a
        // location line per inlined level.
        char line[4096];
        // Stays valid while further addresses are added, because a std::map does not move its
        // elements.
        std::vector<SourceFrame>* current = nullptr;
        SourceFrame pending;
        bool haveFunction = false;
        while (std::fgets(line, sizeof line, out) != nullptr) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            // An address line can come only between pairs; once a function has been read, the next
            // line is its location.
            if (text.rfind("0x", 0) == 0 && !haveFunction) {
                // Undoes the 1 taken off in the command: a return address of 0x1201 was asked as
                // 0x1200 and is filed under 0x1201 again.
                current = &frames[static_cast<std::uintptr_t>(std::stoull(text, nullptr, 16)) + 1];
                continue;
            }
            if (current == nullptr)
                continue;
            if (!haveFunction) {
                pending.function = text;
                haveFunction = true;
            } else {
                pending.location = text;
                current->push_back(pending);
                haveFunction = false;
            }
        }
        pclose(out);
    }
    return frames;
}

// Gives the module itself if it has a symbol table, else a .so under the folder with a symbol
// table and the same build id, else an empty string.
std::string symbolFileFor(const std::string& moduleFile, const std::string& searchFolder)
{
    const ElfFacts module = elfFactsOf(moduleFile);
    if (module.symbolTable)
        return moduleFile;
    // Without an id, the comparison below would accept a library that has none either.
    if (module.buildId.empty() || searchFolder.empty())
        return {};
    std::error_code error;
    // The error_code forms do not throw; a folder that cannot be read ends the search instead.
    for (std::filesystem::recursive_directory_iterator it(searchFolder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error) || it->path().extension() != ".so")
            continue;
        const ElfFacts candidate = elfFactsOf(it->path().string());
        if (candidate.symbolTable && candidate.buildId == module.buildId)
            return it->path().string();
    }
    return {};
}

std::string moduleAllocationStacks()
{
    std::string text;
    // Shows the first four stacks at most, with frames outside the module included.
    const int taken = stacksTaken.load() < 4 ? stacksTaken.load() : 4;
    for (int k = 0; k < taken; ++k) {
        text += "allocation " + std::to_string(k + 1) + ":\n";
        for (int i = 0; i < stackSizes[k]; ++i) {
            Dl_info info{};
            char line[512];
            // A frame in a known object is shown as file and offset from its load address, which
            // stays the same between runs; otherwise the bare address is printed.
            if (dladdr(stacks[k][i], &info) != 0 && info.dli_fname != nullptr)
                std::snprintf(line, sizeof line, "  %s+0x%zx\n", info.dli_fname,
                    static_cast<std::size_t>(static_cast<char*>(stacks[k][i]) - static_cast<char*>(info.dli_fbase)));
            else
                std::snprintf(line, sizeof line, "  %p\n", stacks[k][i]);
            text += line;
        }
    }
    return text;
}

} // namespace testsupport

// The process's allocator: the C library's own, counted.
extern "C" {
// The C library's own names for its allocator. Calling malloc from the replacement below would
// come straight back to it.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

// Exported even if the program is built with hidden symbols, so that calls from shared libraries
// are bound to it too.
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
    // Counts as one allocation and no free, whether the block moves or not.
    count();
    return __libc_realloc(p, size);
}
__attribute__((visibility("default"))) void free(void* p)
{
    countFree(p);
    __libc_free(p);
}
__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count();
    // Goes to the C library directly, since calling the memalign above would count the request
    // twice.
    return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    count();
    // The second test finds values that are not powers of two: 24 is a multiple of 8, but 24 & 23
    // is 16, so it is refused. Errors are returned as codes, and the caller's pointer is left as
    // it was.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}
