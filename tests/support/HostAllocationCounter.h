// Counts the memory one thread (the one that starts counting: the audio
// callback's) takes, in every module of the process, loaded plug-in bundles
// included:
// the program that links vantide_test_host_allocations defines the malloc
// family itself and exports it, so every shared object's calls (and the C++
// library's operator new) come to it. Each counted allocation is also
// charged to the code that asked for it: the innermost caller that belongs
// either to the program or to one chosen module (a loaded bundle). Blocks
// given back are counted and charged the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct HostAllocations {
    std::size_t total = 0;
    std::size_t inModule = 0;      // asked for by code of the chosen module
    std::size_t frees = 0;         // blocks given back, all of them
    std::size_t freesInModule = 0; // given back by code of the chosen module
};

// The module whose file lies under `pathPrefix` (a bundle folder) becomes the
// chosen one; false when no loaded module matches.
bool chooseModule(const std::string& pathPrefix);

void startCountingHostAllocations();
HostAllocations stopCountingHostAllocations();

// The call stacks of the first few allocations and frees charged to the
// chosen module since counting last started, one "file+0xoffset" per line
// (for addr2line); empty when there was none.
std::string moduleAllocationStacks();

// An allocation or free charged to the chosen module: the module's frames of
// its call stack, innermost first, as addresses in the module's file.
struct ModuleStack {
    bool isFree = false;
    std::vector<std::uintptr_t> frames;
    // False when the stack was cut off at the depth kept while still inside
    // the module: callers beyond the cut are not among the frames.
    bool whole = true;
};

// The stacks of the allocations and frees charged to the chosen module since
// counting last started, up to a fixed number (taken without allocating);
// lostModuleStacks() counts those beyond it.
std::vector<ModuleStack> moduleStacks();
std::size_t lostModuleStacks();

// The chosen module's file.
std::string chosenModuleFile();

// One source frame at a module address: the function and its "file:line".
// Inlined functions give several, innermost first.
struct SourceFrame {
    std::string function;
    std::string location;
};

// The source frames of module addresses (read with addr2line from
// `symbolFile`, see symbolFileFor): the function from the symbol table, or
// from the line tables where the file has them, which also give the inlined
// functions and the "file:line"; "??" where neither says anything.
std::map<std::uintptr_t, std::vector<SourceFrame>> sourceFramesOf(const std::string& symbolFile,
    const std::vector<std::uintptr_t>& addresses);

// The file that names a module's code: the module's own file when it has a
// symbol table; for a stripped library (a bundle as installed), the library
// under `searchFolder` (searched through) that has one and the same build ID,
// the same link before it was stripped, whose addresses are the module's.
// Empty when there is none.
std::string symbolFileFor(const std::string& moduleFile, const std::string& searchFolder);

} // namespace testsupport
