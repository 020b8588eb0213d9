// The plan of names: the files a run reads and writes, judged by the file
// each name reaches before any work starts (two names are one file when they
// reach it by any path), the input opened, the saved state read and the
// bundle found. It is made in two stages. Everything the names tell is
// refused as the plan is made, which looks at folders and writes nothing, so
// that a run refused for what it was given leaves every folder as it was,
// its times too; what only a look at how a file system takes names tells (a
// probe of the run's own, see NameProbe) is refused by compareByProbes, once
// every other refusal before the work was made. The refusals come in one
// order, each name's before the next's (the output, the input, the saved
// state written, the saved state read): where each name leads; one file
// named twice; a state's folder that will not be there; what may not be
// replaced (see checkWritable), then what would be replaced without
// --force; the saved state read; the bundle. Made and used by the main
// thread.
#pragma once

#include "host/files/Destination.h"
#include "host/files/FileIdentity.h"
#include "host/files/Names.h"
#include "host/files/Notes.h"
#include "host/files/ReadFiles.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantide::host {

// The files a command line names.
struct NamesGiven {
    std::optional<Name> input; // none: the demonstration is rendered
    Name output;
    std::optional<Name> stateIn, stateOut;
    Name plugin; // empty: the bundle built with the program
    bool force = false;
};

// A saved state is a few kilobytes: a file far larger is none, and is not
// read into memory to find that out.
constexpr std::int64_t largestStateBytes = 16 << 20;

class PlanOfNames {
public:
    // The plan for `given`: every refusal the names allow, in the order
    // above. Writes nothing. Throws HostError.
    explicit PlanOfNames(const NamesGiven& given);

    // Refuses what names compared as their file system takes them tell: one
    // file named twice, and a saved state's folder still to be made that is
    // none of the output's. A probe of the run's own may be made beside a
    // file to learn it (what it could not remove of its own noted in
    // `notes`). Throws HostError.
    void compareByProbes(Notes& notes);

    // Whether the demonstration is rendered (no input named).
    bool demo() const { return !given.input; }
    const Destination& output() const { return outputAt; }
    // The saved state to write, or nullptr.
    const Destination* stateOut() const { return stateOutAt ? &*stateOutAt : nullptr; }
    // The input opened (see openToRead), given away once to what reads it.
    OpenedFile takeInput() { return std::move(input); }
    // The input's name, shown for messages.
    const std::string& inputPath() const { return inputShown; }
    // The saved state read, or none.
    const std::optional<std::string>& state() const { return stateRead; }
    // "the saved state PATH", for the message where the plug-in refuses it.
    const std::string& stateName() const { return stateInName; }
    // The bundle's path, UTF-8 text, or empty for the one built with the
    // program.
    const std::string& bundle() const { return bundlePath; }
    // The files named that stand already, read or to be replaced: none is
    // removed as a part file a killed run left.
    const std::vector<FileIdentity>& named() const { return namedFiles; }

private:
    // Each pair of names that must not reach one file, compared by their
    // numbers alone, or also by a probe (`probing` given).
    void refuseOneFileNamedTwice(Notes* probing) const;
    // Whether the saved state's folders still to be made (none, where no
    // state is written) are the first of the output's names still to be
    // made, its folders and then its own name (a state written in the output
    // is refused as such), each compared with its counterpart by `oneName`:
    // false where they start from another folder or are more.
    bool stateFoldersAreOutputs(const std::function<bool(const std::string&, const std::string&)>& oneName) const;
    // Throws HostError: the saved state's folder does not exist.
    [[noreturn]] void refuseMissingStateFolder() const;
    // Refuses what may not be replaced (see checkWritable), then what would
    // be replaced without --force; reads what a file replaced keeps.
    void refuseReplacing();
    // Reads the saved state given, or refuses it (missing, no file,
    // unreadable, larger than a state).
    void readStateIn();
    // Finds the bundle given, or refuses it (missing, its path no UTF-8).
    void findBundle();

    NamesGiven given;
    Destination outputAt;
    FileIdentity outputIs;  // what the output's name reaches
    OpenedFile input;       // until taken
    FileIdentity inputIs;   // what the input's name reaches
    std::string inputShown; // the input's name for messages
    std::optional<Destination> stateOutAt;
    OpenedFile stateIn; // the saved state to read, opened
    std::optional<std::string> stateRead;
    std::string stateInName; // "the saved state PATH"
    std::string bundlePath;  // empty: the bundle built with the program
    std::vector<FileIdentity> namedFiles;
};

} // namespace vantide::host
